#include "byte_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "failing_allocation.h"
#include "fake_platform.h"
#include "link_fixture.h"
#include "open_ports.h"
#include "receive.h"

namespace lanewire {
namespace {

using fake::patternBytes;

std::vector<std::uint8_t> take(ByteQueue& queue, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  queue.take(bytes.data(), count);
  return bytes;
}

// Interleaves appends and takes of varying sizes against a plain deque, so
// growth, sliding over the dead front and the reset when empty are all crossed.
TEST(ByteQueueTest, MatchesAPlainQueueUnderInterleavedAppendsAndTakes) {
  ByteQueue queue;
  std::deque<std::uint8_t> model;
  std::vector<std::uint8_t> source = patternBytes(1 << 16);
  std::size_t cursor = 0;
  for (std::size_t step = 0; step < 2000; ++step) {
    std::size_t appendSize = (step * 37) % 301;
    std::size_t takeSize = std::min(model.size() + appendSize, (step * 53) % 331);
    if (cursor + appendSize > source.size()) cursor = 0;
    queue.append(source.data() + cursor, appendSize);
    model.insert(model.end(), source.begin() + static_cast<std::ptrdiff_t>(cursor),
                 source.begin() + static_cast<std::ptrdiff_t>(cursor + appendSize));
    cursor += appendSize;
    ASSERT_EQ(queue.size(), model.size());
    std::vector<std::uint8_t> expected(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(takeSize));
    model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(takeSize));
    ASSERT_EQ(take(queue, takeSize), expected) << "step " << step;
  }
}

TEST(ByteQueueTest, StagedBytesShowOnlyWhenCommitted) {
  ByteQueue queue;
  queue.append("ab", 2);
  std::memcpy(queue.stagingSpace(3), "cde", 3);
  queue.stage(3);
  EXPECT_EQ(queue.size(), 2u);
  // Growth while bytes are staged keeps them.
  std::vector<std::uint8_t> more = patternBytes(10000);
  std::memcpy(queue.stagingSpace(more.size()), more.data(), more.size());
  queue.stage(more.size());
  EXPECT_EQ(take(queue, 2), (std::vector<std::uint8_t>{'a', 'b'}));
  EXPECT_EQ(queue.size(), 0u);
  queue.commitStaged();
  ASSERT_EQ(queue.size(), 10003u);
  EXPECT_EQ(take(queue, 3), (std::vector<std::uint8_t>{'c', 'd', 'e'}));
  EXPECT_EQ(take(queue, more.size()), more);
}

// A payload staged in two pieces after a large take: the second piece slides
// the kept bytes over the dead front, and the staged ones must move with the
// committed ones.
TEST(ByteQueueTest, SlideOverTheDeadFrontKeepsStagedBytes) {
  ByteQueue queue;
  std::vector<std::uint8_t> committed = patternBytes(6100, 1), payload = patternBytes(4500, 2);
  queue.append(committed.data(), 5000);
  queue.append(committed.data() + 5000, 1100);
  take(queue, 6000);
  const std::uint8_t* front = queue.data();
  std::memcpy(queue.stagingSpace(3000, 4500), payload.data(), 3000);
  queue.stage(3000);
  std::memcpy(queue.stagingSpace(1500, 1500), payload.data() + 3000, 1500);
  queue.stage(1500);
  queue.commitStaged();
  EXPECT_NE(queue.data(), front) << "the case no longer slides";
  std::vector<std::uint8_t> expected(committed.begin() + 6000, committed.end());
  expected.insert(expected.end(), payload.begin(), payload.end());
  ASSERT_EQ(queue.size(), expected.size());
  EXPECT_EQ(take(queue, expected.size()), expected);
}

TEST(ByteQueueTest, DiscardedStagingLeavesTheContent) {
  ByteQueue queue;
  queue.append("xyz", 3);
  queue.stagingSpace(5);
  queue.stage(5);
  queue.discardStaged();
  EXPECT_EQ(queue.size(), 3u);
  queue.append("w", 1);
  EXPECT_EQ(take(queue, 4), (std::vector<std::uint8_t>{'x', 'y', 'z', 'w'}));
}

TEST(ByteQueueTest, FailedGrowthChangesNothing) {
  ByteQueue queue;
  queue.append("keep", 4);
  EXPECT_TRUE(fake::throwsBadAllocWhenAllocationFails(0, [&] { queue.stagingSpace(1 << 20); }));
  EXPECT_THROW(queue.stagingSpace(SIZE_MAX), std::bad_alloc);
  EXPECT_EQ(queue.staged(), 0u);
  EXPECT_EQ(take(queue, 4), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
}

// Taking small pieces must not move what remains: after the first growth,
// draining a large buffer allocates nothing and slides nothing.
TEST(ByteQueueTest, TakingFromTheFrontDoesNotMoveTheRest) {
  ByteQueue queue;
  std::vector<std::uint8_t> bytes = patternBytes(1 << 20);
  queue.append(bytes.data(), bytes.size());
  const std::uint8_t* last = queue.data() + queue.size() - 1;
  std::uint8_t piece[16];
  for (std::size_t i = 0; i + 16 < bytes.size(); i += 16) queue.take(piece, 16);
  EXPECT_EQ(queue.data() + queue.size() - 1, last);
}

// Every growth holds the old storage and the new at once, so a payload staged
// piece by piece must not still be moving when it is nearly whole: that would
// double the peak memory of a large frame.
TEST(ByteQueueTest, PayloadStagedInPiecesMovesOnlyWhileSmall) {
  ByteQueue queue;
  const std::size_t payload = 1 << 20, piece = 4095;
  std::vector<std::uint8_t> bytes = patternBytes(payload);
  const std::uint8_t* storage = nullptr;
  std::size_t stagedAtLastMove = 0;
  for (std::size_t done = 0; done < payload; done += piece) {
    std::size_t count = std::min(piece, payload - done);
    std::uint8_t* space = queue.stagingSpace(count, payload - done);
    if (space - done != storage) {
      storage = space - done;
      stagedAtLastMove = done;
    }
    std::memcpy(space, bytes.data() + done, count);
    queue.stage(count);
  }
  queue.commitStaged();
  EXPECT_LE(stagedAtLastMove, payload / 4);
  EXPECT_EQ(take(queue, payload), bytes);
}

TEST(ByteQueueTest, AnnouncedLengthAloneReservesNothingLarge) {
  ByteQueue queue;
  std::uint8_t* space = queue.stagingSpace(16, std::size_t{1} << 44);  // far beyond any memory
  std::memcpy(space, "sixteen bytes ok", 16);
  queue.stage(16);
  queue.commitStaged();
  EXPECT_EQ(queue.size(), 16u);
}

// Storage a large frame made grow is given back once its bytes are taken or
// dropped, whatever stays queued around it, and the bytes that stay are kept.
struct GiveBackCase {
  const char* name;
  std::size_t before;     // bytes committed ahead of the large frame
  bool committed;         // the large frame was committed (else dropped while staged)
  std::size_t takePiece;  // the large frame is taken in pieces of this size (0: at once)
  std::size_t after;      // bytes committed behind it
};

class GiveBackTest : public ::testing::TestWithParam<GiveBackCase> {};

TEST_P(GiveBackTest, StorageOfALargeFrameIsGivenBackOnceItIsTakenOrDropped) {
  const GiveBackCase& c = GetParam();
  const std::size_t large = 64u << 20;
  std::vector<std::uint8_t> before = patternBytes(c.before, 1), after = patternBytes(c.after, 3);
  ByteQueue queue;
  queue.append(before.data(), before.size());
  for (std::size_t done = 0; done < large; done += 4096) {
    std::memset(queue.stagingSpace(4096, large - done), 0x5a, 4096);  // touched, as a port's read touches it
    queue.stage(4096);
  }
  ASSERT_GE(queue.capacity(), large);
  if (!c.committed) {
    queue.discardStaged();
  } else {
    queue.commitStaged();
    queue.append(after.data(), after.size());
    EXPECT_EQ(take(queue, before.size()), before);
    std::vector<std::uint8_t> piece(c.takePiece == 0 ? large : c.takePiece);
    for (std::size_t left = large; left != 0;) {
      std::size_t count = std::min(left, piece.size());
      queue.take(piece.data(), count);
      ASSERT_EQ(piece[count - 1], 0x5a);
      left -= count;
    }
  }
  EXPECT_LE(queue.capacity(), std::max(ByteQueue::kRetainedCapacity, 2 * queue.size()));
  EXPECT_EQ(take(queue, c.committed ? after.size() : before.size()), c.committed ? after : before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GiveBackTest,
    ::testing::Values(GiveBackCase{.name = "DroppedAlone", .before = 0, .committed = false, .takePiece = 0, .after = 0},
                      GiveBackCase{.name = "DroppedBehindQueuedBytes", .before = 5000, .committed = false, .takePiece = 0, .after = 0},
                      GiveBackCase{.name = "TakenAtOnce", .before = 0, .committed = true, .takePiece = 0, .after = 0},
                      GiveBackCase{.name = "TakenInPiecesWithFramesAroundIt", .before = 300, .committed = true,
                                   .takePiece = 65536, .after = 3000}),
    [](const auto& info) { return std::string(info.param.name); });

// Where no memory is left for the smaller storage, the larger is kept and
// nothing is lost.
TEST(ByteQueueTest, GivingBackWithoutMemoryKeepsTheBytes) {
  ByteQueue queue;
  std::vector<std::uint8_t> bytes = patternBytes(8u << 20);
  queue.append(bytes.data(), bytes.size());
  std::vector<std::uint8_t> front(bytes.size() - 1000);
  fake::failAllocationAfter(0);
  queue.take(front.data(), front.size());
  bool failed = fake::allocationFailed();
  fake::stopFailingAllocations();
  EXPECT_TRUE(failed) << "the take no longer gives storage back";
  EXPECT_EQ(take(queue, 1000), std::vector<std::uint8_t>(bytes.end() - 1000, bytes.end()));
}

// The pump's part: a header announcing 0xFFFFFFFF bytes, 32 MiB of them, then
// silence. Once the pump gives up on the frame (on the virtual clock), its
// channel's buffer holds no more than it did.
class GivenUpFrameTest : public fake::FakeLinkTest {
 protected:
  GivenUpFrameTest() { openPortByName(context, "COM5"); }
};

TEST_F(GivenUpFrameTest, FrameGivenUpOnLeavesItsBufferAsSmallAsBefore) {
  context.receiveBuffer[1].append("kept", 4);
  fake.send(fake::kDeviceHandle, test_support::frameHeader(1, 0xFFFFFFFFu));
  fake.send(fake::kDeviceHandle, std::vector<std::uint8_t>(32u << 20, 0x11));
  EXPECT_EQ(pumpReceive(context, 1, fake::kDeviceHandle), 4u);
  EXPECT_GE(fake.nowMs(), 30000u) << "the pump did not wait the frame out";
  EXPECT_LE(context.receiveBuffer[1].capacity(), ByteQueue::kRetainedCapacity);
  EXPECT_EQ(takeAll(1), (std::vector<std::uint8_t>{'k', 'e', 'p', 't'}));
}

}  // namespace
}  // namespace lanewire
