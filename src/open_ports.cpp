#include "open_ports.h"

#include <string_view>

#include "receive.h"

namespace lanewire {
namespace {

std::int32_t asResult(platform::Handle port) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(port));
}

}  // namespace

std::int32_t openPortByName(LinkContext& context, const char* name) {
  if (name == nullptr) return -1;
  std::string_view wanted(name);
  if (auto open = context.ports.find(wanted); open != context.ports.end()) {
    return asResult(open->second);
  }

  platform::Handle port = platform::openPort(name);
  if (port == platform::kInvalidHandle) {
    context.capture.openFailed(name);
    return -1;
  }
  try {
    context.ports.emplace(wanted, port);
  } catch (...) {
    // A handle the table does not hold could never be closed through the library.
    platform::closePort(port);
    return -1;
  }
  platform::enableDtrAndRts(port);
  context.capture.portOpened(name, port);
  return asResult(port);
}

std::int32_t closeRecordedPort(LinkContext& context, std::int32_t channel, platform::Handle port) {
  if (channel != 0 && context.debugMode != 0) {
    context.debugMode = 0;
    context.capture.debugModeSet(0, 0);
  }
  if (context.debugMode != 0) {
    context.capture.closeRefused(port, "debug mode is on");
    return 1;
  }
  if (port == platform::kInvalidHandle) return 1;

  for (auto entry = context.ports.begin(); entry != context.ports.end(); ++entry) {
    if (entry->second != port) continue;
    // Closed before it is forgotten: should the close throw, the handle stays
    // recorded and can be closed again, rather than open and unreachable.
    std::int32_t closed = platform::closePort(port);
    context.ports.erase(entry);
    dropReadAhead(context, port);
    context.capture.closed(port, closed);
    return closed;
  }
  // Never close a handle the library did not open.
  context.capture.closeRefused(port, "the library did not open it");
  return 1;
}

}  // namespace lanewire
