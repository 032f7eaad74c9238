// Runs lanewire-monitor for a capture and stops it when Wireshark asks. Each
// build links one backend: monitor_process_posix.cpp (SIGTERM stops the
// capture) or monitor_process_win32.cpp (the control pipe's closing does, and
// a job object ends the monitor with this process when Wireshark terminates it).
#pragma once

#include <string>
#include <vector>

#include "error_relay.h"
#include "extcap_request.h"

namespace lanewire::tools {

// lanewire-monitor beside this program's own file, links followed: a link in
// Wireshark's extcap folder runs the monitor of the tree or prefix it points into.
std::string monitorProgramPath();

// Runs `program` with `arguments` (after its name), its standard error passed
// on through `relay`, until it ends. Returns this program's exit status: the
// monitor's, or 0 once Wireshark asked the capture to stop or closed the FIFO.
int runMonitor(const std::string& program, const std::vector<std::string>& arguments, const ExtcapRequest& request,
               ErrorRelay& relay);

}  // namespace lanewire::tools
