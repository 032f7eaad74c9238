// Runs lanewire-monitor for a capture and stops it when Wireshark asks. Each
// build links one backend: apps/posix/monitor_process_posix.cpp (SIGTERM
// stops the capture) or apps/win32/monitor_process_win32.cpp (the control
// pipe's closing does, passed on through an event the monitor inherits; the
// monitor also stops when Wireshark ends this program outright).
#pragma once

#include <string>
#include <vector>

#include "extcap_request.h"

namespace lanewire::tools {

// lanewire-monitor beside this program's own file, links followed: a link in
// Wireshark's extcap folder runs the monitor of the tree or prefix it points into.
std::string monitorProgramPath();

// Runs `program` with `arguments` (after its name) until it ends, what it
// writes to standard error going to Wireshark through an ErrorRelay. Returns this program's exit status: the monitor's, or 0 once
// Wireshark asked the capture to stop or closed the FIFO.
int runMonitor(const std::string& program, const std::vector<std::string>& arguments, const ExtcapRequest& request);

}  // namespace lanewire::tools
