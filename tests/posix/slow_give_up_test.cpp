// The payload give-up in real time: about 30 seconds, so these run on their own.
#include "test_bench.h"

namespace lanewire::posix {
namespace {

class SlowGiveUpTest : public LinkTest {
 protected:
  SlowGiveUpTest() : LinkTest(std::chrono::seconds(45)) {}
};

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

// A device that hangs up mid-payload makes every later poll() return at once;
// the frame is still abandoned after about 30 s of waiting, not sooner and
// not never. The pump runs in a child so that this test can bound it.
TEST_F(SlowGiveUpTest, DeviceThatHangsUpMidPayloadEndsThePumpAfterAbout30Seconds) {
  ChildPump pump(pty, 1);
  ASSERT_TRUE(hangUpMidPayload(pty, pump));
  auto result = pump.await(40000);
  ASSERT_TRUE(result.has_value()) << "the pump had not returned after 40 s";
  EXPECT_EQ(result->size, 0u);
  EXPECT_GE(result->elapsedMs, 30000);
  EXPECT_LE(result->elapsedMs, 33000);
}

}  // namespace
}  // namespace lanewire::posix
