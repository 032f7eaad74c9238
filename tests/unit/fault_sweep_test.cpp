// The main session of a host tool (open, frames on both channels, reads, a
// write, debug mode, close, reopen) run through the exports again and again,
// each time with one more system call or allocation failing, and checked
// after every run: the mutex is released, no handle is open and unrecorded,
// every buffered byte belongs to a whole payload the device sent, in order,
// and every export returned a value its contract allows.
#include "lanewire.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "failing_allocation.h"
#if LANEWIRE_HOST_CAPTURE
#include "fake_capture_output.h"
#endif
#include "fake_platform.h"
#include "fresh_link.h"
#include "link_context.h"

namespace lanewire::fake {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr Handle kPort = 0x0A5C;  // fits in the 32-bit result, so it survives the round trip

struct Payloads {
  std::vector<Bytes> channel[2];
};

// What the device sends, and for which channel each payload is meant.
Payloads sessionPayloads() {
  Payloads p;
  p.channel[0] = {patternBytes(40, 11), patternBytes(5000, 12), patternBytes(5, 13)};
  p.channel[1] = {patternBytes(25, 21), Bytes{}, patternBytes(60, 22)};
  return p;
}

// True when `bytes` is the concatenation of some of `payloads`, each whole and
// in the order sent: a frame may be lost, but never torn, reordered or invented.
bool wholePayloadsInOrder(const Bytes& bytes, std::size_t at, const std::vector<Bytes>& payloads,
                          std::size_t next) {
  if (at == bytes.size()) return true;
  for (std::size_t i = next; i < payloads.size(); ++i) {
    const Bytes& p = payloads[i];
    if (p.empty() || bytes.size() - at < p.size()) continue;
    if (std::equal(p.begin(), p.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at)) &&
        wholePayloadsInOrder(bytes, at + p.size(), payloads, i + 1)) {
      return true;
    }
  }
  return false;
}

// A call into the library from test code that is otherwise exempt.
template <class Call>
auto libraryCall(Call&& call) {
  CountedAllocations library;
  return call();
}

class Session {
 public:
  std::vector<std::string> violations;
  Bytes received[2];  // what the reads took, per channel
  bool closeReportedFailure = false;

  // Runs the session with whatever fault is armed; test-side bookkeeping is
  // exempt from allocation failures, the library's calls are not.
  void run() {
    AllocationExemption testSide;
    FakePlatform& fake = FakePlatform::instance();
    Payloads p = sessionPayloads();

    std::int32_t handle = libraryCall([&] { return zqaVekLwCreateFile(0, "COM5"); });
    expect(handle == -1 || handle == static_cast<std::int32_t>(kPort), "open: handle or -1");
    std::uintptr_t port = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(handle));

    fake.send(kPort, test_support::frame(0, p.channel[0][0]));
    fake.send(kPort, test_support::frame(1, p.channel[1][0]));
    Bytes large = test_support::frame(0, p.channel[0][1]);
    fake.send(kPort, Bytes(large.begin(), large.begin() + 112));
    fake.send(kPort, Bytes(large.begin() + 112, large.end()), 250);  // the rest comes later
    fake.send(kPort, test_support::frame(1, p.channel[1][1]));
    fake.send(kPort, test_support::frame(7, p.channel[0][2]));  // any channel word but 1 means channel 0

    write(port, "hello", 5);
    for (std::int32_t channel : {0, 1, 0, 1}) pump(channel, port);
    read(0, 30);
    read(1, 25);
    for (std::int32_t channel : {0, 0, 1, 0}) pump(channel, port);
    read(0, 1000);

    expect(libraryCall([&] { return zqaVekLwSetDebugMode(0, 1); }) == 1, "debug mode on: stores 1");
    expect(libraryCall([&] { return zqaVekLwCloseHandle(0, port); }) == 1, "close in debug mode: 1");
    expect(handle == -1 || fake.device(kPort).open, "close in debug mode: the port stays open");
    expect(libraryCall([&] { return zqaVekLwSetDebugMode(0, 0); }) == 0, "debug mode off: stores 0");
    close(0, port);

