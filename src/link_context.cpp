#include "link_context.h"

namespace lanewire {

// The mutex's result is kept as it comes: with no mutex the pump runs without
// mutual exclusion, and waiting on or releasing no mutex does nothing.
// A capture build reads its variable here, once, at the process's first call.
LinkContext::LinkContext() : mutex(platform::createNamedMutex(kPumpMutexName)) { capture.startFromEnvironment(); }

LinkContext& getContext() {
  // Initialised once, thread-safely; retried if construction throws; no destructor.
  static LinkContext* const context = new LinkContext;
  return *context;
}

}  // namespace lanewire
