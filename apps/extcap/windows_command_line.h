// A program and its arguments as one Windows command line, quoted so that the
// C runtime's parser gives the child back each argument unchanged.
#pragma once

#include <string>
#include <vector>

namespace lanewire::tools {

std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace lanewire::tools
