#include "extcap_help.h"

namespace lanewire::tools {

ToolHelp extcapHelp() {
  ToolHelp help;
  help.tool = "lanewire-extcap";
  help.synopsis = "--capture --extcap-interface NAME --fifo FILE [options]";
  help.summary = "capture a serial port live from Wireshark through lanewire-monitor";
  help.description =
      "Wireshark's interfaces for the serial ports: Wireshark runs this program from\n"
      "its extcap folder (link it there, see docs/extcap.md). An interface is\n"
      "lanewire- and the port's name (lanewire-COM5, lanewire-/dev/ttyUSB0), for each\n"
      "port lanewire-monitor --list prints and each LANEWIRE_EXTCAP_PORTS names\n"
      "(separated by ;). A capture runs lanewire-monitor PORT --pcap FILE beside it.";
  help.options = {
      {"", "", "Wireshark's calls:"},
      {"--extcap-interfaces", "", "list the interfaces"},
      {"--extcap-dlts", "", "the link type of an interface's packets (147)"},
      {"--extcap-config", "", "an interface's configuration"},
      {"--capture", "", "capture an interface into the FIFO"},
      {"--extcap-interface", "NAME", "the interface"},
      {"--fifo", "FILE", "where the capture goes"},
      {"--extcap-control-in", "PATH", "Wireshark's control pipes (Windows)"},
      {"--extcap-control-out", "PATH", ""},
      {"--extcap-version", "VERSION", "Wireshark's version, beside another call"},
      {"", "", "Configuration (given to lanewire-monitor; keep: as the port has it):"},
      {"--baud", "N", "the rate"},
      {"--data-bits", "N", "keep|8|7|6|5"},
      {"--parity", "P", "keep|none|odd|even|mark|space"},
      {"--stop-bits", "S", "keep|1|1.5|2"},
      {"--flow", "F", "keep|none|rtscts|xonxoff"},
      {"--flush", "", "discard what the port received before the capture started"},
      {"--library", "PATH", "the lanewire library the monitor loads"},
      {"--help", "", "this text", "-h"},
      {"--version", "", "the program's version"},
  };
  help.exitStatus =
      "0 done (Wireshark stopped the capture), 1 a system failure,\n"
      "2 a bad command line; otherwise lanewire-monitor's.";
  return help;
}

}  // namespace lanewire::tools
