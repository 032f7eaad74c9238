// The two ends of a linked pair of serial ports, as a host tool and a device
// see them: the library loaded by path with its exports resolved by name, and
// the device's end driven with plain Win32 calls. The port names come from
// LANEWIRE_TEST_PORTS ("COM5,COM6" unless set), so the same tests run on real
// Windows with any pair of linked ports.
#pragma once

#define LANEWIRE_NO_DLLIMPORT
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame_bytes.h"
#include "library_exports.h"

namespace lanewire::wine {

using test_support::Bytes;

struct Library : test_support::LibraryExports {
  HMODULE module = nullptr;

  // Empties both receive buffers.
  void drainBuffers();
};

// The DLL under test (LANEWIRE_DLL, or the one built beside the test), loaded once.
Library& library();
std::string libraryPath();

std::string hostPortName();
std::string devicePortName();

// A linked pair of ports named by an environment variable ("HOST,DEVICE").
struct PortPair {
  std::string host, device;
};
PortPair portPair(const char* variable, const char* fallback);

// The sign-extension a host tool applies to the 32-bit handle it was given.
inline uintptr_t portArgument(std::int32_t handle) {
  return static_cast<uintptr_t>(static_cast<intptr_t>(handle));
}

// The device's end of the link.
class DevicePort {
 public:
  DevicePort();
  explicit DevicePort(const std::string& name);
  ~DevicePort();
  DevicePort(const DevicePort&) = delete;
  DevicePort& operator=(const DevicePort&) = delete;

  bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  void send(const Bytes& bytes);
  // Reads exactly `count` bytes, waiting at most `timeoutMs`; fewer if time runs out.
  Bytes receive(std::size_t count, DWORD timeoutMs = 2000);
  // Bytes the host sent that are still queued at the device's end.
  DWORD queued();
  void discardInput();
  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
};

// Queued bytes at a port, or -1 when the query fails.
long queuedAt(HANDLE port);
// Waits (up to 2 s) until the port holds at least `count` bytes.
void awaitQueuedAt(HANDLE port, long count);

using test_support::frame;
using test_support::frameHeader;
using test_support::patternBytes;

// Pumps `channel` until at least `size` bytes are buffered or `timeoutMs` passes.
std::uint32_t pumpUntil(std::int32_t channel, uintptr_t port, std::uint32_t size, DWORD timeoutMs = 5000);

}  // namespace lanewire::wine
