// A duration as the tools write it: milliseconds as seconds, "3.204" to the
// millisecond or "3.2" to the tenth (rounded half up), without the unit.
#pragma once

#include <cstdint>
#include <string>

namespace lanewire::tools {

enum class SecondsPrecision { Milliseconds, Tenths };

inline std::string secondsText(std::uint64_t milliseconds,
                               SecondsPrecision precision = SecondsPrecision::Milliseconds) {
  if (precision == SecondsPrecision::Tenths) {
    std::uint64_t tenths = (milliseconds + 50) / 100;
    return std::to_string(tenths / 10) + '.' + std::to_string(tenths % 10);
  }
  std::string fraction = std::to_string(milliseconds % 1000);
  return std::to_string(milliseconds / 1000) + '.' + std::string(3 - fraction.size(), '0') + fraction;
}

}  // namespace lanewire::tools
