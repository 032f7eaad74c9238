// The Linux port lister over a system root, so tests give it a made-up
// /sys and /dev.
#pragma once

#include <string>
#include <vector>

#include "port_list.h"

namespace lanewire::tools {

// As listSerialPorts, reading `root`/sys and `root`/dev; names are shown as
// the system's paths (without `root`).
bool listSerialPortsUnder(const std::string& root, std::vector<SerialPort>& ports, std::string& error);

}  // namespace lanewire::tools
