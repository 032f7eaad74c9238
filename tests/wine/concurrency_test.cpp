// Pumps of several threads and processes at once, sharing the named mutex.
// The peer process uses its own pair of ports (LANEWIRE_PEER_PORTS,
// "COM7,COM8" unless set).
#include <algorithm>
#include <atomic>
#include <thread>

#include "case_deadline.h"
#include "link_fixture.h"
#include "peer_process.h"

namespace lanewire::wine {
namespace {

class ConcurrencyTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    openHost();
  }
  PortPair peerPorts = portPair("LANEWIRE_PEER_PORTS", "COM7,COM8");
};

TEST_F(ConcurrencyTest, TwoThreadsPumpingOnePortTearNoFrame) {
  boundThisCase(30000);  // the pumps are given 20 s
  Bytes stream, expected[2];
  for (std::uint32_t i = 0; i < 80; ++i) {
    std::uint32_t channel = i % 3 == 0 ? 1 : 0;
    Bytes payload = patternBytes((i * 131) % 1200, i + 1);  // the first is empty
    expected[channel].insert(expected[channel].end(), payload.begin(), payload.end());
    Bytes f = frame(channel, payload, i);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  std::thread sender([&] { device.send(stream); });

  std::atomic<bool> done = false;
  std::atomic<int> oddSizes = 0;
  auto pumper = [&](std::int32_t firstChannel) {
    std::uint32_t last[2] = {0, 0};
    DWORD start = GetTickCount();
    for (std::int32_t n = firstChannel; !done && GetTickCount() - start < 20000; ++n) {
      std::int32_t channel = n % 2;
      std::uint32_t size = lib.getReceiveSize(channel, port());
      // Nothing is read meanwhile, so a channel's size only grows, up to what was sent.
      if (size < last[channel] || size > expected[channel].size()) ++oddSizes;
      last[channel] = size;
      if (last[0] == expected[0].size() && last[1] == expected[1].size()) done = true;
    }
  };
  std::thread first(pumper, 0), second(pumper, 1);
  first.join();
  second.join();
  sender.join();

  EXPECT_TRUE(done) << "the frames did not all arrive";
  EXPECT_EQ(oddSizes, 0);
  for (std::int32_t channel : {0, 1}) {
    Bytes taken = lib.takeAll(channel);
    auto mismatch = std::mismatch(taken.begin(), taken.end(), expected[channel].begin(), expected[channel].end());
    EXPECT_TRUE(taken == expected[channel]) << "channel " << channel << ": " << taken.size() << " bytes of "
                                            << expected[channel].size() << ", first difference at byte "
                                            << (mismatch.first - taken.begin());
  }
}

TEST_F(ConcurrencyTest, PumpOfAnotherProcessWaitsWhileThisOneAwaitsAPayload) {
  boundThisCase(25000);  // the peer is given 10 s to start and 5 s to end
  PumpMutex mutex;
  device.send(frameHeader(1, 8));
  device.send({1, 2, 3});
  awaitQueued(15);
  std::atomic<std::uint32_t> size = 99;
  std::thread pump([&] { size = lib.getReceiveSize(1, port()); });
  ASSERT_TRUE(mutex.heldElsewhereWithin(2000));

  PeerProcess peer("pump", peerPorts.host, peerPorts.device);
  ASSERT_TRUE(peer.started());
  ASSERT_TRUE(peer.readyWithin(10000)) << "exit code " << peer.exitCodeWithin(0);
  Sleep(400);
  EXPECT_TRUE(peer.running()) << "the peer's pump did not wait for the mutex";
  EXPECT_EQ(size, 99u);

  device.send({4, 5, 6, 7, 8});  // the payload completes and the mutex is released
  pump.join();
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(peer.exitCodeWithin(5000), 4) << "the peer's pump did not take in its frame";
}

TEST_F(ConcurrencyTest, ProcessKilledWhileHoldingTheMutexBlocksNoOneForEver) {
  boundThisCase(25000);  // the peer is given 10 s to start and 5 s to take the mutex
  PumpMutex mutex;
  {
    PeerProcess peer("hold", peerPorts.host, peerPorts.device);
    ASSERT_TRUE(peer.started());
    ASSERT_TRUE(peer.readyWithin(10000)) << "exit code " << peer.exitCodeWithin(0);
    ASSERT_TRUE(mutex.heldElsewhereWithin(5000));
    peer.kill();
  }
  device.send(frame(1, {'a', 'f', 't', 'e', 'r'}));
  awaitQueued(17);
  DWORD start = GetTickCount();
  EXPECT_EQ(lib.getReceiveSize(1, port()), 5u);  // this pump is handed the abandoned mutex
  EXPECT_LT(GetTickCount() - start, 2000u);
  EXPECT_EQ(WaitForSingleObject(mutex.handle(), 0), static_cast<DWORD>(WAIT_OBJECT_0))
      << "the pump left the mutex owned or abandoned";
  ReleaseMutex(mutex.handle());
}

}  // namespace
}  // namespace lanewire::wine