    handle = libraryCall([&] { return zqaVekLwCreateFile(0, "COM5"); });
    expect(handle == -1 || handle == static_cast<std::int32_t>(kPort), "reopen: handle or -1");
    port = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(handle));
    fake.send(kPort, test_support::frame(1, p.channel[1][2]));
    // Enough pumps to take in every frame still queued, should none have been taken before.
    for (std::int32_t channel : {1, 0, 1, 0, 1, 0, 1, 0}) pump(channel, port);
    close(1, port);

    for (int channel : {0, 1}) {
      read(channel, static_cast<std::uint32_t>(getContext().receiveBuffer[channel].size()));
    }
    checkEnd(p);
  }

  // Payload bytes sent and never taken: whole payloads only, so this is 0
  // or the sizes of the payloads lost.
  std::size_t bytesLost() const {
    std::size_t lost = 0;
    Payloads p = sessionPayloads();
    for (int channel : {0, 1}) {
      for (const Bytes& payload : p.channel[channel]) lost += payload.size();
      lost -= received[channel].size();
    }
    return lost;
  }

 private:
  void expect(bool holds, const char* what) {
    if (!holds) violations.emplace_back(what);
  }

  void pump(std::int32_t channel, std::uintptr_t port) {
    std::uint32_t size = libraryCall([&] { return zqaVekLwGetReceiveSize(channel, port); });
    expect(size == getContext().bufferFor(static_cast<std::uint32_t>(channel)).size(),
           "pump: returns the size of the buffer asked about");
    expect(FakePlatform::instance().mutexDepth == 0, "pump: mutex released on return");
  }

  void read(std::int32_t channel, std::uint32_t length) {
    Bytes out(length);
    std::uint32_t taken = 0xFEED;
    std::size_t before = getContext().bufferFor(static_cast<std::uint32_t>(channel)).size();
    std::int32_t result = libraryCall([&] { return zqaVekLwReadFile(channel, 0, out.data(), length, &taken); });
    if (result == 1) {
      expect(taken == length, "read: stores the length taken");
      received[channel].insert(received[channel].end(), out.begin(), out.end());
    } else {
      expect(result == 0 && taken == 0xFEED && length > before, "read: 0 only when too few are buffered, taken untouched");
    }
  }

  void write(std::uintptr_t port, const char* bytes, std::uint32_t length) {
    std::uint32_t written = 0xFEED;
    std::int32_t result = libraryCall([&] { return zqaVekLwWriteFile(0, port, bytes, length, &written); });
    const Bytes& arrived = FakePlatform::instance().device(kPort).written;
    expect(result == 0 || result == 1, "write: the system's result");
    expect(written <= length && arrived.size() == written && std::equal(arrived.begin(), arrived.end(), bytes),
           "write: the count is what reached the device, unchanged");
  }

  void close(std::int32_t channel, std::uintptr_t port) {
    std::int32_t result = libraryCall([&] { return zqaVekLwCloseHandle(channel, port); });
    expect(result == 0 || result == 1, "close: 1 or the system's result");
    if (result == 0) closeReportedFailure = true;
  }

  void checkEnd(const Payloads& p) {
    FakePlatform& fake = FakePlatform::instance();
    expect(fake.mutexDepth == 0, "mutex: locks and unlocks balance");
    bool recorded = false;
    for (const auto& [name, handle] : getContext().ports) recorded = recorded || handle == kPort;
    bool open = fake.device(kPort).open;
    expect(!recorded || open, "port table: holds no closed handle");
    expect(!open || recorded || closeReportedFailure, "port table: no handle open and unrecorded");
    for (int channel : {0, 1}) {
      expect(getContext().receiveBuffer[channel].size() == 0, "buffers: drained at the end");
      expect(wholePayloadsInOrder(received[channel], 0, p.channel[channel], 0),
             channel == 0 ? "channel 0: only whole payloads, in order" : "channel 1: only whole payloads, in order");
    }
  }
};

// How the platform lets the pump read: a query before each read (Windows);
// counts held until read, so a payload the first count covered is read
// without asking again; or, as over termios, everything queued read ahead
// into the process's own buffer.
enum class PumpPlatform { QueryBeforeEachRead, CountsHeld, ReadsAhead };
constexpr PumpPlatform kPumpPlatforms[] = {PumpPlatform::QueryBeforeEachRead, PumpPlatform::CountsHeld,
                                           PumpPlatform::ReadsAhead};

