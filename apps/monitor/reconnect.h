// --reconnect: a port that went away is opened again through the library, an
// attempt at a steady interval, until it is back or a limit of the run
// (--seconds, Ctrl-C) ends the waiting.
#pragma once

#include <cstdint>
#include <string>

#include "stop_policy.h"

namespace lanewire::tools {

inline constexpr std::uint32_t kReconnectIntervalMs = 1000;

struct ReopenResult {
  PortHandle port = kNoPort;                   // kNoPort: a limit ended the waiting first
  StopReason reason = StopReason::LineLost;    // that limit
  std::uint64_t goneMs = 0;                    // from `lostAtMs` to the open, or to the limit
};

// Opens `portName` through the library every `intervalMs`, the first attempt
// at once, until it opens as a serial line that is up (one that opens
// otherwise is closed again); between attempts it looks at the policy's limits as often as the
// policy looks at the line. The port closed before this is called: an open
// of a name the library still holds would give back the dead handle.
ReopenResult reopenPort(MonitorSeam& seam, StopPolicy& policy, const std::string& portName, std::uint64_t lostAtMs,
                    std::uint32_t intervalMs = kReconnectIntervalMs);

}  // namespace lanewire::tools
