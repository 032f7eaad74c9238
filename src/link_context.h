// The process-wide state of the library: the open ports, the debug-mode flag,
// the two channel receive buffers, the named mutex of the receive pump, the
// bytes read ahead from each port, and (in the capture build only) the host
// capture.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "byte_queue.h"
#include "link_capture.h"
#include "platform.h"
#include "read_ahead.h"

namespace lanewire {

// Shared by name with every process that loads the library in the same local
// namespace of kernel objects.
inline constexpr char kPumpMutexName[] = "VEK_DEVICE_LANEWIRE";

struct LinkContext {
  LinkContext();

  // std::string orders by unsigned byte values: plain byte-wise order of the names.
  std::map<std::string, platform::Handle, std::less<>> ports;
  std::uint8_t debugMode = 0;
  ByteQueue receiveBuffer[2];
  platform::Handle mutex;
  LinkCapture capture;
  // Bytes read ahead from each port whose pump found bytes, where the
  // platform reads ahead; dropped when the library closes the port.
  std::map<platform::Handle, ReadAheadBuffer> readAhead;

  // Channel 1 selects the second buffer, every other value the first.
  ByteQueue& bufferFor(std::uint32_t channel) { return receiveBuffer[channel == 1 ? 1 : 0]; }
};

// The process's one context, created by the first call; never destroyed, so
// it registers no exit handler. A failed creation is tried again next call.
LinkContext& getContext();

}  // namespace lanewire
