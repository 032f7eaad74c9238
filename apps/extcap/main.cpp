// lanewire-extcap: Wireshark's interfaces for the system's serial ports.
// Wireshark runs it from its extcap folder to list them, to show their
// configuration and to capture one: the capture is lanewire-monitor's --pcap,
// streamed into the FIFO Wireshark reads, while the monitor runs beside.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "exit_status.h"
#include "extcap_answers.h"
#include "extcap_help.h"
#include "extcap_request.h"
#include "monitor_process.h"
#include "port_list.h"
#include "system.h"

namespace lanewire::tools {
namespace {

// Names the program in the version line and at the front of its error messages.
constexpr char kTool[] = "lanewire-extcap";

// The interface's port, or a usage error for a name that is none of ours.
std::string portOf(const ExtcapRequest& request) {
  // The port is cut out of the name alone; whether the system has such a port is not looked up
  // here.
  std::optional<std::string> port = portOfInterface(request.extcapInterface);
  if (!port) throw UsageError("no such interface " + clipped(request.extcapInterface) + " (ours begin " + kInterfacePrefix + ")");
  return *port;
}

int answer(const ExtcapRequest& request) {
  switch (request.query) {
    case ExtcapQuery::Help:
      std::cout << usageText(extcapHelp());
      return kExitSuccess;
    case ExtcapQuery::Version:
      std::cout << kTool << ' ' << LANEWIRE_TOOLS_VERSION << " (" << sizeof(void*) * 8 << "-bit)\n";
      return kExitSuccess;
    case ExtcapQuery::Interfaces: {
      std::vector<SerialPort> ports;
      std::string error;
      if (!listSerialPorts(ports, error)) {
        std::cerr << kTool << ": cannot list the serial ports: " << error << '\n';
        return kExitFailure;
      }
      const char* extra = std::getenv("LANEWIRE_EXTCAP_PORTS");
      std::cout << interfacesAnswer(withExtraPorts(std::move(ports), extra != nullptr ? extra : ""),
                                    LANEWIRE_TOOLS_VERSION);
      return kExitSuccess;
    }
    case ExtcapQuery::Dlts:
      portOf(request);
      std::cout << dltsAnswer();
      return kExitSuccess;
    case ExtcapQuery::Config:
      portOf(request);
      std::cout << configAnswer();
      return kExitSuccess;
    case ExtcapQuery::Capture: {
      std::vector<std::string> arguments = monitorArguments(portOf(request), request.fifo, request.setup);
      return runMonitor(monitorProgramPath(), arguments, request);
    }
  }
  return kExitFailure;
}

}  // namespace
}  // namespace lanewire::tools

int main(int argc, char** argv) {
  using namespace lanewire::tools;
  if (argc <= 1) {
    std::cerr << usageText(extcapHelp());
    return kExitUsage;
  }
  try {
    ExtcapRequest request = parseExtcapRequest(std::vector<std::string>(argv + 1, argv + argc));
    // Wireshark reads the answers as lines ending in a newline alone.
    lanewire::tools::binaryStandardOutput();
    return answer(request);
  } catch (const UsageError& error) {
    std::cerr << kTool << ": " << error.what() << '\n';
    // Inside Wireshark (a capture's error) a hint about the command line helps nobody.
    bool capture = std::find(argv + 1, argv + argc, std::string_view("--capture")) != argv + argc;
    if (!capture) std::cerr << kTool << " --help lists the options\n";
    return kExitUsage;
  }
}
