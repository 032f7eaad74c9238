// The six exported functions. This is the only place that catches exceptions:
// none may cross into the host tool, so each export turns one into the failure
// result its contract names.
#include "lanewire.h"
#include "link_context.h"
#include "open_ports.h"
#include "receive.h"

using lanewire::getContext;
using lanewire::LinkContext;

extern "C" {

int32_t LANEWIRE_CALL zqaVekLwCloseHandle(int32_t channel, uintptr_t port) {
  try {
    return lanewire::closeRecordedPort(getContext(), channel, port);
  } catch (...) {
    return 1;  // nothing was closed: a port whose close threw stays recorded
  }
}

int32_t LANEWIRE_CALL zqaVekLwCreateFile(int32_t, const char* name) {
  try {
    return lanewire::openPortByName(getContext(), name);
  } catch (...) {
    return -1;
  }
}

uint32_t LANEWIRE_CALL zqaVekLwGetReceiveSize(int32_t channel, uintptr_t port) {
  LinkContext* context = nullptr;
  try {
    context = &getContext();
    return lanewire::pumpReceive(*context, channel, port);
  } catch (...) {
    if (context == nullptr) return 0;
    return static_cast<uint32_t>(context->bufferFor(static_cast<uint32_t>(channel)).size());
  }
}

int32_t LANEWIRE_CALL zqaVekLwReadFile(int32_t channel, uintptr_t, void* destination,
                                       uint32_t length, uint32_t* taken) {
  try {
    return lanewire::readReceived(getContext(), channel, destination, length, taken);
  } catch (...) {
    return 0;
  }
}

int32_t LANEWIRE_CALL zqaVekLwSetDebugMode(int32_t, int32_t value) {
  try {
    LinkContext& context = getContext();
    context.debugMode = static_cast<uint8_t>(value);
    context.capture.debugModeSet(value, context.debugMode);
    return context.debugMode;
  } catch (...) {
    return 0;
  }
}

int32_t LANEWIRE_CALL zqaVekLwWriteFile(int32_t channel, uintptr_t port, const void* source,
                                        uint32_t length, uint32_t* written) {
  LinkContext* context = nullptr;
  try {
    context = &getContext();
  } catch (...) {
    // The write does not depend on the context; it goes to the system all the same.
  }
  // A capture records the count written even when the host does not ask for it.
  bool capturing = context != nullptr && context->capture.on();
  uint32_t counted = 0;
  uint32_t* count = capturing && written == nullptr ? &counted : written;
  int32_t result = 0;
  try {
    result = lanewire::platform::writeBytes(port, source, length, count);
  } catch (...) {
    // As a failed WriteFile does: no byte counted as written.
    if (count != nullptr) *count = 0;
  }
  if (capturing) context->capture.written(port, channel, source, length, result, *count);
  return result;
}

}  // extern "C"
