/*
 * Follows one pump call at a time: pumpStarting resets what is known of the call, inputQueued and
 * classify add to it while the call runs, and pumpEnded makes the closing note from it. wait_
 * carries the cause classify settled on over to pumpEnded; a call that was never classified ends
 * without a note. The pumping and the watching thread both come here, so guard_ covers this state.
 */
#include "stall_watch.h"

#include "seconds_text.h"

namespace lanewire::tools {
namespace {

std::string seconds(std::uint64_t milliseconds) { return secondsText(milliseconds, SecondsPrecision::Tenths) + " s"; }

}  // namespace

void StallWatch::pumpStarting(PumpMutex mutexBefore) {
  std::lock_guard<std::mutex> lock(guard_);
  inPump_ = true;
  startedMs_ = clock_.nowMs();
  // This process pumps on one thread only: held before its call means held by another.
  heldBefore_ = mutexBefore == PumpMutex::Held || mutexBefore == PumpMutex::HeldElsewhere;
  wait_ = Wait::None;
  // -1 means no look yet in this call, so the first count is only a baseline.
  lastQueued_ = -1;
  arriving_ = false;
}

void StallWatch::inputQueued(long bytes) {
  std::lock_guard<std::mutex> lock(guard_);
  if (!inPump_ || bytes < 0) return;
  // Counts of 4096, 4096, 5120 set arriving_ at the third look; it then stays set until the next
  // call starts.
  if (lastQueued_ >= 0 && bytes != lastQueued_) arriving_ = true;
  lastQueued_ = bytes;
}

std::optional<std::string> StallWatch::pumpEnded(bool broughtPayload) {
  std::lock_guard<std::mutex> lock(guard_);
  inPump_ = false;
  if (broughtPayload) anyPayload_ = true;
  std::uint64_t nowMs = clock_.nowMs();
  // A clock reading below the start counts as no wait, where the unsigned difference would wrap to
  // a huge one.
  std::uint64_t waited = nowMs >= startedMs_ ? nowMs - startedMs_ : 0;
  // Tested ahead of the other causes, so the plain Frame case further down is reached only when a
  // payload came.
  if (wait_ == Wait::Frame && !broughtPayload) {
    std::string note = "dropped a frame: it did not complete within the library's bound (given up after " +
                       seconds(waited) + ")";
    if (arriving_) {
      return note + " while bytes were still arriving: a payload this large does not fit the bound here (see the "
                    "payload size limit, docs/linux.md: How large a payload can be), or a bad header announced more "
                    "than the frame has";
    }
    return note + ": no more bytes came (the device sent less than its header announced)";
  }
  if (wait_ == Wait::Mutex) return "the other process let the named mutex go after " + seconds(waited);
  if (wait_ == Wait::Unknown) {
    return std::string("the call ended after ") + seconds(waited) +
           (broughtPayload ? " with a payload" : " with no payload (a frame dropped, or the named mutex held: unknown which)");
  }
  if (wait_ == Wait::Frame) return "the frame completed after " + seconds(waited);
  return std::nullopt;
}

// Runs with guard_ already held by check, so it must not lock it again: std::mutex is not
// recursive.
std::optional<std::string> StallWatch::classify(std::uint64_t nowMs, PumpMutex mutexNow) {
  std::string waited = seconds(nowMs - startedMs_);
  // Held alone may be this process's own call. Not held before the call but Held now is therefore
  // taken as a wait for a frame, while Held both times means another process has it.
  bool elsewhere = mutexNow == PumpMutex::HeldElsewhere || (mutexNow == PumpMutex::Held && heldBefore_);
  if (elsewhere) {
    wait_ = Wait::Mutex;
    return "waiting " + waited + " for the library's named mutex: another process holds it (another program pumping)";
  }
  if (mutexNow == PumpMutex::Unknown) {
    wait_ = Wait::Unknown;
    return "waiting " + waited + " inside the library, for the rest of a frame or for the named mutex (who holds "
           "the mutex is unknown: its lock file cannot be read)";
  }
  wait_ = Wait::Frame;
  std::string note = "waiting " + waited + " inside the library for the rest of a frame (a payload still arriving, "
                     "or a header announcing more than will come)";
  // Before the first payload, bytes left on the line can be read as a header.
  if (!flushed_ && !anyPayload_) {
    note += "; if bytes were left on the line before the monitor started, a bad header can be the cause: --flush "
            "discards them";
  }
  return note;
}

}  // namespace lanewire::tools
