// What Wireshark asks of lanewire-extcap, read from its command line, and
// the lanewire-monitor command line that a capture runs.
#pragma once

#include <string>
#include <vector>

namespace lanewire::tools {

enum class ExtcapQuery { Help, Version, Interfaces, Dlts, Config, Capture };

// The configuration a capture is given (--extcap-config lists it). A line
// field of "keep" (or none) leaves that field as the port has it.
struct CaptureSetup {
  std::string baud;
  std::string dataBits;
  std::string parity;
  std::string stopBits;
  std::string flow;
  std::string library;  // empty: the monitor's own default
  bool flush = false;
};

struct ExtcapRequest {
  ExtcapQuery query = ExtcapQuery::Help;
  std::string extcapInterface;  // --extcap-interface
  std::string fifo;       // --fifo: where the capture goes
  // Wireshark's control pipes (to this program, and from it), when it passes them.
  std::string controlIn;
  std::string controlOut;
  CaptureSetup setup;
};

// The value of a line field that leaves it as the port has it.
inline constexpr char kKeepSetting[] = "keep";

// Reads Wireshark's call (the words after the program's name). Throws
// UsageError for an option it does not know, a missing value, a capture
// without --fifo or --extcap-interface, or a capture filter (which this
// interface cannot apply).
ExtcapRequest parseExtcapRequest(const std::vector<std::string>& words);

// The monitor's command line (after the program's name) for a capture of
// `port`: the pcapng into the FIFO, nothing printed but the totals, and the
// configuration's line setup, library and --flush.
std::vector<std::string> monitorArguments(const std::string& port, const std::string& fifo,
                                          const CaptureSetup& setup);

}  // namespace lanewire::tools
