// The port a monitor session watches, one object shared by every part that
// uses it (the receive loop, the stop policy, the modem-line watch, the typed
// lines): when --reconnect brings the line back under a new handle, the
// session replaces the handle here, once, and every part goes on with it.
#pragma once

#include <atomic>
#include <string>
#include <utility>

#include "tool_seam.h"

namespace lanewire::tools {

struct SessionPort {
  SessionPort(std::string portName, PortHandle opened) : name(std::move(portName)), handle(opened) {}
  SessionPort(const SessionPort&) = delete;
  SessionPort& operator=(const SessionPort&) = delete;

  const std::string name;
  // Read on the pump thread; replaced only while no pump call runs.
  std::atomic<PortHandle> handle;
};

}  // namespace lanewire::tools
