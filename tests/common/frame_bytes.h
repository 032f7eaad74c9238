// Byte strings as the device sends them, for the native and the Wine suites.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace lanewire::testing {

using Bytes = std::vector<std::uint8_t>;

// A frame header: three little-endian 32-bit words.
inline Bytes frameHeader(std::uint32_t channel, std::uint32_t length, std::uint32_t firstWord = 0) {
  Bytes header;
  for (std::uint32_t word : {firstWord, channel, length}) {
    for (int shift = 0; shift < 32; shift += 8) header.push_back(static_cast<std::uint8_t>(word >> shift));
  }
  return header;
}

inline Bytes frame(std::uint32_t channel, const Bytes& payload, std::uint32_t firstWord = 0) {
  Bytes bytes = frameHeader(channel, static_cast<std::uint32_t>(payload.size()), firstWord);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

// Reproducible bytes of every value, different for each seed.
inline Bytes patternBytes(std::size_t count, std::uint32_t seed = 1) {
  Bytes bytes(count);
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

}  // namespace lanewire::testing
