// Frames from the device to the host tool, through the DLL on a real port.
#include <atomic>
#include <thread>

#include "case_deadline.h"
#include "link_fixture.h"
#include "system_call_spy.h"

namespace lanewire::wine {
namespace {

class ReceiveTest : public LinkTest {
 protected:
  // The port is opened before each test body, so a spy created there does not count the calls made
  // by the open. Both ends have had their queues emptied by then.
  void SetUp() override {
    LinkTest::SetUp();
    openHost();
  }
};

TEST_F(ReceiveTest, FramesForBothChannelsLandInTheirBuffersByteExact) {
  Bytes zero = patternBytes(300, 1);
  Bytes one = patternBytes(77, 2);
  Bytes other = patternBytes(5, 3);
  Bytes stream = frame(1, one, 0xABCD);
  for (const Bytes& part : {frame(0, zero), frame(7, other), frame(0, {})}) stream.insert(stream.end(), part.begin(), part.end());
  device.send(stream);
  awaitQueued(static_cast<long>(stream.size()));

  // Each call takes the next frame, whichever channel it is for, and then reports the total of the
  // channel asked about. The second call therefore takes the 300-byte frame but reports 77, and
  // the third adds 5 bytes to reach 305.
  EXPECT_EQ(lib.getReceiveSize(0, port()), 0u);  // the first frame is channel 1's
  EXPECT_EQ(lib.getReceiveSize(1, port()), 77u);  // one frame per call
  EXPECT_EQ(lib.getReceiveSize(0, port()), 305u);  // channel word 7 counts as channel 0
  EXPECT_EQ(lib.getReceiveSize(0, port()), 305u);  // an empty payload adds nothing
  EXPECT_EQ(lib.getReceiveSize(0, port()), 305u);
  EXPECT_EQ(lib.takeAll(1), one);
  Bytes expected = zero;
  expected.insert(expected.end(), other.begin(), other.end());
  EXPECT_EQ(lib.takeAll(0), expected);
}

// Three bytes are less than the 12-byte header, so the pump leaves them queued without reading,
// yet it still takes and releases the mutex once.
TEST_F(ReceiveTest, IdlePumpMakesOneStatusQuery) {
  SystemCallSpy spy(lib.module);
  device.send({1, 2, 3});
  awaitQueued(3);
  EXPECT_EQ(lib.getReceiveSize(0, port()), 0u);
  EXPECT_EQ(spy.calls().clearCommErrors, 1u);
  EXPECT_TRUE(spy.calls().readCounts.empty());
  EXPECT_EQ(spy.calls().waits, 1);
  EXPECT_EQ(spy.calls().releases, 1);
}

// One frame, queued whole, taken in by one pump call: the named mutex waited
// on without a time-out, the queue asked, the header read, the queue asked
// again, the payload read, the mutex released; nothing else reaches the system.
TEST_F(ReceiveTest, OneFrameIsTheExactCallSequence) {
  Bytes frameBytes = frame(1, {'a', 'b', 'c'});
  device.send(frameBytes);
  awaitQueued(static_cast<long>(frameBytes.size()));
  SystemCallSpy spy(lib.module);
  EXPECT_EQ(lib.getReceiveSize(0, port()), 0u);
  EXPECT_EQ(spy.calls().sequence,
            (std::vector<std::string>{"WaitForSingleObject INFINITE", "ClearCommError", "ReadFile 12", "ClearCommError",
                                      "ReadFile 3", "ReleaseMutex"}));
  EXPECT_EQ(lib.takeAll(1), (Bytes{'a', 'b', 'c'}));
}

TEST_F(ReceiveTest, BufferReadIsAllOrNothing) {
  device.send(frame(1, {'a', 'b', 'c'}));
  ASSERT_EQ(pumpUntil(1, port(), 3), 3u);
  char out[8] = {};
  // The odd starting value shows that a refused read leaves the count untouched. Asking for 4 of 3
  // bytes, or passing no count, must also consume nothing, since the final read still finds "abc".
  std::uint32_t taken = 77;
  EXPECT_EQ(lib.readFile(1, 0, out, 4, &taken), 0);
  EXPECT_EQ(taken, 77u);
  EXPECT_EQ(lib.readFile(1, 0, out, 0, &taken), 1);
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(lib.readFile(1, 0, out, 2, nullptr), 0);
  EXPECT_EQ(lib.readFile(1, 0, out, 3, &taken), 1);
  EXPECT_EQ(std::string(out, 3), "abc");
  EXPECT_EQ(lib.getReceiveSize(1, port()), 0u);
}

TEST_F(ReceiveTest, FrameSplitAcrossWritesWithGapsIsTakenWhole) {
  boundThisCase(20000);  // the pump is given 10 s
  Bytes payload = patternBytes(900, 4);
  Bytes whole = frame(0, payload);
  std::thread sender([&] {
    // The 912 bytes go out as 300, 300, 300 and 12, a quarter of a second apart. The first piece
    // holds the header and 288 payload bytes, so the pump has to wait for the rest.
    for (std::size_t offset = 0; offset < whole.size(); offset += 300) {
      device.send(Bytes(whole.begin() + static_cast<std::ptrdiff_t>(offset),
                        whole.begin() + static_cast<std::ptrdiff_t>(std::min(offset + 300, whole.size()))));
      Sleep(250);
    }
  });
  std::uint32_t size = pumpUntil(0, port(), 900, 10000);
  sender.join();
  EXPECT_EQ(size, 900u);
  EXPECT_EQ(lib.takeAll(0), payload);
}

TEST_F(ReceiveTest, PayloadLargerThanTheDriverQueueArrivesWhole) {
  boundThisCase(30000);  // the pump is given 20 s
  Bytes payload = patternBytes(64 * 1024, 5);
  // Sending from a second thread lets the pump drain the queue while later bytes are still being
  // written.
  std::thread sender([&] { device.send(frame(1, payload)); });
  std::uint32_t size = pumpUntil(1, port(), static_cast<std::uint32_t>(payload.size()), 20000);
  sender.join();
  EXPECT_EQ(size, payload.size());
  EXPECT_EQ(lib.takeAll(1), payload);
}

TEST_F(ReceiveTest, PayloadThatNeverArrivesIsAbandonedAfter301Sleeps) {
  SystemCallSpy spy(lib.module);
  spy.calls().skipSleeps = true;  // counted, not waited: the real-time bound has a slow test of its own
  device.send(frameHeader(0, 50));
  device.send(Bytes(20, 0xEE));
  // The 12-byte header and 20 of the 50 promised payload bytes are in the queue before the pump
  // starts.
  awaitQueued(32);
  EXPECT_EQ(lib.getReceiveSize(0, port()), 0u);
  // 301 sleeps of 100 ms come to 30.1 seconds, which is why they are skipped here. The single
  // release below shows that giving up also lets go of the mutex.
  EXPECT_EQ(spy.calls().sleeps, std::vector<DWORD>(301, 100));
  EXPECT_EQ(spy.calls().releases, 1);
  EXPECT_EQ(lib.getReceiveSize(1, port()), 0u);
}

TEST_F(ReceiveTest, BuffersSurviveClosingAndReopeningThePort) {
  device.send(frame(1, {'k', 'e', 'e', 'p'}));
  ASSERT_EQ(pumpUntil(1, port(), 4), 4u);
  ASSERT_NE(lib.closeHandle(0, port()), 0);
  host = lib.createFile(0, hostPortName().c_str());
  ASSERT_NE(host, -1);
  // Nothing is sent after the reopen, so these bytes can only come from the library's own buffer.
  EXPECT_EQ(lib.takeAll(1), (Bytes{'k', 'e', 'e', 'p'}));
}

TEST_F(ReceiveTest, PumpWaitsForAnotherHolderOfTheNamedMutex) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "VEK_DEVICE_LANEWIRE");
  ASSERT_NE(mutex, nullptr);
  device.send(frame(0, {'m'}));
  // The whole frame, 12 header bytes and one of payload, is queued first, so that only the mutex
  // can hold the pump back.
  awaitQueued(13);
  ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  std::atomic<std::uint32_t> size = 99;
  // The pump needs a thread of its own: a Win32 mutex lets its owning thread in again, so a call
  // from this thread would not wait. The 99 stays in size until the pump returns.
  std::thread pump([&] { size = lib.getReceiveSize(0, port()); });
  Sleep(300);
  EXPECT_EQ(size, 99u) << "the pump ran while another thread held the mutex";
  // The owning thread must release the mutex before the join, or the pump would still be waiting
  // for it.
  ReleaseMutex(mutex);
  pump.join();
  EXPECT_EQ(size, 1u);
  CloseHandle(mutex);
}

}  // namespace
}  // namespace lanewire::wine
