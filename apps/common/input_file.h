// The bytes of a file named on the command line, "-" meaning standard input.
#pragma once

#include <functional>
#include <string>

#include "bytes.h"

namespace lanewire::tools {

// All of standard input, in binary; false on a read error (see errno).
using StandardInputReader = std::function<bool(Bytes& bytes)>;

// Throws UsageError naming the file when it cannot be read.
Bytes readInputFile(const std::string& path, const StandardInputReader& readStandardInput);

}  // namespace lanewire::tools
