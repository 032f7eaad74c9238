// A second host tool for the concurrency suites, run in a process of its own:
//
//   lanewire_wine_peer.exe ROLE HOST_PORT DEVICE_PORT READY_EVENT
//
// It loads the DLL, opens HOST_PORT through it and plays the device on
// DEVICE_PORT, signals READY_EVENT just before it pumps, and then:
//   pump: sends a 4-byte frame, pumps once and exits with the size reported;
//   hold: sends a header whose payload never completes and pumps, holding
//         the named mutex for the whole give-up (the test kills it meanwhile).
#include <string>

#include "test_bench.h"

using namespace lanewire::wine;

namespace {

void discardQueued(HANDLE port) {
  for (long queued = queuedAt(port); queued > 0; queued = queuedAt(port)) {
    Bytes junk(static_cast<std::size_t>(queued));
    DWORD got = 0;
    ReadFile(port, junk.data(), static_cast<DWORD>(junk.size()), &got, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 100;
  std::string role = argv[1];
  HANDLE device = CreateFileA(argv[3], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return 101;
  Library& lib = library();
  std::int32_t handle = lib.createFile(0, argv[2]);
  if (handle == -1) return 102;
  uintptr_t port = portArgument(handle);
  discardQueued(reinterpret_cast<HANDLE>(port));  // left by an earlier peer

  Bytes stream = role == "pump" ? frame(0, {'p', 'e', 'e', 'r'}) : frameHeader(0, 100);
  if (role == "hold") stream.resize(stream.size() + 10, 0x77);
  DWORD written = 0;
  WriteFile(device, stream.data(), static_cast<DWORD>(stream.size()), &written, nullptr);
  awaitQueuedAt(reinterpret_cast<HANDLE>(port), static_cast<long>(stream.size()));

  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[4]);
  if (ready == nullptr) return 103;
  SetEvent(ready);
  std::uint32_t size = lib.getReceiveSize(0, port);
  lib.closeHandle(1, port);
  CloseHandle(device);
  return static_cast<int>(size);
}
