// The bytes of a file named on the command line, "-" meaning standard input.
#pragma once

#include <string>

#include "bytes.h"

namespace lanewire::tools {

// Throws UsageError naming the file when it cannot be read.
Bytes readInputFile(const std::string& path);

}  // namespace lanewire::tools
