// One monitor session over its seam: open the port through the library, set
// the line up, send what was asked, watch the pumping until a limit, Ctrl-C
// or the line ends it, close and print the totals.
#pragma once

#include <ostream>

#include "monitor_settings.h"
#include "stop_policy.h"

namespace lanewire::tools {

struct SessionEnd {
  int status = 0;
  // A pump call is still waiting inside the library: the process must end
  // at once, without unloading anything under it.
  bool pumpStillInLibrary = false;
};

// `out` gets the payloads (and notes unless the display is raw, when they go
// to `err` with the failures). The library's exports in `seam` are loaded.
SessionEnd monitorSession(const MonitorSettings& settings, MonitorSeam& seam, std::ostream& out, std::ostream& err,
                          StopTimes times = {});

}  // namespace lanewire::tools
