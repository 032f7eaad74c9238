/*
 * Runs the pump on a new thread while the calling thread polls for a reason to stop. Two flags
 * pass between them: the pump side sets done when its run returns, and the watcher sets stopping
 * when its loop ends. The outcome of the grace then decides whether the thread is joined or
 * detached.
 */
#include "stop_policy.h"

#include <memory>
#include <thread>

#include "stall_watch.h"

namespace lanewire::tools {

StopPolicy::StopPolicy(MonitorSeam& seam, const SessionPort& port, StopTimes times, StallWatch& watch,
                       SessionMessages messages)
    : seam_(seam),
      port_(port),
      times_(times),
      watch_(watch),
      messages_(std::move(messages)),
      startMs_(seam_.clock.nowMs()) {}

std::optional<StopReason> StopPolicy::limitReached() {
  if (seam_.stop.requested()) {
    messages_.warn("stopping (Ctrl-C again quits at once)");
    return StopReason::Interrupted;
  }
  if (times_.limitMs && seam_.clock.nowMs() - startMs_ >= *times_.limitMs) return StopReason::TimeLimit;
  return std::nullopt;
}

std::optional<StopReason> StopPolicy::reasonToStop() {
  // The limits go first, so a run that is ending anyway does not also report a lost line.
  if (auto limit = limitReached()) return limit;
  LineState line = seam_.ports.state(port_.handle);
  if (line == LineState::Up) return std::nullopt;
  lossReason_ = line == LineState::HungUp ? "hung up (the device or the line went away)"
                                          : "its status query failed: " + seam_.ports.lastErrorText();
  messages_.warn("lost " + port_.name + ": " + lossReason_);
  return StopReason::LineLost;
}

StopOutcome StopPolicy::watch(const std::atomic<bool>& pumpDone, std::atomic<bool>& stopping) {
  StopOutcome outcome;
  // If the pump finishes by itself, no reason is assigned and the outcome keeps its default,
  // FrameLimit.
  while (!pumpDone) {
    if (auto reason = reasonToStop()) {
      outcome.reason = *reason;
      break;
    }
    // What the port queues changes while a payload is still arriving.
    watch_.inputQueued(seam_.ports.queuedInput(port_.handle));
    if (auto text = watch_.check([this] { return seam_.ports.pumpMutex(); })) messages_.note(*text);
    if (eachWatch_) eachWatch_();
    seam_.clock.sleepMs(times_.watchMs);
  }
  // Set before the grace begins, so the pump can notice it and return in that time.
  stopping = true;
  std::uint64_t grace = outcome.reason == StopReason::Interrupted ? times_.interruptGraceMs : times_.pumpGraceMs;
  // With a grace of 300 ms and looks 20 ms apart this sleeps about 15 times at most, and leaves
  // early once the pump is done.
  for (std::uint64_t asked = seam_.clock.nowMs(); !pumpDone && seam_.clock.nowMs() - asked < grace;) {
    seam_.clock.sleepMs(times_.watchMs);
  }
  outcome.pumpStillInLibrary = !pumpDone;
  return outcome;
}

StopOutcome runWatched(Monitor& monitor, StopPolicy& policy) {
  // Shared with the pumping thread, which may outlive this call.
  struct Flags {
    std::atomic<bool> done{false};
    std::atomic<bool> stopping{false};
  };
  // The thread's own copy keeps the flags alive if it is detached. The monitor is captured by
  // reference, so it has to outlive a detached pump.
  auto flags = std::make_shared<Flags>();
  // A run that ends before it is asked to stop has reached its frame limit:
  // `done` tells the policy so.
  std::thread pumping([&monitor, flags] {
    monitor.run(flags->stopping);
    flags->done = true;
  });
  StopOutcome outcome = policy.watch(flags->done, flags->stopping);
  // One of the two has to happen: destroying a std::thread that is still joinable ends the
  // program.
  if (outcome.pumpStillInLibrary) {
    pumping.detach();
  } else {
    pumping.join();
  }
  return outcome;
}

}  // namespace lanewire::tools
