// The rest of the test bench as a test sees it: a second host tool in a
// process of its own (the peer program), the named mutex as another process
// sees it, and the virtual cable that the bench can pull.
#pragma once

#include <windows.h>

#include <string>

namespace lanewire::wine {

// Runs lanewire_wine_peer.exe (beside this program) as another host tool
// that loads the DLL: `role` is "pump" or "hold" (see peer_main.cpp).
class PeerProcess {
 public:
  PeerProcess(const std::string& role, const std::string& hostPort, const std::string& devicePort);
  ~PeerProcess();  // ends it if it still runs
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool started() const { return process_.hProcess != nullptr; }
  // Whether the peer said it is about to pump, within `ms`.
  bool readyWithin(DWORD ms);
  bool running();
  // The peer's exit code once it ends within `ms`, or -1.
  long exitCodeWithin(DWORD ms);
  void kill();

 private:
  HANDLE ready_ = nullptr;
  HANDLE job_ = nullptr;
  PROCESS_INFORMATION process_{};
};

// The pump's named mutex, opened as any other process would.
class PumpMutex {
 public:
  PumpMutex();
  ~PumpMutex();
  PumpMutex(const PumpMutex&) = delete;
  PumpMutex& operator=(const PumpMutex&) = delete;

  // True while some other thread or process owns it (probing takes it for a moment).
  bool heldElsewhere();
  // Waits up to `ms` until it is held elsewhere.
  bool heldElsewhereWithin(DWORD ms);
  HANDLE handle() const { return mutex_; }

 private:
  HANDLE mutex_;
};

// The test bench's virtual cables, pulled and plugged in by its own tool
// (LANEWIRE_TESTBENCH: the bench directory, LANEWIRE_TESTBENCH_TOOL: the
// tools/testbench script). Absent on real Windows.
class VirtualCable {
 public:
  static bool available();
  // Both return once the bench reports the cable pulled or back.
  static bool unplug(const std::string& hostPort);
  static bool plug(const std::string& hostPort, const std::string& devicePort);
};

}  // namespace lanewire::wine