void resetLink(PumpPlatform platform = PumpPlatform::QueryBeforeEachRead) {
  resetProcessWideLink();
  AllocationExemption bookkeeping;
  FakePlatform::instance().addDevice("COM5", kPort);
  FakePlatform::instance().countsStayQueued = platform != PumpPlatform::QueryBeforeEachRead;
  FakePlatform::instance().readsAhead = platform == PumpPlatform::ReadsAhead;
#if LANEWIRE_HOST_CAPTURE
  FakeCaptureOutput::instance().reset();
  getContext().capture.stop();
#endif
}

const char* platformName(PumpPlatform platform) {
  switch (platform) {
    case PumpPlatform::QueryBeforeEachRead: return "a query before each read";
    case PumpPlatform::CountsHeld: return "counts held until read";
    case PumpPlatform::ReadsAhead: return "reading ahead";
  }
  return "?";
}

std::string describe(const Session& session, const std::string& fault) {
  std::string text = fault + ":";
  for (const std::string& v : session.violations) text += "\n  " + v;
  return text;
}

TEST(FaultSweepTest, UndisturbedSessionDeliversEveryPayload) {
  for (PumpPlatform platform : kPumpPlatforms) {
    resetLink(platform);
    Session session;
    session.run();
    EXPECT_TRUE(session.violations.empty()) << describe(session, std::string("no fault, ") + platformName(platform));
    Payloads p = sessionPayloads();
    for (int channel : {0, 1}) {
      Bytes all;
      for (const Bytes& payload : p.channel[channel]) all.insert(all.end(), payload.begin(), payload.end());
      EXPECT_EQ(session.received[channel], all) << "channel " << channel << ", " << platformName(platform);
    }
  }
  resetLink();
}

struct FaultPlan {
  Call call;
  FaultKind kind;
  bool persistent;  // keeps failing from the Nth use on, as a port that went away

  // A system call that throws partway through a frame leaves the stream at a
  // point nobody knows (kernel32 never throws; the fake does, to prove no
  // exception escapes). Any other single fault costs one frame at most.
  bool costsOneFrameAtMost() const {
    bool throwsInsideAFrame = kind == FaultKind::Throw &&
                              (call == Call::QueuedBytes || call == Call::ReadBytes || call == Call::WaitForMoreInput);
    return !persistent && !throwsInsideAFrame;
  }
};

bool isOnePayloadSize(std::size_t lost) {
  Payloads p = sessionPayloads();
  for (const auto& channel : p.channel) {
    for (const Bytes& payload : channel) {
      if (payload.size() == lost) return true;
    }
  }
  return false;
}

// Every kind of fault that changes what the library sees. Results the library
// does not examine (line set-up, mutex waits, sleeps) are swept for throws only.
const FaultPlan kFaultPlans[] = {
    {Call::OpenPort, FaultKind::Fail, false},         {Call::OpenPort, FaultKind::Throw, false},
    {Call::EnableDtrAndRts, FaultKind::Throw, false}, {Call::QueuedBytes, FaultKind::Fail, false},
    {Call::QueuedBytes, FaultKind::Fail, true},       {Call::QueuedBytes, FaultKind::Throw, false},
    {Call::ReadBytes, FaultKind::Fail, false},        {Call::ReadBytes, FaultKind::Fail, true},
    {Call::ReadBytes, FaultKind::Short, false},       {Call::ReadBytes, FaultKind::Throw, false},
    {Call::WriteBytes, FaultKind::Fail, false},       {Call::WriteBytes, FaultKind::Short, false},
    {Call::WriteBytes, FaultKind::Throw, false},      {Call::ClosePort, FaultKind::Fail, false},
    {Call::ClosePort, FaultKind::Throw, false},       {Call::LockMutex, FaultKind::Throw, false},
    {Call::WaitForMoreInput, FaultKind::Throw, false},
};

const char* kindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::Fail: return "fails";
    case FaultKind::Short: return "delivers short";
    case FaultKind::Throw: return "throws";
  }
  return "?";
}

