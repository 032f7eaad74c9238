// Generated load: a stream of frames of chosen sizes on a mix of channels.
#pragma once

#include <cstdint>

#include "script.h"

namespace lanewire::tools {

struct LoadPlan {
  std::uint64_t count = 0;
  std::size_t minSize = 16;
  std::size_t maxSize = 16;
  std::uint32_t channelWeights[2] = {1, 1};  // channel 0 : channel 1
  std::uint32_t framesPerSecond = 0;         // 0: as fast as the line takes them
  std::uint32_t seed = 1;
};

// "16" or "16-64".
std::optional<std::pair<std::size_t, std::size_t>> parseSizeRange(std::string_view text);
// "1:1", "3:1", "0:1" (the weights may not both be 0).
std::optional<std::pair<std::uint32_t, std::uint32_t>> parseChannelMix(std::string_view text);

// Frame `index` of the load. Channels follow the weights in a fixed rotation
// (3:1 is 0 0 0 1 0 0 0 1 ...); sizes are drawn from the range by a seeded
// generator. A payload opens with the frame's index (32 bits, little-endian,
// cut to the payload's size), then bytes counting up from it, so a host can
// see loss, reordering and corruption.
FrameStep loadFrame(const LoadPlan& plan, std::uint64_t index);

}  // namespace lanewire::tools
