// When a monitor run ends, decided on the watching thread while the pump runs
// on another: the time limit (which holds even while a pump call waits inside
// the library), a stop request (Ctrl-C), the line going away, and notes about
// a pump call that waits. Once it has decided, it asks the pump to stop and
// gives a call under way a grace; past it, the call is left to the system.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "link_exports.h"
#include "monitor.h"
#include "session_port.h"
#include "tool_seam.h"

namespace lanewire::tools {

class StallWatch;

struct StopTimes {
  std::optional<std::uint32_t> limitMs;  // --seconds
  std::uint32_t watchMs = 20;            // how often the clock, the line and the pump are looked at
  std::uint64_t pumpGraceMs = 300;       // for a pump call under way when the run ends
  std::uint64_t interruptGraceMs = 1000;  // after Ctrl-C: time for a second one to mean something
};

struct StopOutcome {
  StopReason reason = StopReason::FrameLimit;
  bool pumpStillInLibrary = false;  // a pump call was still waiting inside the library when the grace ran out
};

// How the policy speaks: a note between payloads, a warning on standard error.
struct SessionMessages {
  std::function<void(const std::string&)> note;
  std::function<void(const std::string&)> warn;
};

class StopPolicy {
 public:
  // Watches `port`, under whichever handle it has at each look.
  StopPolicy(MonitorSeam& seam, const SessionPort& port, StopTimes times, StallWatch& watch, SessionMessages messages);

  // Watches until the pump side sets `pumpDone` by itself (its frame limit)
  // or the policy ends the run; then sets `stopping` and waits the grace.
  StopOutcome watch(const std::atomic<bool>& pumpDone, std::atomic<bool>& stopping);
  // The limits alone, line aside: a stop request, or the time limit counted
  // from when the policy was made.
  std::optional<StopReason> limitReached();
  const StopTimes& times() const { return times_; }
  // How the line was last lost, e.g. "hung up (the device or the line went away)".
  const std::string& lossReason() const { return lossReason_; }
  // Also run at each look while watching (typed lines to send, modem lines).
  void atEachLook(std::function<void()> task) { eachWatch_ = std::move(task); }

 private:
  std::optional<StopReason> reasonToStop();

  MonitorSeam& seam_;
  const SessionPort& port_;
  StopTimes times_;
  StallWatch& watch_;
  SessionMessages messages_;
  std::uint64_t startMs_;
  std::string lossReason_;
  std::function<void()> eachWatch_;
};

// Pumps `monitor` on a thread of its own while `policy` watches on this one.
// A pump call left waiting keeps its thread, detached: the process must end
// around it without unloading the library.
StopOutcome runWatched(Monitor& monitor, StopPolicy& policy);

}  // namespace lanewire::tools
