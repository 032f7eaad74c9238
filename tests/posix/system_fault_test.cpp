// liblanewire.so on pty pairs while its own read(), poll() and queue queries
// fail or come short at chosen calls (system_faults.h): frames still arrive
// whole and aligned, interrupted calls are retried, a failing query ends an
// idle pump at once, and no spoiled wait turns into a spin.
#include <future>
#include <thread>
#include <vector>

#include "system_faults.h"
#include "test_bench.h"

namespace lanewire::posix {
namespace {

long millisecondsSince(Clock::time_point from) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count());
}

class SystemFaultTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    openHost();
  }

  // Queues the start of `whole` at the host end and waits until it is there.
  void queue(const Bytes& whole, std::size_t count) {
    pty.send(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(count)));
    ASSERT_TRUE(awaitHostQueueAtLeast(pty, static_cast<int>(count)));
  }
};

struct PlannedFault {
  unsigned first, last;  // the library's calls, counted from 1
  SystemFault fault;
};

// Two frames, queued whole before the first pump, whose one read is the
// library's read 1; or, where `queuedFirst`, only the header and 100 payload
// bytes (read 1), the rest coming while the pump waits (read 2 on).
struct ReadCase {
  const char* name;
  std::vector<PlannedFault> reads;
  bool firstPumpTakesTheFrame;  // else it takes nothing and leaves the stream as it was
  unsigned waitsAtMost;         // in the first pump
  bool queuedFirst = false;
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class ReadFaultTest : public SystemFaultTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadFaultTest, FrameArrivesWholeAndTheNextStaysAligned) {
  const ReadCase& c = GetParam();
  Bytes payload = patternBytes(300, 11), next = {'n', 'e', 'x', 't'};
  Bytes stream = frame(1, payload);
  Bytes second = frame(1, next);
  stream.insert(stream.end(), second.begin(), second.end());
  std::size_t first = c.queuedFirst ? 12 + 100 : stream.size();
  queue(stream, first);

  SystemFaults faults(host);
  for (const PlannedFault& planned : c.reads) {
    faults.spoil(SystemCall::kRead, planned.first, planned.last, planned.fault);
  }
  std::thread rest;
  if (c.queuedFirst) {
    rest = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      pty.send(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(first), stream.end()));
    });
  }
  std::uint32_t taken = lib.getReceiveSize(1, port());
  if (rest.joinable()) rest.join();
  EXPECT_GE(faults.spoiled(SystemCall::kRead), c.reads.size()) << "a planned read was never made";
  EXPECT_LE(faults.calls(SystemCall::kPoll), c.waitsAtMost);
  if (c.firstPumpTakesTheFrame) {
    EXPECT_EQ(taken, payload.size());
  } else {
    EXPECT_EQ(taken, 0u);
    EXPECT_EQ(pty.queuedAtHost(), static_cast<int>(stream.size())) << "a read that took nothing moved the stream";
  }
  faults.heal();
  auto total = static_cast<std::uint32_t>(payload.size() + next.size());
  EXPECT_EQ(pumpUntil(1, port(), total), total);
  Bytes expected = payload;
  expected.insert(expected.end(), next.begin(), next.end());
  EXPECT_EQ(lib.takeAll(1), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFaultTest,
    ::testing::Values(
        // Bytes still queued after a short read are read on at once.
        ReadCase{"HeaderReadShort", {{1, 1, SystemFault::shortRead(5)}}, true, 0},
        ReadCase{"EveryReadOneByte", {{1, kEveryLaterCall, SystemFault::shortRead(1)}}, true, 0},
        // A read that fails after part of the header is read on by the
        // pump, which keeps what came.
        ReadCase{"HeaderReadShortThenEio",
                 {{1, 1, SystemFault::shortRead(5)}, {2, 2, SystemFault::fail(EIO)}}, true, 0},
        ReadCase{"HeaderReadInterrupted", {{1, 1, SystemFault::fail(EINTR)}}, true, 0},
        ReadCase{"HeaderReadEagain", {{1, 1, SystemFault::fail(EAGAIN)}}, false, 0},
        ReadCase{"HeaderReadEndOfFile", {{1, 1, SystemFault::endOfFile()}}, false, 0},
        // The payload's rest: one wait for it to come, then its reads.
        ReadCase{"PayloadReadInterruptedTwice", {{2, 3, SystemFault::fail(EINTR)}}, true, 1, true},
        ReadCase{"PayloadReadShortThenEio",
                 {{2, 2, SystemFault::shortRead(100)}, {3, 3, SystemFault::fail(EIO)}}, true, 1, true},
        // A payload read that takes nothing costs a wait, which ends at once
        // as the bytes are queued.
        ReadCase{"PayloadReadEio", {{2, 2, SystemFault::fail(EIO)}}, true, 2, true},
        ReadCase{"PayloadReadEndOfFileThrice", {{2, 4, SystemFault::endOfFile()}}, true, 4, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A pump whose first query fails returns at once, without a wait, and
// leaves a frame already queued for the next pump.
TEST_F(SystemFaultTest, FailingQueryEndsThePumpAtOnce) {
  for (bool frameQueued : {false, true}) {
    Bytes whole = frame(0, patternBytes(40, 12));
    if (frameQueued) queue(whole, whole.size());
    SystemFaults faults(host);
    faults.spoil(SystemCall::kQueueQuery, 1, SystemFault::fail(EIO));
    auto begin = Clock::now();
    EXPECT_EQ(lib.getReceiveSize(0, port()), 0u) << frameQueued;
    EXPECT_LT(millisecondsSince(begin), 50) << frameQueued;
    EXPECT_EQ(faults.calls(SystemCall::kPoll), 0u) << frameQueued;
    EXPECT_EQ(faults.calls(SystemCall::kRead), 0u) << frameQueued;
    if (!frameQueued) continue;
    EXPECT_EQ(pty.queuedAtHost(), static_cast<int>(whole.size()));
    EXPECT_EQ(pumpUntil(0, port(), 40), 40u);
    EXPECT_EQ(lib.takeAll(0), patternBytes(40, 12));
  }
}

// Mid-payload, with the payload's next bytes already queued, each failing
// query is followed by a wait of the whole interval (the time that counts
// toward the give-up), not by a spin; once the queries answer again, the
// payload is taken whole and the next frame starts where it ends.
TEST_F(SystemFaultTest, FailingQueriesMidPayloadWaitTheirIntervalsAndLoseNothing) {
  Bytes payload = patternBytes(300, 13), next = {'n', 'e', 'x', 't'};
  Bytes stream = frame(1, payload), second = frame(1, next);
  stream.insert(stream.end(), second.begin(), second.end());
  queue(stream, 12 + 100);
  SystemFaults faults(host);
  // Query 1 finds the header; the payload's queries fail.
  faults.spoil(SystemCall::kQueueQuery, 2, kEveryLaterCall, SystemFault::fail(EIO));
  auto pump = std::async(std::launch::async, [&] { return lib.getReceiveSize(1, port()); });
  pty.send(Bytes(stream.begin() + 112, stream.begin() + 212));
  EXPECT_EQ(pump.wait_for(std::chrono::milliseconds(450)), std::future_status::timeout) << "the pump gave up";
  EXPECT_GE(faults.spoiled(SystemCall::kQueueQuery), 3u);
  EXPECT_LE(faults.calls(SystemCall::kPoll), 6u) << "more waits than 100 ms intervals fit into 450 ms: a spin";
  faults.heal();
  pty.send(Bytes(stream.begin() + 212, stream.end()));
  EXPECT_EQ(pump.get(), payload.size());
  EXPECT_EQ(pumpUntil(1, port(), 304), 304u);
  Bytes expected = payload;
  expected.insert(expected.end(), next.begin(), next.end());
  EXPECT_EQ(lib.takeAll(1), expected);
}

// A poll that ends early with nothing to read, over and over, while the pump
// waits mid-payload on an idle line: each wait still lasts its interval (no
// spin), the pump does not give up early, and the rest arrives whole once
// the line is heard again.
struct PollCase {
  const char* name;
  SystemFault fault;
};

void PrintTo(const PollCase& c, std::ostream* out) { *out << c.name; }

class EarlyWakeTest : public SystemFaultTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(EarlyWakeTest, WaitsKeepTheirIntervalAndTheGiveUp) {
  Bytes payload = patternBytes(300, 14);
  Bytes whole = frame(0, payload);
  queue(whole, 12 + 100);
  SystemFaults faults(host);
  faults.spoil(SystemCall::kPoll, 1, kEveryLaterCall, GetParam().fault);
  auto pump = std::async(std::launch::async, [&] { return lib.getReceiveSize(0, port()); });
  EXPECT_EQ(pump.wait_for(std::chrono::milliseconds(450)), std::future_status::timeout) << "the pump gave up";
  EXPECT_GE(faults.calls(SystemCall::kPoll), 3u) << "the pump did not wait";
  EXPECT_LE(faults.calls(SystemCall::kPoll), 6u) << "more polls than 100 ms waits fit into 450 ms: a spin";
  faults.heal();
  pty.send(Bytes(whole.begin() + 112, whole.end()));
  EXPECT_EQ(pump.get(), payload.size());
  EXPECT_EQ(lib.takeAll(0), payload);
}

INSTANTIATE_TEST_SUITE_P(Cases, EarlyWakeTest,
                         ::testing::Values(PollCase{"TimedOutAtOnce", SystemFault::wakeWithTimeOut()},
                                           PollCase{"ReadyWithNothingQueued", SystemFault::wakeReadyWithNoBytes()},
                                           PollCase{"HungUp", SystemFault::wakeHungUp()}),
                         [](const auto& info) { return std::string(info.param.name); });

// A poll interrupted by a signal is made again for the rest of the interval,
// so bytes that come during it are taken as they arrive, not at its end.
TEST_F(SystemFaultTest, InterruptedPollsAreRetriedAndBytesTakenAsTheyArrive) {
  Bytes payload = patternBytes(300, 15);
  Bytes whole = frame(0, payload);
  queue(whole, 12 + 100);
  SystemFaults faults(host);
  faults.spoil(SystemCall::kPoll, 1, 3, SystemFault::fail(EINTR));
  auto pump = std::async(std::launch::async, [&] {
    std::uint32_t size = lib.getReceiveSize(0, port());
    return std::make_pair(size, Clock::now());
  });
  // The rest goes out once the pump has met its three interrupted polls and
  // waits in the fourth (a loaded machine may start its thread late).
  for (int waited = 0; faults.calls(SystemCall::kPoll) < 4 && waited < 5000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto sent = Clock::now();
  pty.send(Bytes(whole.begin() + 112, whole.end()));
  auto [size, returned] = pump.get();
  EXPECT_EQ(size, payload.size());
  EXPECT_EQ(faults.spoiled(SystemCall::kPoll), 3u);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(returned - sent).count(), 50)
      << "the interrupted wait slept out its interval";
  EXPECT_EQ(lib.takeAll(0), payload);
}

}  // namespace
}  // namespace lanewire::posix
