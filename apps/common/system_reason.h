// The C library's reason for a failure, as the tools word it everywhere:
// "No such file or directory (errno 2)".
#pragma once

#include <string>

namespace lanewire::tools {

std::string errnoReason(int code);

}  // namespace lanewire::tools
