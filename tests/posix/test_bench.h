// The two ends of a pseudo-terminal pair, as a host tool and a device see
// them: liblanewire.so loaded by path with its exports resolved by name, the
// host end (the pty's slave) opened through the library, and the device end
// (the master) driven by the test with plain system calls.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

#include "frame_bytes.h"
#include "library_exports.h"

namespace lanewire::posix {

using test_support::Bytes;
using test_support::frame;
using test_support::frameHeader;
using test_support::patternBytes;
using Clock = std::chrono::steady_clock;

struct Library : test_support::LibraryExports {
  void* module = nullptr;
};

// liblanewire.so (LANEWIRE_SO, or the one this tree built), loaded once.
Library& library();

// Where the library keeps its named mutex for this process's environment.
std::string pumpLockPath();

// The sign-extension a host tool applies to the 32-bit handle it was given.
inline uintptr_t portArgument(std::int32_t handle) {
  return static_cast<uintptr_t>(static_cast<intptr_t>(handle));
}

// A pty pair whose host end starts out in the terminal's cooked defaults.
class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& hostName() const { return hostName_; }
  int deviceFd() const { return device_; }

  // The host end's line settings, seen and set through a descriptor of the
  // test's own that keeps the host end alive (and never reads from it).
  termios hostLine() const;
  void setHostLine(const termios& line);
  // Whether the host end's tty is taken exclusively (TIOCEXCL).
  bool hostExclusive() const;
  // Bytes queued at the host end, not yet taken by anyone.
  int queuedAtHost() const;

  void send(const Bytes& bytes);
  // The device closes its end: the host end is hung up for good.
  void hangUp();
  // Reads exactly `count` bytes at the device end; fewer if `timeoutMs` passes.
  Bytes receive(std::size_t count, int timeoutMs = 2000);
  // Bytes at the device end that arrive within `quietMs`.
  Bytes receiveAnything(int quietMs = 100);

 private:
  int device_ = -1;
  int keeper_ = -1;
  std::string hostName_;
};

// Waits until the host end's queue has at most `count` bytes (someone took them).
bool awaitHostQueueAtMost(const PtyPair& pty, int count, int timeoutMs = 2000);
// Waits until the host end holds at least `count` bytes.
bool awaitHostQueueAtLeast(const PtyPair& pty, int count, int timeoutMs = 2000);

// Pumps `channel` until at least `size` bytes are buffered or `timeoutMs` passes.
std::uint32_t pumpUntil(std::int32_t channel, uintptr_t port, std::uint32_t size, int timeoutMs = 5000);

// Ends the test process with a message when a test runs past its bound, so
// a pump that never returns fails that test in seconds.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds bound);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  struct State;
  State* state_;
};

// One pump call in a child process of its own, so that a test can bound how
// long it waits for it and end it there. The child opens the host end itself
// and holds no descriptor of the device end, so the device can hang up.
class ChildPump {
 public:
  ChildPump(PtyPair& pty, std::int32_t channel);
  ~ChildPump();
  ChildPump(const ChildPump&) = delete;
  ChildPump& operator=(const ChildPump&) = delete;

  // False when the child could not open the host end within 2 s.
  bool opened() const { return opened_; }
  // The child makes its one pump call.
  void start();
  struct Result {
    std::uint32_t size;
    long elapsedMs;
  };
  // What the pump returned and how long it took, or nothing when it has not
  // returned within `timeoutMs` of this call.
  std::optional<Result> await(int timeoutMs);
  // Kills the child and returns the CPU time it used, in ms.
  long kill();

 private:
  pid_t pid_ = -1;
  int go_ = -1, report_ = -1;
  bool opened_ = false;
};

// A device that hangs up in the middle of a payload: once the child pump has
// taken the frame's start (a 100-byte payload, 40 of its bytes sent), the
// device closes its end. Fails when the child or the pump never got there.
::testing::AssertionResult hangUpMidPayload(PtyPair& pty, ChildPump& pump);

// A pty pair with its host end opened through the library for each test, and
// the library's state left clean afterwards. No such test needs more than a
// few seconds; one that waits out a give-up states a bound of its own.
class LinkTest : public ::testing::Test {
 protected:
  explicit LinkTest(std::chrono::seconds bound = std::chrono::seconds(15)) : watchdog_(bound) {}

  void SetUp() override { lib.setDebugMode(0, 0); }
  void TearDown() override {
    if (host != -1) lib.closeHandle(1, port());
    lib.setDebugMode(0, 0);
    lib.takeAll(0);
    lib.takeAll(1);
  }

  void openHost() {
    host = lib.createFile(0, pty.hostName().c_str());
    ASSERT_NE(host, -1) << "cannot open " << pty.hostName();
  }
  uintptr_t port() const { return portArgument(host); }

  Watchdog watchdog_;
  Library& lib = library();
  PtyPair pty;
  std::int32_t host = -1;
};

}  // namespace lanewire::posix
