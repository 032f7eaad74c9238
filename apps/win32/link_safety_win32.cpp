// Windows: the named mutex is the system's and always shared, and the system
// does not tell who holds a port open.
#include "system.h"

namespace lanewire::tools {

std::string SystemPorts::lineHolder(const std::string&) { return {}; }

std::string SystemPorts::exclusionGap() { return {}; }

}  // namespace lanewire::tools
