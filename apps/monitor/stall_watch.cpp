#include "stall_watch.h"

#include <cstdio>

namespace lanewire::tools {
namespace {

std::string seconds(std::uint64_t milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(milliseconds) / 1000.0);
  return text;
}

}  // namespace

void StallWatch::pumpStarting(PumpMutex mutexBefore) {
  std::lock_guard<std::mutex> lock(guard_);
  inPump_ = true;
  startedMs_ = clock_.nowMs();
  // This process pumps on one thread only: held before its call means held by another.
  heldBefore_ = mutexBefore == PumpMutex::Held || mutexBefore == PumpMutex::HeldElsewhere;
  wait_ = Wait::None;
}

std::optional<std::string> StallWatch::pumpEnded(bool broughtPayload) {
  std::lock_guard<std::mutex> lock(guard_);
  inPump_ = false;
  std::uint64_t nowMs = clock_.nowMs();
  std::uint64_t waited = nowMs >= startedMs_ ? nowMs - startedMs_ : 0;
  if (wait_ == Wait::Frame && !broughtPayload) {
    return "dropped a frame: the library gave up after " + seconds(waited) + " on a frame that did not complete";
  }
  if (wait_ == Wait::Mutex) return "the other process let the named mutex go after " + seconds(waited);
  if (wait_ == Wait::Frame) return "the frame completed after " + seconds(waited);
  return std::nullopt;
}

std::optional<std::string> StallWatch::classify(std::uint64_t nowMs, PumpMutex mutexNow) {
  std::string waited = seconds(nowMs - startedMs_);
  bool elsewhere = mutexNow == PumpMutex::HeldElsewhere || (mutexNow == PumpMutex::Held && heldBefore_);
  if (elsewhere) {
    wait_ = Wait::Mutex;
    return "waiting " + waited + " for the library's named mutex: another process holds it (another program pumping)";
  }
  wait_ = Wait::Frame;
  return "waiting " + waited + " inside the library for the rest of a frame (a payload still arriving, or a "
         "header announcing more than will come)";
}

}  // namespace lanewire::tools
