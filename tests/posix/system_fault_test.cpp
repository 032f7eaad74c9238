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

using Kind = SystemFault::Kind;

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

// Two frames queued whole before the first pump: the header read is the
// library's read 1, the payload read its read 2.
struct PlannedFault {
  unsigned first, last;  // the library's calls, counted from 1
  SystemFault fault;
};

struct ReadCase {
  const char* name;
  std::vector<PlannedFault> reads;
  bool firstPumpTakesTheFrame;  // else it takes nothing and leaves the stream as it was
  unsigned waitsAtMost;         // in the first pump
};

class ReadFaultTest : public SystemFaultTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadFaultTest, FrameArrivesWholeAndTheNextStaysAligned) {
  const ReadCase& c = GetParam();
  Bytes payload = patternBytes(300, 11), next = {'n', 'e', 'x', 't'};
  Bytes stream = frame(1, payload);
  Bytes second = frame(1, next);
  stream.insert(stream.end(), second.begin(), second.end());
  queue(stream, stream.size());

  SystemFaults faults(host);
  for (const PlannedFault& planned : c.reads) faults.spoil(SystemCall::kRead, planned.first, planned.last, planned.fault);
  std::uint32_t taken = lib.getReceiveSize(1, port());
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
        // A read that fails after part of the header is completed by the
        // pump's next reads, not dropped.
        ReadCase{"HeaderReadShortThenEio", {{1, 1, SystemFault::shortRead(5)}, {2, 2, SystemFault::fail(EIO)}}, true, 0},
        ReadCase{"HeaderReadInterrupted", {{1, 1, SystemFault::fail(EINTR)}}, true, 0},
        ReadCase{"HeaderReadEagain", {{1, 1, SystemFault::fail(EAGAIN)}}, false, 0},
        ReadCase{"HeaderReadEndOfFile", {{1, 1, SystemFault::endOfFile()}}, false, 0},
        ReadCase{"PayloadReadInterruptedTwice", {{2, 3, SystemFault::fail(EINTR)}}, true, 0},
        ReadCase{"PayloadReadShortThenEio", {{2, 2, SystemFault::shortRead(100)}, {3, 3, SystemFault::fail(EIO)}}, true, 0},
        // A payload read that takes nothing costs a wait, which ends at once
        // as the bytes are queued.
        ReadCase{"PayloadReadEio", {{2, 2, SystemFault::fail(EIO)}}, true, 1},
        ReadCase{"PayloadReadEndOfFileThrice", {{2, 4, SystemFault::endOfFile()}}, true, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lanewire::posix
