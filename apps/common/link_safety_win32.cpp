// Windows: the named mutex is the system's and always shared, and the system
// does not tell who holds a port open.
#include "link_safety.h"

namespace lanewire::os {

std::string lineHolder(const std::string&) { return {}; }

std::string exclusionGap() { return {}; }

}  // namespace lanewire::os