TEST(FaultSweepTest, EverySystemCallFailingInTurnKeepsTheInvariants) {
  std::size_t points = 0;
  for (PumpPlatform platform : kPumpPlatforms) {
    for (const FaultPlan& plan : kFaultPlans) {
      for (unsigned nth = 1;; ++nth) {
        resetLink(platform);
        FakePlatform& fake = FakePlatform::instance();
        fake.inject({plan.call, nth, plan.kind, plan.persistent ? 1000000u : 1u});
        Session session;
        session.run();
        if (fake.count(plan.call) < nth) break;  // the session makes fewer uses than that
        ++points;
        if (plan.costsOneFrameAtMost() && session.bytesLost() != 0 && !isOnePayloadSize(session.bytesLost())) {
          session.violations.push_back("lost more than the one frame the fault hit");
        }
        EXPECT_TRUE(session.violations.empty())
            << describe(session, std::string(callName(plan.call)) + " " + kindName(plan.kind) +
                                     (plan.persistent ? " from" : " at") + " use " + std::to_string(nth) + ", " +
                                     platformName(platform));
      }
    }
  }
  resetLink();
  std::printf("fault sweep: %zu system-call fault points, no violation unless reported above\n", points);
  RecordProperty("system_call_fault_points", static_cast<int>(points));
}

// `startCapture`, when given, starts the capture build's capture for each run.
void sweepAllocations(void (*startCapture)() = nullptr) {
  bool capture = startCapture != nullptr;
  for (PumpPlatform platform : {PumpPlatform::QueryBeforeEachRead, PumpPlatform::ReadsAhead}) {
    std::size_t points = 0;
    for (long nth = 0;; ++nth) {
      resetLink(platform);
      if (startCapture != nullptr) startCapture();
      Session session;
      failAllocationAfter(nth);
      session.run();
      bool reached = allocationFailed();
      stopFailingAllocations();
      if (!reached) break;  // the session makes fewer allocations than that
      ++points;
      if (session.bytesLost() != 0 && !isOnePayloadSize(session.bytesLost())) {
        session.violations.push_back("lost more than the one frame the failure hit");
      }
      EXPECT_TRUE(session.violations.empty())
          << describe(session, "allocation " + std::to_string(nth + 1) + " fails, " + platformName(platform));
    }
    std::printf("fault sweep: %zu allocation failure points%s, %s, no violation unless reported above\n", points,
                capture ? " with the capture on" : "", platformName(platform));
    if (platform == PumpPlatform::QueryBeforeEachRead) {
      ::testing::Test::RecordProperty(capture ? "allocation_failure_points_capturing" : "allocation_failure_points",
                                      static_cast<int>(points));
    }
  }
  resetLink();
}

TEST(FaultSweepTest, EveryAllocationFailingInTurnKeepsTheInvariants) { sweepAllocations(); }

#if LANEWIRE_HOST_CAPTURE

// The capture on (into the fake capture output) for the session, so its hooks
// meet every fault too.
void startSweepCapture() { getContext().capture.start("sweep.pcapng"); }

// The capture allocates for its blocks and texts: none of that failing may
// cost the link anything the same failure without a capture would not.
TEST(FaultSweepTest, EveryAllocationFailingInTurnWithTheCaptureOnKeepsTheInvariants) { sweepAllocations(startSweepCapture); }

// A capture file failing at any of its writes costs the session nothing: every
// payload arrives, and the capture stops there.
TEST(FaultSweepTest, EveryCaptureWriteFailingInTurnLeavesTheSessionWhole) {
  Payloads p = sessionPayloads();
  std::size_t points = 0;
  for (unsigned nth = 1;; ++nth) {
    resetLink();
    FakeCaptureOutput::instance().failWriteAt = nth;
    startSweepCapture();
    Session session;
    session.run();
    if (FakeCaptureOutput::instance().writes < nth) break;
    ++points;
    EXPECT_TRUE(session.violations.empty()) << describe(session, "capture write " + std::to_string(nth) + " fails");
    EXPECT_EQ(session.bytesLost(), 0u) << "capture write " << nth;
    EXPECT_FALSE(getContext().capture.on());
    EXPECT_EQ(FakeCaptureOutput::instance().writes, nth) << "no write after the one that failed";
  }
  resetLink();
  EXPECT_GT(points, 10u) << "the session's capture makes a write per event";
}

#endif

}  // namespace
}  // namespace lanewire::fake
