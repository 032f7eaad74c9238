// Numbers and durations as the tools' command lines and scripts write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lanewire::tools {

// Decimal, or hex with 0x; nullopt when not a whole number up to `maximum`.
std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t maximum = UINT32_MAX);
// The same, also nullopt below `minimum`.
std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t minimum, std::uint64_t maximum);

enum class TimeUnit { Milliseconds, Seconds };

// "250", "250ms", "1.5s": a bare number is in `bareUnit`. Whole milliseconds,
// at most about 46 days; nullopt when malformed or longer.
std::optional<std::uint32_t> parseDurationMs(std::string_view text, TimeUnit bareUnit);

// `count` a second over `milliseconds`, as the tools' totals show it: one
// decimal from 1 up; below, two significant digits, so that a slow but living
// link never shows as 0 (0.5, 0.012, 0.00025).
std::string perSecond(std::uint64_t count, std::uint64_t milliseconds);

}  // namespace lanewire::tools
