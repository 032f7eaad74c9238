// Reports a failed system call with the system's reason on standard error.
#pragma once

#include <iostream>
#include <string>

#include "os.h"

namespace lanewire::tools {

// The reason is taken before anything is written: writing to the console is
// itself a system call and would overwrite it.
inline void reportSystemFailure(const char* tool, const std::string& what) {
  std::string reason = os::lastErrorText();
  std::cerr << tool << ": " << what << ": " << reason << '\n';
}

// A line setting the port refused, in both tools' words: "cannot set COM5 to
// 12345 baud (the port kept 38400): ...".
inline void reportLineRefused(const char* tool, const std::string& port, const std::string& refused) {
  reportSystemFailure(tool, "cannot set " + port + " to " + refused);
}

}  // namespace lanewire::tools
