/*
 * Reads the text forms of a size range and a channel mix, and computes a load's frames from the
 * plan and the index alone, with no state kept between calls.
 */
#include "generated_load.h"

#include "numbers.h"

namespace lanewire::tools {

std::optional<std::pair<std::size_t, std::size_t>> parseSizeRange(std::string_view text) {
  std::size_t dash = text.find('-');
  auto low = parseUnsigned(text.substr(0, dash));
  // Without a dash the first substr takes the whole text, and that number serves as both ends.
  auto high = dash == std::string_view::npos ? low : parseUnsigned(text.substr(dash + 1));
  if (!low || !high || *low > *high) return std::nullopt;
  return std::pair{static_cast<std::size_t>(*low), static_cast<std::size_t>(*high)};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parseChannelMix(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto zero = parseUnsigned(text.substr(0, colon), 1000);
  auto one = parseUnsigned(text.substr(colon + 1), 1000);
  if (!zero || !one || *zero + *one == 0) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(*zero), static_cast<std::uint32_t>(*one)};
}

FrameStep loadFrame(const LoadPlan& plan, std::uint64_t index) {
  FrameStep frame;
  // Must not be 0; parseChannelMix refuses 0:0 for this reason.
  std::uint64_t cycle = plan.channelWeights[0] + plan.channelWeights[1];
  frame.channel = index % cycle < plan.channelWeights[0] ? 0 : 1;
  // One step of a 64-bit linear congruential generator per frame, from the seed and index.
  std::uint64_t state = (index + 1) * 6364136223846793005ull + plan.seed * 1442695040888963407ull;
  state ^= state >> 33;
  // For 16-64 the span is 49, so the remainder 0 to 48 gives sizes 16 to 64.
  std::size_t span = plan.maxSize - plan.minSize + 1;
  std::size_t size = plan.minSize + static_cast<std::size_t>(state % span);
  frame.payload.resize(size);
  for (std::size_t i = 0; i < size; ++i) {
    // Index 258 gives 2, 1, 0, 0, then 6, the low byte of 258 + 4.
    frame.payload[i] = static_cast<std::uint8_t>(i < 4 ? index >> (8 * i) : index + i);
  }
  return frame;
}

}  // namespace lanewire::tools
