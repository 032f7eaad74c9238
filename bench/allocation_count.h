// Counts the program's heap allocations, through a replaced operator new.
#pragma once

#include <cstdint>

namespace lanewire::bench {

std::uint64_t allocationsSoFar();

}  // namespace lanewire::bench
