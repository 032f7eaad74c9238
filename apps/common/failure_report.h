// Reports a failed system call with the system's reason on standard error.
#pragma once

#include <iostream>
#include <optional>
#include <string>

#include "line_settings.h"
#include "os.h"

namespace lanewire::tools {

// The reason is taken before anything is written: writing to the console is
// itself a system call and would overwrite it.
inline void reportSystemFailure(const char* tool, const std::string& what) {
  std::string reason = os::lastErrorText();
  std::cerr << tool << ": " << what << ": " << reason << '\n';
}

// A line setting the port refused or did not keep, in both tools' words:
// "cannot set COM5 to 9600 baud 7E2: the port kept 8 data bits and no parity".
inline void reportLineFault(const char* tool, const std::string& port, const tools::LineFault& fault) {
  std::cerr << tool << ": cannot set " << port << " to " << fault.what << ": " << fault.reason << '\n';
}

// Puts the line back as the tool found it; false, after saying why, when it could not.
inline bool restoreLine(const char* tool, const std::string& port, tools::LineSetup& setup) {
  std::optional<std::string> reason = setup.restore();
  if (!reason) return true;
  std::cerr << tool << ": cannot put " << port << " back as it was found: " << *reason << '\n';
  return false;
}

}  // namespace lanewire::tools
