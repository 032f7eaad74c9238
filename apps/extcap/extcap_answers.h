// lanewire-extcap's answers to Wireshark's queries, in the extcap sentence
// format: one interface per serial port, the capture's link type, and the
// configuration dialog (line setup, library, --flush).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "port_list.h"

namespace lanewire::tools {

// Interfaces are the port's name after this prefix ("lanewire-COM5",
// "lanewire-/dev/ttyUSB0"), so that `tshark -i` takes the name as it stands
// and a capture finds its port in it without listing the ports again.
inline constexpr char kInterfacePrefix[] = "lanewire-";

std::string interfaceName(const std::string& port);
// The port an interface name stands for; nullopt for a name that is not ours.
std::optional<std::string> portOfInterface(const std::string& name);

// The ports named in `extra` (separated by ';', e.g. a pty pair's end, which
// the system does not list), added after `listed` unless already there.
std::vector<SerialPort> withExtraPorts(std::vector<SerialPort> listed, const std::string& extra);

std::string interfacesAnswer(const std::vector<SerialPort>& ports, const std::string& version);
std::string dltsAnswer();
std::string configAnswer();

}  // namespace lanewire::tools
