// How the pump waits for the rest of a frame, through liblanewire.so on pty
// pairs: each wait lasts its 100 ms interval unless bytes come, a payload may
// come in any number of bursts, and a device that hangs up is waited for.
#include <sys/ioctl.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "ioctl_spy.h"
#include "test_bench.h"

namespace lanewire::posix {
namespace {

long millisecondsBetween(Clock::time_point from, Clock::time_point to) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

class ReceiveTimingTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    openHost();
  }
};

// The polls of a pump waiting for a payload's rest find nothing queued; the
// waits between them are the 100 ms interval, not shorter and not none.
TEST_F(ReceiveTimingTest, WaitWithNoInputLastsTheInterval) {
  Bytes payload = patternBytes(600, 4);
  Bytes whole = frame(0, payload);
  auto split = whole.begin() + 112;
  pty.send(Bytes(whole.begin(), split));
  ASSERT_TRUE(awaitHostQueueAtLeast(pty, 112));
  IoctlSpy spy;
  auto pump = std::async(std::launch::async, [&] { return lib.getReceiveSize(0, port()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  auto sent = Clock::now();
  pty.send(Bytes(split, whole.end()));
  EXPECT_EQ(pump.get(), payload.size());
  EXPECT_EQ(lib.takeAll(0), payload);

  std::vector<Clock::time_point> emptyPolls;
  for (const IoctlCall& call : spy.callsOn(host, FIONREAD)) {
    if (call.argument == 0 && call.at < sent) emptyPolls.push_back(call.at);
  }
  ASSERT_GE(emptyPolls.size(), 3u) << "the pump did not poll while it waited";
  EXPECT_LE(emptyPolls.size(), 6u) << "more polls than 100 ms waits fit into 450 ms";
  for (std::size_t i = 1; i < emptyPolls.size(); ++i) {
    long gap = millisecondsBetween(emptyPolls[i - 1], emptyPolls[i]);
    EXPECT_GE(gap, 95) << "wait " << i << " ended early with nothing to read";
    EXPECT_LE(gap, 250) << "wait " << i;
  }
}

struct BurstCase {
  const char* name;
  std::size_t payloadSize;
  std::size_t bytesPerWrite;
  int pauseUs;  // between writes
};

class PayloadInBurstsTest : public ReceiveTimingTest, public ::testing::WithParamInterface<BurstCase> {};

// Each burst ends one of the pump's waits early, so these payloads take
// hundreds (the trickle) or thousands (4 MiB in 256-byte writes, as a USB
// adapter delivers them) of waits; what counts is the time waited, well under
// 30 s. The frame after them must start where they end.
TEST_P(PayloadInBurstsTest, PayloadArrivesWholeAndTheNextFrameStaysAligned) {
  const BurstCase& c = GetParam();
  Bytes payload = patternBytes(c.payloadSize, 8);
  Bytes next = {'n', 'e', 'x', 't'};
  std::thread device([&] {
    pty.send(frameHeader(1, static_cast<std::uint32_t>(payload.size())));
    for (std::size_t at = 0; at < payload.size(); at += c.bytesPerWrite) {
      auto from = payload.begin() + static_cast<std::ptrdiff_t>(at);
      pty.send(Bytes(from, from + static_cast<std::ptrdiff_t>(std::min(c.bytesPerWrite, payload.size() - at))));
      if (c.pauseUs != 0) std::this_thread::sleep_for(std::chrono::microseconds(c.pauseUs));
    }
    pty.send(frame(1, next));
  });
  auto total = static_cast<std::uint32_t>(payload.size() + next.size());
  EXPECT_EQ(pumpUntil(1, port(), total, 10000), total);
  device.join();
  Bytes expected = payload;
  expected.insert(expected.end(), next.begin(), next.end());
  Bytes arrived = lib.takeAll(1);
  EXPECT_TRUE(arrived == expected) << arrived.size() << " bytes, " << expected.size() << " expected";
}

INSTANTIATE_TEST_SUITE_P(Cases, PayloadInBurstsTest,
                         ::testing::Values(BurstCase{.name = "TrickledAByteAMillisecond", .payloadSize = 400,
                                                     .bytesPerWrite = 1, .pauseUs = 1000},
                                           BurstCase{.name = "FourMiBAtFullSpeedInSmallWrites", .payloadSize = 4u << 20,
                                                     .bytesPerWrite = 256, .pauseUs = 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// After a hang-up every poll() returns at once. The pump must still wait out
// its intervals: neither give up after 301 quick polls (0.3 s) nor spin.
// The pump runs in a child, which is killed once this has been seen; the
// whole give-up is waited for in SlowGiveUpTest.
TEST(HangUpTest, PumpWaitsOutItsIntervalsAfterTheDeviceHangsUp) {
  Watchdog watchdog(std::chrono::seconds(10));
  PtyPair pty;
  ChildPump pump(pty, 1);
  ASSERT_TRUE(hangUpMidPayload(pty, pump));
  auto early = pump.await(1500);
  EXPECT_FALSE(early.has_value()) << "the pump gave up after " << early->elapsedMs << " ms";
  EXPECT_LT(pump.kill(), 300) << "ms of CPU time in 1.5 s of waiting: the pump spun";
}

}  // namespace
}  // namespace lanewire::posix
