// Tells, from outside the pump, why a pump call is taking long: the library
// waiting for the named mutex another process holds, or for the rest of a
// frame; and when a call that waited for a frame brings nothing, that the
// library dropped it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "os.h"

namespace lanewire::tools {

class StallWatch {
 public:
  static constexpr std::uint64_t kStallMs = 1000;

  // `flushed`: what the line held before the monitor started was discarded
  // (--flush), so stale bytes cannot be behind a wait.
  explicit StallWatch(bool flushed = false) : flushed_(flushed) {}

  // By the pumping thread, before each pump call, with the mutex's state just then.
  void pumpStarting(std::uint64_t nowMs, os::PumpMutex mutexBefore);
  // By the pumping thread after the call; a note to show when the call had
  // waited for a frame and brought none.
  std::optional<std::string> pumpEnded(std::uint64_t nowMs, bool broughtPayload);
  // By the watching thread, now and then: a note, once a call, when it has
  // waited kStallMs. `mutexNow` is asked only then.
  template <class MutexState>
  std::optional<std::string> check(std::uint64_t nowMs, MutexState mutexNow) {
    std::lock_guard<std::mutex> lock(guard_);
    if (!inPump_ || wait_ != Wait::None || nowMs - startedMs_ < kStallMs) return std::nullopt;
    return classify(nowMs, mutexNow());
  }
  // By the watching thread, now and then: what the port has queued, which
  // changes while a payload is still arriving.
  void inputQueued(long bytes);
  // True while a pump call is under way.
  bool inPump() const;

 private:
  enum class Wait { None, Mutex, Frame };
  std::optional<std::string> classify(std::uint64_t nowMs, os::PumpMutex mutexNow);

  mutable std::mutex guard_;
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
