/*
 * Checks how one pump call moves at most one frame from the port into a channel's buffer, and how
 * reads then take bytes out of that buffer without touching the port. A pump locks the named
 * mutex, asks how many bytes are queued, reads a 12-byte header, polls and waits for the payload,
 * and unlocks; the header chooses the buffer that grows and the caller's channel chooses the size
 * returned. The fake's clock advances by the waits made, so the time limits are checked to the
 * millisecond without real delay. Payload bytes are staged until the frame is complete, and an
 * abandoned frame must leave nothing staged.
 */
#include "failing_allocation.h"
#include "link_fixture.h"
#include "open_ports.h"
#include "receive.h"

namespace lanewire::fake {
namespace {

using Bytes = std::vector<std::uint8_t>;

class ReceiveTest : public FakeLinkTest {
 protected:
  // The port is opened before each test and the log cleared afterwards, so call counts and log
  // positions in the tests start with the pump's own calls.
  ReceiveTest() {
    openPortByName(context, "COM5");
    fake.clearLog();
  }
  std::uint32_t pump(std::int32_t channel = 0) { return pumpReceive(context, channel, kDeviceHandle); }
  std::size_t buffered(int channel) { return context.receiveBuffer[channel].size(); }
  // Depth 0 alone would miss a pump that never locked in a balanced way, so the number of locks is
  // compared with the number of unlocks too.
  void expectMutexReleasedEveryTime() {
    EXPECT_EQ(fake.mutexDepth, 0);
    EXPECT_EQ(fake.count(Call::LockMutex), fake.count(Call::UnlockMutex));
  }
};

TEST_F(ReceiveTest, FewerThanAHeaderQueuedMakesOneStatusQueryOnly) {
  context.receiveBuffer[0].append("abc", 3);
  // 11 bytes is one short of a header. The pump must leave them queued, since a header taken in
  // part would have to be waited for; the 3 returned is just what the buffer already held.
  fake.send(kDeviceHandle, Bytes(11, 0x55));
  EXPECT_EQ(pump(0), 3u);
  ASSERT_EQ(fake.log().size(), 3u);
  EXPECT_EQ(fake.log()[0].call, Call::LockMutex);
  EXPECT_EQ(fake.log()[1].call, Call::QueuedBytes);
  EXPECT_EQ(fake.log()[2].call, Call::UnlockMutex);
  EXPECT_EQ(fake.log()[0].handle, fake.mutexHandle);
  EXPECT_EQ(device.queued(), 11u);
}

TEST_F(ReceiveTest, FailingStatusQueryReadsNothing) {
  fake.send(kDeviceHandle, frame(0, {1, 2, 3}));
  fake.inject({Call::QueuedBytes, 1});
  EXPECT_EQ(pump(), 0u);
  EXPECT_EQ(fake.count(Call::ReadBytes), 0u);
  EXPECT_EQ(pump(), 3u);  // the frame waited in the driver
  expectMutexReleasedEveryTime();
}

TEST_F(ReceiveTest, HandleNotInTheTableIsUsedAllTheSame) {
  // The device is marked open directly, bypassing the table, so the pump has only the raw handle
  // to go by.
  fake.addDevice("COM7", 0x7000).open = true;
  fake.send(0x7000, frame(1, {9}));
  EXPECT_EQ(pumpReceive(context, 1, 0x7000), 1u);
  // The 1 is the byte left in the buffer by the pump before. A failed query does not turn the
  // result into an error; the caller still gets the buffered size.
  EXPECT_EQ(pumpReceive(context, 1, 0xBAD), 1u);  // status query fails: nothing read
}

struct RoutingCase {
  const char* name;
  std::uint32_t headerChannel;
  std::int32_t askedChannel;
  int destination;
  // Chooses the size expected back: the 4 bytes of the new frame when the asked channel is its
  // destination, else the 2 bytes put in the other buffer beforehand.
  bool askedIsDestination;
};

class ReceiveRoutingTest : public ReceiveTest, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(ReceiveRoutingTest, HeaderPicksTheBufferAndTheCallerPicksTheSize) {
  const RoutingCase& c = GetParam();
  // Filling the other buffer with 2 bytes makes the two sizes differ, so a pump that returned the
  // size of the wrong buffer is caught.
  context.receiveBuffer[1 - c.destination].append("xy", 2);
  fake.send(kDeviceHandle, frame(c.headerChannel, {7, 8, 9, 10}, 0xDEADBEEF));
  std::uint32_t size = pump(c.askedChannel);
  EXPECT_EQ(size, c.askedIsDestination ? 4u : 2u);
  EXPECT_EQ(takeAll(c.destination), (Bytes{7, 8, 9, 10}));
}

// Only a header word of exactly 1 selects buffer 1. The word 0x00010001 would look like 1 if cut
// to 16 bits and 0x01000001 if cut to 8, yet both go to buffer 0. The asked channel follows the
// same rule, so 5 and -1 mean 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveRoutingTest,
    ::testing::Values(
        RoutingCase{.name = "Channel0AskedFor0", .headerChannel = 0, .askedChannel = 0, .destination = 0, .askedIsDestination = true},
        RoutingCase{.name = "Channel1AskedFor1", .headerChannel = 1, .askedChannel = 1, .destination = 1, .askedIsDestination = true},
        RoutingCase{.name = "Channel1AskedFor0", .headerChannel = 1, .askedChannel = 0, .destination = 1, .askedIsDestination = false},
        RoutingCase{.name = "Channel0AskedFor1", .headerChannel = 0, .askedChannel = 1, .destination = 0, .askedIsDestination = false},
        RoutingCase{.name = "HeaderWord2IsChannel0", .headerChannel = 2, .askedChannel = 0, .destination = 0, .askedIsDestination = true},
        RoutingCase{.name = "HeaderWordAllOnesIsChannel0AndAsked5Is0", .headerChannel = 0xFFFFFFFF, .askedChannel = 5, .destination = 0, .askedIsDestination = true},
        RoutingCase{.name = "Asked5IsChannel0", .headerChannel = 1, .askedChannel = 5, .destination = 1, .askedIsDestination = false},
        RoutingCase{.name = "AskedMinus1IsChannel0", .headerChannel = 1, .askedChannel = -1, .destination = 1, .askedIsDestination = false},
        RoutingCase{.name = "OnlyTheWholeWord1IsChannel1NotALowHalf", .headerChannel = 0x00010001, .askedChannel = 0, .destination = 0, .askedIsDestination = true},
        RoutingCase{.name = "OnlyTheWholeWord1IsChannel1NotALowByte", .headerChannel = 0x01000001, .askedChannel = 1, .destination = 0, .askedIsDestination = false}),
    [](const auto& info) { return std::string(info.param.name); });

// The length's top byte counts: a frame announced as 16 MiB and 2 bytes, of
// which 2 came, is incomplete, and the bytes after it are its payload.
TEST_F(ReceiveTest, LengthOfSixteenMiBOrMoreIsReadWithItsTopByte) {
  Bytes stream = frameHeader(1, 0x01000002);
  Bytes rest = {1, 2};
  Bytes next = frame(1, {3});
  stream.insert(stream.end(), rest.begin(), rest.end());
  stream.insert(stream.end(), next.begin(), next.end());
  fake.send(kDeviceHandle, stream);
  // Were the top byte lost, the length would be 2: the pump would return 2 at once and leave the
  // next frame's 13 bytes queued. Read in full, it swallows those 13 bytes as payload and gives up
  // after 301 waits of 100 ms.
  EXPECT_EQ(pump(1), 0u);
  EXPECT_EQ(fake.nowMs(), 30100u) << "the pump must have waited for the rest of the payload";
  EXPECT_EQ(device.queued(), 0u);
}

// Another thread's pump, waiting for the mutex, appends to the same buffer
// the moment it is released: the size returned is the one under the lock.
TEST_F(ReceiveTest, SizeReturnedIsTheOneUnderTheLock) {
  fake.send(kDeviceHandle, frame(0, {1, 2, 3, 4}));
  // The hook runs at the unlock and grows the buffer from 4 to 7 bytes. A size read after
  // releasing the mutex would come back as 7.
  fake.onUnlock = [&] { context.receiveBuffer[0].append("xyz", 3); };
  EXPECT_EQ(pump(0), 4u);
  EXPECT_EQ(buffered(0), 7u);
}

TEST_F(ReceiveTest, EachCallTakesInAtMostOneFrame) {
  Bytes both = frame(0, {1, 2});
  Bytes second = frame(1, {3, 4, 5});
  both.insert(both.end(), second.begin(), second.end());
  fake.send(kDeviceHandle, both);
  EXPECT_EQ(pump(0), 2u);
  EXPECT_EQ(buffered(1), 0u);
  EXPECT_EQ(pump(1), 3u);
  // Nothing is queued any more, so this call returns the unread 3 bytes again without a read. The
  // 4 reads counted below are a header and a payload for each of the two frames.
  EXPECT_EQ(pump(1), 3u);
  EXPECT_EQ(fake.count(Call::ReadBytes), 4u);
}

TEST_F(ReceiveTest, ZeroLengthPayloadConsumesOnlyItsHeader) {
  Bytes stream = frame(0, {});
  Bytes next = frame(0, {0xAA});
  stream.insert(stream.end(), next.begin(), next.end());
  fake.send(kDeviceHandle, stream);
  // The 0 means an empty payload was stored, not that the pump gave up: no wait was made, and the
  // next call finds the following header exactly where it should be.
  EXPECT_EQ(pump(), 0u);
  EXPECT_EQ(fake.count(Call::QueuedBytes), 2u);  // before the header, and the first poll
  EXPECT_EQ(fake.count(Call::ReadBytes), 1u);
  EXPECT_EQ(fake.count(Call::WaitForMoreInput), 0u);
  EXPECT_EQ(pump(), 1u);
}

// Where a count holds until read (termios), a payload that the count before
// the header already covered is read without asking again; where it does not
// (Windows), and where the count fell short of the payload, every read
// follows a query of its own.
struct CountedCase {
  const char* name;
  // Tells the fake whether bytes once counted may be relied on to be there for a later read. It
  // decides if the count taken before the header may also serve the payload.
  bool countsStayQueued;
  std::size_t payloadSize;
  std::size_t sentLater;  // of the payload's last bytes, how many arrive 50 ms after the rest
  std::vector<Call> calls;
};

class CountedBytesTest : public ReceiveTest, public ::testing::WithParamInterface<CountedCase> {};

TEST_P(CountedBytesTest, PayloadIsReadWithoutASecondQueryOnlyWhereTheFirstCoversIt) {
  const CountedCase& c = GetParam();
  fake.countsStayQueued = c.countsStayQueued;
  fake.wakeOnArrival = true;
  Bytes stream = frame(1, patternBytes(c.payloadSize, 3));
  // The tail is cut off and sent 50 ms later, so the first query cannot count it. `wakeOnArrival`
  // ends the wait at that moment, which keeps it to a single wait in the call list.
  Bytes later(stream.end() - static_cast<std::ptrdiff_t>(c.sentLater), stream.end());
  stream.resize(stream.size() - c.sentLater);
  fake.send(kDeviceHandle, stream);
  if (!later.empty()) fake.send(kDeviceHandle, later, 50);
  EXPECT_EQ(pump(1), c.payloadSize);
  EXPECT_EQ(takeAll(1), patternBytes(c.payloadSize, 3));
  std::vector<Call> calls;
  for (const LoggedCall& call : fake.log()) calls.push_back(call.call);
  EXPECT_EQ(calls, c.calls);
}

constexpr Call kLock = Call::LockMutex, kUnlock = Call::UnlockMutex, kQuery = Call::QueuedBytes,
               kRead = Call::ReadBytes, kWait = Call::WaitForMoreInput;

// In PayloadNotAllCounted the frame is 17 bytes, of which 14 are queued. After the header only 2
// of the 5 payload bytes are covered, so the pump queries, reads 2, queries and finds none, waits,
// queries again and reads the last 3. In CoveredPayload the count of 312 covers the header and all
// 300 bytes, so no second query is made.
INSTANTIATE_TEST_SUITE_P(
    Cases, CountedBytesTest,
    ::testing::Values(
        CountedCase{.name = "CoveredPayload", .countsStayQueued = true, .payloadSize = 300, .sentLater = 0,
                    .calls = {kLock, kQuery, kRead, kRead, kUnlock}},
        CountedCase{.name = "CoveredEmptyPayload", .countsStayQueued = true, .payloadSize = 0, .sentLater = 0,
                    .calls = {kLock, kQuery, kRead, kUnlock}},
        CountedCase{.name = "PayloadNotAllCounted", .countsStayQueued = true, .payloadSize = 5, .sentLater = 3,
                    .calls = {kLock, kQuery, kRead, kQuery, kRead, kQuery, kWait, kQuery, kRead, kUnlock}},
        CountedCase{.name = "CountsNotKept", .countsStayQueued = false, .payloadSize = 300, .sentLater = 0,
                    .calls = {kLock, kQuery, kRead, kQuery, kRead, kUnlock}},
        CountedCase{.name = "CountsNotKeptEmptyPayload", .countsStayQueued = false, .payloadSize = 0, .sentLater = 0,
                    .calls = {kLock, kQuery, kRead, kQuery, kUnlock}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiveTest, PayloadOfEveryByteValueComesBackIntact) {
  Bytes payload;
  for (int round = 0; round < 2; ++round) {
    for (int value = 0; value < 256; ++value) payload.push_back(static_cast<std::uint8_t>(value));
  }
  // Together with the two rounds of 256 values this makes 528 bytes. The 16 leading zeros are
  // longer than a header, and the second round puts a zero straight after 255.
  payload.insert(payload.begin(), 16, 0);
  fake.send(kDeviceHandle, frame(1, payload));
  ASSERT_EQ(pump(1), payload.size());
  Bytes out(payload.size());
  std::uint32_t taken = 0;
  EXPECT_EQ(readReceived(context, 1, out.data(), static_cast<std::uint32_t>(out.size()), &taken), 1);
  EXPECT_EQ(taken, payload.size());
  EXPECT_EQ(out, payload);
}

struct ArrivalCase {
  const char* name;
  std::size_t payloadSize;
  std::vector<std::uint64_t> pieceDelaysMs;  // the payload arrives in equal pieces at these moments
  std::size_t expectedWaits;
};

class PayloadArrivalTest : public ReceiveTest, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(PayloadArrivalTest, PayloadArrivingInPiecesIsTakenWhole) {
  const ArrivalCase& c = GetParam();
  Bytes payload = patternBytes(c.payloadSize);
  fake.send(kDeviceHandle, frameHeader(1, static_cast<std::uint32_t>(payload.size())));
  std::size_t pieces = c.pieceDelaysMs.size();
  std::size_t offset = 0;
  for (std::size_t i = 0; i < pieces; ++i) {
    // The last piece takes what the division left over, so the pieces always add up to the length
    // announced in the header.
    std::size_t size = i + 1 == pieces ? payload.size() - offset : payload.size() / pieces;
    fake.send(kDeviceHandle, Bytes(payload.begin() + static_cast<std::ptrdiff_t>(offset),
                                   payload.begin() + static_cast<std::ptrdiff_t>(offset + size)),
              c.pieceDelaysMs[i]);
    offset += size;
  }
  // The frame goes to channel 1 while channel 0 is asked for, so 0 is the right answer even on
  // success; the arrival is judged by the buffer below.
  EXPECT_EQ(pump(0), 0u);
  EXPECT_EQ(fake.count(Call::WaitForMoreInput), c.expectedWaits);
  EXPECT_EQ(takeAll(1), payload);
  expectMutexReleasedEveryTime();
}

// Waits last 100 ms here, so bytes due at 250 ms are found after the third, at 300 ms. The limit
// is exceeded only above 30 000 ms: after 300 waits exactly 30 000 have passed, and the pump still
// polls once more and finds the payload.
INSTANTIATE_TEST_SUITE_P(
    Cases, PayloadArrivalTest,
    ::testing::Values(ArrivalCase{.name = "AllQueued", .payloadSize = 100, .pieceDelaysMs = {0}, .expectedWaits = 0},
                      ArrivalCase{.name = "SecondHalfLater", .payloadSize = 100, .pieceDelaysMs = {0, 250}, .expectedWaits = 3},
                      ArrivalCase{.name = "NothingFor29Seconds", .payloadSize = 10, .pieceDelaysMs = {29900}, .expectedWaits = 299},
                      ArrivalCase{.name = "StartsJustBeforeGiveUp", .payloadSize = 10, .pieceDelaysMs = {30000}, .expectedWaits = 300},
                      ArrivalCase{.name = "LargerThanTheDriverQueue", .payloadSize = 65536, .pieceDelaysMs = {0}, .expectedWaits = 0},
                      ArrivalCase{.name = "LargeInSlowPieces", .payloadSize = 20000, .pieceDelaysMs = {0, 100, 200, 300}, .expectedWaits = 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The give-up counts the time waited for the frame, not the waits: a wait
// that ends early (bytes came, or the system woke the pump) counts only what
// it lasted. The frame is abandoned once more than 30 000 ms were waited.
struct WaitBudgetCase {
  const char* name;
  bool wakeOnArrival;        // each wait ends when bytes arrive
  std::uint32_t wakeAfterMs;  // each wait ends after at most this long (0: the full 100 ms)
  std::size_t payloadSize;
  // Less than `payloadSize` when the rest is never to come. The header still announces the full
  // size, so the pump goes on waiting for it.
  std::size_t sentBytes;  // of the payload, in equal pieces
  std::size_t pieces;
  std::uint64_t firstAtMs;
  std::uint64_t spacingMs;
  bool arrives;
  std::size_t expectedWaits;
  // The fake clock when the pump returns. Compared with `expectedWaits` it shows whether each wait
  // was charged for its real length rather than a fixed 100 ms.
  std::uint64_t endsAtMs;
};

class WaitBudgetTest : public ReceiveTest, public ::testing::WithParamInterface<WaitBudgetCase> {};

TEST_P(WaitBudgetTest, FrameIsAbandonedOnlyOnceItWaitedTooLongInAll) {
  const WaitBudgetCase& c = GetParam();
  fake.wakeOnArrival = c.wakeOnArrival;
  fake.wakeAfterMs = c.wakeAfterMs;
  Bytes payload = patternBytes(c.payloadSize);
  fake.send(kDeviceHandle, frameHeader(1, static_cast<std::uint32_t>(payload.size())));
  for (std::size_t i = 0, at = 0; i < c.pieces; ++i) {
    std::size_t size = i + 1 == c.pieces ? c.sentBytes - at : c.sentBytes / c.pieces;
    fake.send(kDeviceHandle, Bytes(payload.begin() + static_cast<std::ptrdiff_t>(at),
                                   payload.begin() + static_cast<std::ptrdiff_t>(at + size)),
              c.firstAtMs + i * c.spacingMs);
    at += size;
  }
  EXPECT_EQ(pump(1), c.arrives ? payload.size() : 0u);
  EXPECT_EQ(fake.count(Call::WaitForMoreInput), c.expectedWaits);
  EXPECT_EQ(fake.nowMs(), c.endsAtMs);
  EXPECT_EQ(takeAll(1), c.arrives ? payload : Bytes{});
  // Holds for both outcomes: a complete frame has moved into the readable bytes, and an abandoned
  // one has been discarded, so the next frame cannot be joined to leftovers.
  EXPECT_EQ(context.receiveBuffer[1].staged(), 0u);
  expectMutexReleasedEveryTime();
}

// With bursts every 31 ms, 967 waits make 29 977 ms and the 968th makes 30 008, past the bound,
// though only 968 of the 1000 bytes are due by then. With 8 ms wake-ups, 3750 waits make exactly
// 30 000 and the payload is still taken; one more makes 30 008, and bytes arriving at that very
// moment are too late.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitBudgetTest,
    ::testing::Values(
        WaitBudgetCase{.name = "TrickleOfAByteAMillisecond",
                       .wakeOnArrival = true, .wakeAfterMs = 0,
                       .payloadSize = 400, .sentBytes = 400, .pieces = 400, .firstAtMs = 1, .spacingMs = 1,
                       .arrives = true, .expectedWaits = 400, .endsAtMs = 400},
        WaitBudgetCase{.name = "ThousandBurstsWithin29Seconds",
                       .wakeOnArrival = true, .wakeAfterMs = 0,
                       .payloadSize = 1000, .sentBytes = 1000, .pieces = 1000, .firstAtMs = 29, .spacingMs = 29,
                       .arrives = true, .expectedWaits = 1000, .endsAtMs = 29000},
        WaitBudgetCase{.name = "ThousandBurstsTakingLongerThan30Seconds",
                       .wakeOnArrival = true, .wakeAfterMs = 0,
                       .payloadSize = 1000, .sentBytes = 1000, .pieces = 1000, .firstAtMs = 31, .spacingMs = 31,
                       .arrives = false, .expectedWaits = 968, .endsAtMs = 30008},
        WaitBudgetCase{.name = "EarlyWakeUpsAddingUpToTheBound",
                       .wakeOnArrival = false, .wakeAfterMs = 8,
                       .payloadSize = 10, .sentBytes = 10, .pieces = 1, .firstAtMs = 30000, .spacingMs = 0,
                       .arrives = true, .expectedWaits = 3750, .endsAtMs = 30000},
        WaitBudgetCase{.name = "EarlyWakeUpsPassingTheBound",
                       .wakeOnArrival = false, .wakeAfterMs = 8,
                       .payloadSize = 10, .sentBytes = 10, .pieces = 1, .firstAtMs = 30008, .spacingMs = 0,
                       .arrives = false, .expectedWaits = 3751, .endsAtMs = 30008},
        // Bytes that come do not renew the budget: 30.1 s in all, not after them.
        WaitBudgetCase{.name = "FirstBytesAfter200EmptyPollsAndNoMore",
                       .wakeOnArrival = false, .wakeAfterMs = 0,
                       .payloadSize = 100, .sentBytes = 60, .pieces = 1, .firstAtMs = 20000, .spacingMs = 0,
                       .arrives = false, .expectedWaits = 301, .endsAtMs = 30100}),
    [](const auto& info) { return std::string(info.param.name); });

// A header that took 200 waits to complete and the payload after it wait on
// one budget.
TEST_F(ReceiveTest, HeaderRestAndPayloadShareTheFramesBudget) {
  // The header announces 10 bytes that are never sent. It is completed at 20 000 ms after 200
  // waits, which leaves 101 waits for the payload; a fresh budget for the payload would give 501
  // waits in all.
  fake.send(kDeviceHandle, frameHeader(0, 10));
  fake.inject({Call::ReadBytes, 1, FaultKind::Short, 1, 7});  // 5 of the header's bytes
  fake.inject({Call::ReadBytes, 2, FaultKind::Fail, 200});    // the rest, after 200 waits
  EXPECT_EQ(pump(0), 0u);
  EXPECT_EQ(device.queued(), 0u);
  EXPECT_EQ(fake.count(Call::WaitForMoreInput), 301u);
  EXPECT_EQ(fake.nowMs(), 30100u);
}

TEST_F(ReceiveTest, PayloadThatNeverCompletesIsAbandonedAfter301Waits) {
  // Bytes of an earlier frame sit in the same buffer that stages the failing one. Dropping the 60
  // staged bytes must not take these 4 with them.
  context.receiveBuffer[0].append("keep", 4);
  fake.send(kDeviceHandle, frameHeader(0, 100));
  fake.send(kDeviceHandle, Bytes(60, 0x11));
  fake.send(kDeviceHandle, Bytes(40, 0x22), 30101);  // just after the give-up
  EXPECT_EQ(pump(0), 4u);
  EXPECT_EQ(fake.count(Call::WaitForMoreInput), 301u);
  EXPECT_EQ(fake.nowMs(), 30100u);
  for (const LoggedCall& call : fake.log()) {
    if (call.call == Call::WaitForMoreInput) {
      EXPECT_EQ(call.count, 100u) << "each wait is asked for 100 ms";
    }
  }
  EXPECT_EQ(buffered(0), 4u);
  EXPECT_EQ(buffered(1), 0u);
  EXPECT_EQ(context.receiveBuffer[0].staged(), 0u);
  expectMutexReleasedEveryTime();
}

TEST_F(ReceiveTest, FailingPollsCountTowardsTheGiveUp) {
  fake.send(kDeviceHandle, frame(0, {1, 2, 3}));
  // Query 1, before the header, succeeds; queries 2 to 302 fail. The payload is queued all along,
  // but a failed poll counts as no bytes, so the port is given up like a silent one instead of
  // being polled forever.
  fake.inject({Call::QueuedBytes, 2, FaultKind::Fail, 301});
  EXPECT_EQ(pump(), 0u);
  EXPECT_EQ(fake.count(Call::WaitForMoreInput), 301u);
}

// Dropping part of a header would read the middle of the frame as the next one.
TEST_F(ReceiveTest, ShortHeaderReadIsCompletedSoTheNextFrameStaysAligned) {
  Bytes stream = frame(1, {1, 2, 3});
  Bytes next = frame(0, {4, 5});
  stream.insert(stream.end(), next.begin(), next.end());
  fake.send(kDeviceHandle, stream);
  // The read falls 4 short, giving 8 of the header's 12 bytes. From then on the pump must finish
  // this header, because the bytes already taken cannot be put back in the driver.
  fake.inject({Call::ReadBytes, 1, FaultKind::Short, 1, 4});
  EXPECT_EQ(pump(1), 3u);
  EXPECT_EQ(fake.count(Call::WaitForMoreInput), 0u);  // the rest of the header was already queued
  EXPECT_EQ(pump(0), 2u);
  EXPECT_EQ(takeAll(1), (Bytes{1, 2, 3}));
}

TEST_F(ReceiveTest, HeaderReadThatTakesNothingLeavesTheFrameQueued) {
  fake.send(kDeviceHandle, frame(1, {1, 2, 3}));
  // Unlike a short header read, this one took no bytes, so the stream is still at the start of the
  // frame. The pump can return at once, without waiting, and leave the whole frame to the next
  // call.
  fake.inject({Call::ReadBytes, 1, FaultKind::Fail});
  EXPECT_EQ(pump(1), 0u);
  EXPECT_EQ(fake.count(Call::ReadBytes), 1u);
  EXPECT_EQ(pump(1), 3u);
}

TEST_F(ReceiveTest, ShortPayloadReadKeepsWhatArrivedAndPollsOn) {
  Bytes payload = patternBytes(50);
  fake.send(kDeviceHandle, frame(0, payload));
  // Read 1 is the header. Read 2 falls 20 short and brings 30 of the 50 bytes, read 3 fails and
  // causes the one wait, and read 4 brings the remaining 20.
  fake.inject({Call::ReadBytes, 2, FaultKind::Short, 1, 20});
  fake.inject({Call::ReadBytes, 3, FaultKind::Fail});
  EXPECT_EQ(pump(0), 50u);
  EXPECT_EQ(fake.count(Call::ReadBytes), 4u);
  EXPECT_EQ(fake.count(Call::WaitForMoreInput), 1u);  // only the read that brought nothing waits
  EXPECT_EQ(takeAll(0), payload);
}

// The payload looks like a frame of its own: were it left in the driver after
// the failure, its bytes would be taken in as channel 0's.
TEST_F(ReceiveTest, OutOfMemoryDropsThePayloadAndKeepsTheStreamAligned) {
  context.receiveBuffer[1].append("ab", 2);
  Bytes stream = frame(1, frame(0, Bytes(2000, 0xEE)));
  Bytes next = frame(1, {7});
  stream.insert(stream.end(), next.begin(), next.end());
  fake.send(kDeviceHandle, stream);
  std::uint32_t size = 0;
  // False means the pump swallowed the allocation failure. It still has to draw all 2012 payload
  // bytes out of the driver, and it returns the 2 bytes that were buffered before.
  EXPECT_FALSE(throwsBadAllocWhenAllocationFails(0, [&] { size = pump(1); }));
  EXPECT_TRUE(allocationFailed());
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(context.receiveBuffer[1].staged(), 0u);
  expectMutexReleasedEveryTime();
  EXPECT_EQ(pump(1), 3u);
  EXPECT_EQ(buffered(0), 0u);
  EXPECT_EQ(takeAll(1), (Bytes{'a', 'b', 7}));
}

TEST_F(ReceiveTest, FailureInsideThePumpReleasesTheMutex) {
  for (Call call : {Call::QueuedBytes, Call::ReadBytes, Call::WaitForMoreInput}) {
    fake.reset();
    fake.addDevice("COM5", kDeviceHandle).open = true;
    // A header with no payload behind it makes the pump reach all three calls in turn: the query,
    // the header read, and the wait for the 5 missing bytes.
    fake.send(kDeviceHandle, frameHeader(0, 5));
    fake.inject({call, 1, FaultKind::Throw});
    EXPECT_THROW(pump(), std::runtime_error) << callName(call);
    // The exception is let through to the caller, so the unlock has to happen while the stack
    // unwinds. A mutex left held would block the next pump that needs it.
    EXPECT_EQ(fake.mutexDepth, 0) << callName(call);
  }
}

TEST_F(ReceiveTest, BuffersSurviveClosingAndReopeningThePort) {
  fake.send(kDeviceHandle, frame(0, {1}));
  fake.send(kDeviceHandle, frame(1, {2, 3}));
  // Two pumps for two frames, since each call takes one. The buffers belong to the context and not
  // to the port, so closing the port must not empty them.
  pump();
  pump();
  ASSERT_EQ(closeRecordedPort(context, 0, kDeviceHandle), 1);
  ASSERT_NE(openPortByName(context, "COM5"), -1);
  EXPECT_EQ(takeAll(0), (Bytes{1}));
  EXPECT_EQ(takeAll(1), (Bytes{2, 3}));
}

struct ReadCase {
  const char* name;
  std::uint32_t length;
  std::int32_t result;
  std::size_t left;
};

class BufferReadTest : public ReceiveTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(BufferReadTest, TakesAllOrNothing) {
  const ReadCase& c = GetParam();
  context.receiveBuffer[1].append("0123456789", 10);
  char out[16] = {};
  // A marker value: after a refused read it must still be there, which shows the count is written
  // only on success and is not set to 0 on refusal.
  std::uint32_t taken = 0xFEEDu;
  EXPECT_EQ(readReceived(context, 1, out, c.length, &taken), c.result);
  EXPECT_EQ(taken, c.result == 1 ? c.length : 0xFEEDu);
  EXPECT_EQ(buffered(1), c.left);
  EXPECT_EQ(std::string(out, c.result == 1 ? c.length : 0), std::string("0123456789", c.result == 1 ? c.length : 0));
}

// With 10 bytes buffered, asking for 11 gives nothing rather than the 10 at hand, and all 10 stay.
// Asking for 0 succeeds and reports 0 taken.
INSTANTIATE_TEST_SUITE_P(Cases, BufferReadTest,
                         ::testing::Values(
                             ReadCase{.name = "Nothing", .length = 0, .result = 1, .left = 10},
                             ReadCase{.name = "Part", .length = 4, .result = 1, .left = 6},
                             ReadCase{.name = "Exactly", .length = 10, .result = 1, .left = 0},
                             ReadCase{.name = "OneMore", .length = 11, .result = 0, .left = 10},
                             ReadCase{.name = "Huge", .length = 0xFFFFFFFF, .result = 0, .left = 10}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiveTest, BufferReadServesTheChannelAskedForFromTheFront) {
  context.receiveBuffer[0].append("abcdef", 6);
  context.receiveBuffer[1].append("XYZ", 3);
  char out[4] = {};
  std::uint32_t taken = 0;
  // Channel 7 is served from buffer 0, the same mapping the pump uses. The read after it asks for
  // channel 0 and goes on at "cdef", so both drew on one buffer and the first 2 bytes were
  // removed.
  ASSERT_EQ(readReceived(context, 7, out, 2, &taken), 1);
  EXPECT_EQ(std::string(out, 2), "ab");
  ASSERT_EQ(readReceived(context, 0, out, 4, &taken), 1);
  EXPECT_EQ(std::string(out, 4), "cdef");
  ASSERT_EQ(readReceived(context, 1, out, 3, &taken), 1);
  EXPECT_EQ(std::string(out, 3), "XYZ");
  // An empty log also means the named mutex was not taken, since a lock would be logged as a call.
  EXPECT_TRUE(fake.log().empty());  // the port is never touched
}

TEST_F(ReceiveTest, BufferReadWithNullPointersChangesNothing) {
  context.receiveBuffer[0].append("abc", 3);
  char out[3];
  std::uint32_t taken = 0;
  EXPECT_EQ(readReceived(context, 0, out, 2, nullptr), 0);
  EXPECT_EQ(readReceived(context, 0, nullptr, 2, &taken), 0);
  EXPECT_EQ(buffered(0), 3u);
  // A null destination is accepted when no bytes are asked for, as nothing has to be copied; the
  // count pointer is still passed here.
  EXPECT_EQ(readReceived(context, 0, nullptr, 0, &taken), 1);
}

}  // namespace
}  // namespace lanewire::fake
