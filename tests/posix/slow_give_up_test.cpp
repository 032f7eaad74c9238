// The payload give-up in real time: about 30 seconds, so it runs on its own.
#include "test_bench.h"

namespace lanewire::posix {
namespace {

class SlowGiveUpTest : public LinkTest {};

TEST_F(SlowGiveUpTest, PayloadThatStopsArrivingEndsThePumpAfterAbout30Seconds) {
  openHost();
  pty.send(frameHeader(1, 100));
  pty.send(Bytes(40, 0x5A));
  ASSERT_TRUE(awaitHostQueueAtLeast(pty, 52));
  auto start = Clock::now();
  EXPECT_EQ(lib.getReceiveSize(1, port()), 0u);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_GE(elapsed, 30000);
  EXPECT_LE(elapsed, 33000);
  // The link goes on with the next frame.
  pty.send(frame(1, {'n', 'e', 'x', 't'}));
  EXPECT_EQ(pumpUntil(1, port(), 4), 4u);
  EXPECT_EQ(lib.takeAll(1), (Bytes{'n', 'e', 'x', 't'}));
}

}  // namespace
}  // namespace lanewire::posix
