// The pump reading ahead, as over termios: everything the driver holds is
// read at once and later frames are served from the process's own buffer,
// while what the host sees stays as without it: at most one frame per pump,
// nothing while fewer than a header's bytes are there, a give-up drops the
// same bytes, and a frame of the other channel waits for the next pump.
#include <gtest/gtest.h>

#include "failing_allocation.h"
#include "link_fixture.h"
#include "open_ports.h"
#include "receive.h"

namespace lanewire::fake {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class ReadAheadTest : public FakeLinkTest {
 protected:
  explicit ReadAheadTest(bool readsAhead = true) {
    fake.countsStayQueued = true;
    fake.readsAhead = readsAhead;
    fake.wakeOnArrival = true;
    openPortByName(context, "COM5");
    fake.clearLog();
  }
  std::uint32_t pump(std::int32_t channel) { return pumpReceive(context, channel, kDeviceHandle); }
  std::size_t systemCalls() const { return fake.count(Call::QueuedBytes) + fake.count(Call::ReadBytes); }
};

TEST_F(ReadAheadTest, BurstOfSmallFramesIsReadOnceAndTakenAFrameAPump) {
  Bytes burst;
  for (std::uint32_t i = 0; i < 100; ++i) {
    Bytes one = frame(i % 2, patternBytes(16, i));
    burst.insert(burst.end(), one.begin(), one.end());
  }
  fake.send(kDeviceHandle, burst);
  for (std::uint32_t i = 0; i < 100; ++i) {
    std::int32_t channel = static_cast<std::int32_t>(i % 2);
    ASSERT_EQ(pump(channel), 16u) << "frame " << i;
    EXPECT_EQ(takeAll(channel), patternBytes(16, i));
    EXPECT_EQ(takeAll(1 - channel), Bytes{}) << "frame " << i << ": one frame per pump";
  }
  EXPECT_EQ(device.queued(), 0u);
  EXPECT_EQ(systemCalls(), 2u) << "one query and one read for the whole burst";
  EXPECT_EQ(pump(0), 0u);
  EXPECT_EQ(systemCalls(), 3u) << "an idle pump asks the driver once";
}

// However the stream is cut between a pair of pumps (never between a header
// and its payload, for which a pump waits), no pump takes a frame before its
// last byte came, and the pair after that takes it whole.
struct SplitCase {
  const char* name;
  std::vector<std::size_t> pieces;  // bytes of the stream arriving before each pump
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class ReadAheadSplitTest : public ReadAheadTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(ReadAheadSplitTest, FrameIsTakenByThePumpAfterItsLastByte) {
  Bytes first = frame(1, patternBytes(20, 1));
  Bytes second = frame(0, patternBytes(9, 2));
  Bytes stream = joined({first, second});
  std::size_t sent = 0;
  std::size_t taken[2] = {0, 0};
  for (std::size_t piece : GetParam().pieces) {
    fake.send(kDeviceHandle, Bytes(stream.begin() + static_cast<std::ptrdiff_t>(sent),
                                   stream.begin() + static_cast<std::ptrdiff_t>(sent + piece)));
    sent += piece;
    bool firstWhole = sent >= first.size(), secondWhole = sent >= stream.size();
    pump(1);
    taken[1] += takeAll(1).size();
    EXPECT_EQ(taken[1], firstWhole ? 20u : 0u) << "after " << sent << " bytes";
    pump(0);
    taken[0] += takeAll(0).size();
    EXPECT_EQ(taken[0], secondWhole ? 9u : 0u) << "after " << sent << " bytes";
    EXPECT_EQ(device.queued(), 0u) << "what came is read ahead, so a host's poll() sleeps";
  }
  EXPECT_EQ(fake.count(Call::WaitForMoreInput), 0u) << "no pump waited: each had a whole frame or no header";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadAheadSplitTest,
    ::testing::Values(SplitCase{"AllAtOnce", {53}},
                      SplitCase{"HeaderSplitAcrossPumps", {5, 6, 21, 21}},
                      SplitCase{"ByteByByteHeaders", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 21, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 10}},
                      SplitCase{"FirstFrameAndAllButOneOfTheSecondsHeader", {43, 10}},
                      SplitCase{"FirstFrameAndPartOfTheSecondsHeader", {35, 18}}),
    [](const auto& info) { return std::string(info.param.name); });

// A pump that finds a header and part of its payload waits for the rest; the
// bytes read ahead behind the payload stay for the next pump.
TEST_F(ReadAheadTest, PayloadStillArrivingIsWaitedForAndTheNextFrameKept) {
  Bytes first = frame(0, patternBytes(300, 3));
  Bytes second = frame(1, {7, 8});
  fake.send(kDeviceHandle, Bytes(first.begin(), first.begin() + 100));
  fake.send(kDeviceHandle, joined({Bytes(first.begin() + 100, first.end()), second}), 30);
  EXPECT_EQ(pump(0), 300u);
  EXPECT_EQ(fake.nowMs(), 30u);
  EXPECT_EQ(takeAll(0), patternBytes(300, 3));
  EXPECT_EQ(takeAll(1), Bytes{});
  EXPECT_EQ(device.queued(), 0u);
  std::size_t calls = systemCalls();
  EXPECT_EQ(pump(0), 0u) << "the next pump takes the frame read ahead, for channel 1";
  EXPECT_EQ(systemCalls(), calls);
  EXPECT_EQ(takeAll(1), (Bytes{7, 8}));
}

TEST_F(ReadAheadTest, PayloadLargerThanTheReadAheadBufferArrivesWholeAndTheNextFrameAligned) {
  Bytes large = patternBytes(3 * ReadAheadBuffer::kCapacity + 5, 4);
  device.driverCapacity = 4095;
  fake.send(kDeviceHandle, frame(1, large));
  fake.send(kDeviceHandle, frame(1, {1, 2, 3}));
  EXPECT_EQ(pump(1), large.size());
  EXPECT_EQ(takeAll(1), large);
  EXPECT_EQ(pump(1), 3u);
}

// Give-up: the header and the payload bytes that came are dropped, as without
// reading ahead; bytes that come later stay queued and are read as a header.
TEST_F(ReadAheadTest, GiveUpDropsWhatCameOfTheFrameAndLeavesLaterBytesQueued) {
  context.receiveBuffer[0].append("keep", 4);
  fake.send(kDeviceHandle, frameHeader(0, 100));
  fake.send(kDeviceHandle, Bytes(60, 0x11));
  Bytes late = frame(1, {5, 6});
  fake.send(kDeviceHandle, late, 30200);  // after the give-up
  EXPECT_EQ(pump(0), 4u);
  EXPECT_EQ(fake.nowMs(), 30100u);
  EXPECT_EQ(context.receiveBuffer[0].staged(), 0u);
  EXPECT_EQ(context.readAhead.at(kDeviceHandle).size(), 0u);
  fake.advance(200);
  EXPECT_EQ(pump(1), 2u);
  EXPECT_EQ(takeAll(1), (Bytes{5, 6}));
}

// Closing forgets what was read ahead: the next port given the same number
// must not receive the old port's bytes. A close the debug mode refuses keeps them.
TEST_F(ReadAheadTest, CloseDropsTheBytesReadAheadAndARefusedCloseKeepsThem) {
  fake.send(kDeviceHandle, joined({frame(0, {1}), frame(0, {2}), frame(0, {3})}));
  ASSERT_EQ(pump(0), 1u);
  context.debugMode = 1;
  ASSERT_EQ(closeRecordedPort(context, 0, kDeviceHandle), 1);
  EXPECT_EQ(pump(0), 2u);
  context.debugMode = 0;
  ASSERT_EQ(closeRecordedPort(context, 0, kDeviceHandle), 1);
  EXPECT_TRUE(context.readAhead.empty());
  ASSERT_NE(openPortByName(context, "COM5"), -1);
  fake.send(kDeviceHandle, frame(0, {9}));
  EXPECT_EQ(pump(0), 3u);
  EXPECT_EQ(takeAll(0), (Bytes{1, 2, 9}));
}

TEST_F(ReadAheadTest, EachPortKeepsItsOwnBytes) {
  constexpr Handle kOther = 0x7000;
  fake.addDevice("COM7", kOther);
  openPortByName(context, "COM7");
  fake.send(kDeviceHandle, joined({frame(0, {1}), frame(0, {2})}));
  fake.send(kOther, joined({frame(0, {0xA}), frame(0, {0xB})}));
  std::vector<std::uint32_t> sizes;
  for (Handle port : {kDeviceHandle, kOther, kDeviceHandle, kOther}) {
    sizes.push_back(pumpReceive(context, 0, port));
  }
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(takeAll(0), (Bytes{1, 0xA, 2, 0xB}));
}

// A pump of a handle that holds nothing makes no buffer for it: a host
// pumping stale or bogus handles costs no memory.
TEST_F(ReadAheadTest, HandleWithNothingQueuedGetsNoBuffer) {
  pumpReceive(context, 0, 0xBAD);
  pump(0);
  EXPECT_TRUE(context.readAhead.empty());
}

// With no memory for a read-ahead buffer (its entry, or its bytes) the pump
// reads the frame directly, and the next pump reads ahead again.
TEST_F(ReadAheadTest, NoMemoryForTheBufferFallsBackToReadingDirectly) {
  for (long failing : {0, 1}) {
    context.readAhead.clear();
    fake.send(kDeviceHandle, joined({frame(1, {1, 2}), frame(0, {3}), frame(0, {4})}));
    std::uint32_t size = 0;
    EXPECT_FALSE(throwsBadAllocWhenAllocationFails(failing, [&] { size = pump(1); }));
    EXPECT_TRUE(allocationFailed()) << failing;
    EXPECT_EQ(size, 2u) << failing;
    EXPECT_TRUE(context.readAhead.empty()) << failing;
    EXPECT_EQ(pump(0), 1u) << failing;
    EXPECT_EQ(context.readAhead.at(kDeviceHandle).size(), 13u) << failing;  // the last frame
    EXPECT_EQ(pump(0), 2u) << failing;
    EXPECT_EQ(takeAll(1), (Bytes{1, 2})) << failing;
    EXPECT_EQ(takeAll(0), (Bytes{3, 4})) << failing;
  }
}

// The same script of arrivals, faults and pumps gives the same results with
// and without reading ahead.
struct SameResultCase {
  const char* name;
  std::vector<std::pair<Bytes, std::uint64_t>> sends;  // bytes and when, from the start
  std::vector<Fault> faults;
  std::vector<std::int32_t> pumps;
  std::uint64_t stepMs = 0;  // the host's own time before each pump
};

void PrintTo(const SameResultCase& c, std::ostream* os) { *os << c.name; }

struct Observed {
  std::vector<std::uint32_t> sizes;
  Bytes received[2];
  std::uint64_t endMs;
  bool operator==(const Observed&) const = default;
};

class ReadAheadSameResultTest : public ::testing::TestWithParam<SameResultCase> {
 protected:
  static Observed run(bool readsAhead) {
    struct Scene : ReadAheadTest {
      explicit Scene(bool on) : ReadAheadTest(on) {}
      void TestBody() override {}
      using ReadAheadTest::fake, ReadAheadTest::pump, ReadAheadTest::takeAll;
    } scene(readsAhead);
    const SameResultCase& c = GetParam();
    for (const auto& [bytes, atMs] : c.sends) scene.fake.send(kDeviceHandle, bytes, atMs);
    for (const Fault& fault : c.faults) scene.fake.inject(fault);
    Observed seen;
    for (std::int32_t channel : c.pumps) {
      scene.fake.advance(c.stepMs);
      seen.sizes.push_back(scene.pump(channel));
      for (int ch : {0, 1}) {
        Bytes got = scene.takeAll(ch);
        seen.received[ch].insert(seen.received[ch].end(), got.begin(), got.end());
      }
    }
    seen.endMs = scene.fake.nowMs();
    return seen;
  }
};

TEST_P(ReadAheadSameResultTest, HostSeesWhatItWouldWithoutReadingAhead) {
  Observed direct = run(false), ahead = run(true);
  EXPECT_EQ(ahead.sizes, direct.sizes);
  EXPECT_EQ(ahead.received[0], direct.received[0]);
  EXPECT_EQ(ahead.received[1], direct.received[1]);
  EXPECT_EQ(ahead.endMs, direct.endMs);
}

const Bytes kSmall0 = frame(0, {1, 2, 3}), kSmall1 = frame(1, {4, 5}), kEmpty = frame(0, {}),
            kOdd = frame(7, {6}), kLong = frame(1, patternBytes(500, 9));

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadAheadSameResultTest,
    ::testing::Values(
        SameResultCase{"OtherChannelsFrameWaitsForTheNextPump",
                       {{joined({kSmall1, kSmall0, kSmall1}), 0}}, {}, {0, 0, 1, 1, 0}},
        SameResultCase{"EmptyPayloadAndChannelWordSeven", {{joined({kEmpty, kOdd, kEmpty, kSmall0}), 0}}, {}, {0, 0, 0, 0, 0}},
        SameResultCase{"StrayBytesThenAFrame", {{Bytes(5, 0xEE), 0}, {Bytes(7, 0), 50}, {kSmall0, 120}}, {}, {0, 1, 0, 1}, 60},
        SameResultCase{"PayloadInPiecesWithTheNextFrameBehind",
                       {{Bytes(kLong.begin(), kLong.begin() + 200), 0}, {Bytes(kLong.begin() + 200, kLong.end()), 250}, {kSmall0, 250}},
                       {}, {1, 0, 0}},
        SameResultCase{"GiveUpThenBytesReadAsAHeader",
                       {{frameHeader(0, 50), 0}, {Bytes(20, 0x11), 0}, {kSmall1, 31000}}, {}, {0, 1, 1}, 500},
        SameResultCase{"FailingQueryTakesNothing", {{joined({kSmall0, kSmall1}), 0}}, {{Call::QueuedBytes, 1}}, {0, 1, 1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lanewire::fake
