// lanewire-extcap's options as Wireshark's extcap calls give them: what its
// --help prints and the build makes its man page and completion of. The
// words are read by extcap_request.cpp, which takes Wireshark's forms of them.
#pragma once

#include "tool_help.h"

namespace lanewire::tools {

ToolHelp extcapHelp();

}  // namespace lanewire::tools
