// The tools' exit statuses, one set for both programs.
#pragma once

#include <string>

namespace lanewire::tools {

inline constexpr int kExitSuccess = 0;
// The system refused something: a port, a line setting, the library, a write;
// or the link failed on the way (the port went away).
inline constexpr int kExitFailure = 1;
// The command line or a script is wrong; nothing was opened.
inline constexpr int kExitUsage = 2;
// The monitor's --seconds ran out before its --frames arrived.
inline constexpr int kExitTooFewFrames = 3;
// A second Ctrl-C (or SIGINT/SIGTERM) ended the program at once.
inline constexpr int kExitInterrupted = 130;

}  // namespace lanewire::tools
