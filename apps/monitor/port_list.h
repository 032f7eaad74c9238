// The serial ports the system has, for `lanewire-monitor --list`. Each build
// links one backend: apps/win32/port_list_win32.cpp (the registry's
// serial-port map) or apps/posix/port_list_posix.cpp (sysfs and /dev/serial/by-id).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace lanewire::tools {

struct SerialPort {
  std::string name;         // what a tool opens: COM5, /dev/ttyUSB0, a /dev/serial/by-id link
  std::string description;  // what the system says of it
};

// The ports in name order (COM2 before COM10). On failure returns false with
// the system's reason in `error`; a system with no ports is not a failure.
bool listSerialPorts(std::vector<SerialPort>& ports, std::string& error);

// `lanewire-monitor --list`: the ports one a line, name then description;
// returns the exit status (1 with the reason on `err` when they cannot be listed).
int printSerialPorts(std::ostream& out, std::ostream& err);

// Orders names with their numbers compared as numbers: COM2 < COM10, ttyS9 < ttyS10.
bool portNameLess(const std::string& left, const std::string& right);

}  // namespace lanewire::tools
