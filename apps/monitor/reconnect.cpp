#include "reconnect.h"

#include <algorithm>

namespace lanewire::tools {

ReopenResult reopenPort(MonitorSeam& seam, StopPolicy& policy, const std::string& portName, std::uint64_t lostAtMs,
                    std::uint32_t intervalMs) {
  std::uint64_t nextAttemptMs = seam.clock.nowMs();
  for (;;) {
    std::uint64_t nowMs = seam.clock.nowMs();
    if (std::optional<StopReason> limit = policy.limitReached()) return {kNoPort, *limit, nowMs - lostAtMs};
    if (nowMs >= nextAttemptMs) {
      std::int32_t handle = seam.link.createFile(0, portName.c_str());
      if (handle != -1) {
        // A name can open before its line is there (a pty's link left behind,
        // an adapter still starting): that is not back yet.
        PortHandle port = portArgument(handle);
        if (seam.ports.isSerialLine(port) && seam.ports.state(port) == LineState::Up) {
          return {port, StopReason::LineLost, seam.clock.nowMs() - lostAtMs};
        }
        seam.link.closeHandle(0, port);
      }
      nextAttemptMs = nowMs + intervalMs;
    }
    std::uint64_t untilAttempt = nextAttemptMs - std::min(nextAttemptMs, seam.clock.nowMs());
    seam.clock.sleepMs(static_cast<std::uint32_t>(std::min<std::uint64_t>(policy.times().watchMs, untilAttempt)));
  }
}

}  // namespace lanewire::tools
