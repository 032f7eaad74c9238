// One simulator run over its seam: open and set up the line, play the script
// or the load, linger, print the summary and close.
#pragma once

#include <optional>
#include <ostream>

#include "devsim_options.h"
#include "script.h"
#include "tool_seam.h"

namespace lanewire::tools {

// The exit status. `script` is the parsed --script, when there is one.
int simulate(const DevsimSettings& settings, const std::optional<Script>& script, SimulatorSeam& seam, std::ostream& out,
             std::ostream& err);

}  // namespace lanewire::tools
