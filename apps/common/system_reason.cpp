/*
 * Copies strerror's shared text at once and appends the errno number.
 */
#include "system_reason.h"

#include <cstring>

namespace lanewire::tools {

std::string errnoReason(int code) { return std::string(std::strerror(code)) + " (errno " + std::to_string(code) + ")"; }

}  // namespace lanewire::tools
