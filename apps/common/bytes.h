// A run of bytes as the tools pass them around: payloads, writes, file contents.
#pragma once

#include <cstdint>
#include <vector>

namespace lanewire::tools {

using Bytes = std::vector<std::uint8_t>;

}  // namespace lanewire::tools
