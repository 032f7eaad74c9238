// Tells, from outside the pump, why a pump call is taking long: the library
// waiting for the named mutex another process holds, or for the rest of a
// frame; and when a call that waited for a frame brings nothing, that the
// library dropped it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "tool_seam.h"

namespace lanewire::tools {

class StallWatch {
 public:
  static constexpr std::uint64_t kStallMs = 1000;

  // Every method reads `clock` under the watch's lock, so a call's start and
  // the watcher's look at it are always in order. `flushed`: what the line
  // held before the monitor started was discarded (--flush), so stale bytes
  // cannot be behind a wait.
  explicit StallWatch(Clock& clock, bool flushed = false) : clock_(clock), flushed_(flushed) {}

  // By the pumping thread, before each pump call, with the mutex's state just then.
  void pumpStarting(PumpMutex mutexBefore);
  // By the pumping thread after the call; a note to show when the call had
  // waited for a frame and brought none.
  std::optional<std::string> pumpEnded(bool broughtPayload);
  // By the watching thread, now and then: a note, once a call, when it has
  // waited kStallMs. `mutexNow` is asked only then.
  template <class MutexState>
  std::optional<std::string> check(MutexState mutexNow) {
    std::lock_guard<std::mutex> lock(guard_);
    std::uint64_t nowMs = clock_.nowMs();
    // A reading from before the call began (a clock read outside the lock) is no wait at all.
    if (!inPump_ || wait_ != Wait::None || nowMs < startedMs_ || nowMs - startedMs_ < kStallMs) return std::nullopt;
    return classify(nowMs, mutexNow());
  }
  // By the watching thread, now and then: what the port has queued, which
  // changes while a payload is still arriving.
  void inputQueued(long bytes);

 private:
  // Unknown: the mutex's state cannot be read (no lock file of the user's own).
  enum class Wait { None, Mutex, Frame, Unknown };
  std::optional<std::string> classify(std::uint64_t nowMs, PumpMutex mutexNow);

  Clock& clock_;
  std::mutex guard_;
  bool inPump_ = false;
  std::uint64_t startedMs_ = 0;
  bool heldBefore_ = false;
  Wait wait_ = Wait::None;
  bool flushed_;
  bool anyPayload_ = false;
  // What the port queued at the last look during this call, and whether it changed.
  long lastQueued_ = -1;
  bool arriving_ = false;
};

}  // namespace lanewire::tools
