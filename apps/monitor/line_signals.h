// The line's signals beside its bytes: a break sent to the device, and the
// modem lines (CTS, DSR, RI, DCD) the device drives, watched for changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session_port.h"
#include "tool_seam.h"

namespace lanewire::tools {

// The longest break asked for: it holds the watching thread, and with it the
// time limit, for as long as it lasts.
inline constexpr std::uint32_t kLongestBreakMs = 10'000;

// "250", "250ms", "1.5s" (a bare number in milliseconds), 1 ms up to kLongestBreakMs.
std::optional<std::uint32_t> parseBreakMs(std::string_view text);

// Holds the line in break for `milliseconds` on `clock`, then lets it go; a
// stop request lets it go at once. nullopt when sent, else the reason.
std::optional<std::string> sendBreak(SerialPorts& ports, Clock& clock, StopRequest& stop, PortHandle port,
                                     std::uint32_t milliseconds);

// Notes on the modem lines, looked at each time check() is called: the lines
// as first seen, then each line that changed; on a port without them (a
// pty), that it has none, once, and then nothing more.
class ModemLineWatch {
 public:
  // Watches `port`, under whichever handle it has at each look.
  ModemLineWatch(SerialPorts& ports, const SessionPort& port);
  std::vector<std::string> check();

 private:
  SerialPorts& ports_;
  const SessionPort& port_;
  std::optional<ModemLines> last_;
  bool givenUp_ = false;
};

}  // namespace lanewire::tools
