// What the tools can tell a user about the library's exclusion that the
// library itself never says: who holds a line it refused as busy, and that
// its pumps run without exclusion from other processes. Each build links one
// backend (link_safety_posix.cpp, link_safety_win32.cpp).
#pragma once

#include <string>

namespace lanewire::os {

// The process that holds the line `port` (its name, pid and user), as far as
// this user may see; empty when none can be told.
std::string lineHolder(const std::string& port);

// Why the library's pumps in this process are not kept out of those of the
// user's other processes, with the remedy; empty when they are. Asked after
// the library's first call, which makes its named mutex.
std::string exclusionGap();

}  // namespace lanewire::os
