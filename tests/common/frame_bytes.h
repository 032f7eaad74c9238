// Byte strings as the device sends them, for the native and the Wine suites.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame_encoding.h"

namespace lanewire::testing {

using tools::Bytes;

// The tools' encoder, with the channel first as the tests read best.
inline Bytes frameHeader(std::uint32_t channel, std::uint32_t length, std::uint32_t firstWord = 0) {
  return tools::encodeFrameHeader(firstWord, channel, length);
}

inline Bytes frame(std::uint32_t channel, const Bytes& payload, std::uint32_t firstWord = 0) {
  return tools::encodeFrame(firstWord, channel, payload);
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
