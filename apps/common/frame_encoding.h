// A frame as the device sends it: three little-endian 32-bit words (a word
// the host does not examine, the channel, the payload length), then the payload.
#pragma once

#include <cstdint>

#include "bytes.h"

namespace lanewire::tools {

inline constexpr std::size_t kFrameHeaderSize = 12;

inline Bytes encodeFrameHeader(std::uint32_t firstWord, std::uint32_t channel, std::uint32_t length) {
  Bytes header;
  header.reserve(kFrameHeaderSize);
  for (std::uint32_t word : {firstWord, channel, length}) {
    for (int shift = 0; shift < 32; shift += 8) header.push_back(static_cast<std::uint8_t>(word >> shift));
  }
  return header;
}

inline Bytes encodeFrame(std::uint32_t firstWord, std::uint32_t channel, const Bytes& payload) {
  Bytes frame = encodeFrameHeader(firstWord, channel, static_cast<std::uint32_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

}  // namespace lanewire::tools
