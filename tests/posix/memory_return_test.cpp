// Memory given back in real time: a header announcing 0xFFFFFFFF bytes, a
// large part of them, then silence. The pump reads what comes, waits out the
// 30-second give-up and drops the frame; the host's resident memory must
// then come back to about where it was, and stay there as frames go on.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "test_bench.h"

namespace lanewire::posix {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// This process's resident memory (the second field of /proc/self/statm).
std::size_t residentBytes() {
  unsigned long pages = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%lu %lu", &pages, &resident) != 2) resident = 0;
  std::fclose(statm);
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::size_t peakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

class SlowMemoryReturnTest : public LinkTest {
 protected:
  SlowMemoryReturnTest() : LinkTest(std::chrono::seconds(90)) {}
};

TEST_F(SlowMemoryReturnTest, FrameAnnouncingFourGiBGivesItsMemoryBackOnceDropped) {
  const std::size_t sent = 256 * kMiB, bound = 16 * kMiB;
  openHost();
  pty.send(frame(1, {'w', 'a', 'r', 'm'}));  // the allocator's first pages, before the measure
  ASSERT_EQ(pumpUntil(1, port(), 4), 4u);
  lib.takeAll(1);
  const std::size_t before = residentBytes();

  pty.send(frameHeader(1, 0xFFFFFFFFu));
  ASSERT_TRUE(awaitHostQueueAtLeast(pty, 12));
  std::thread device([&] {
    Bytes piece(64 * 1024, 0x5A);
    for (std::size_t done = 0; done < sent;) {
      ssize_t put = write(pty.deviceFd(), piece.data(), piece.size());
      if (put <= 0) return;
      done += static_cast<std::size_t>(put);
    }
  });
  EXPECT_EQ(lib.getReceiveSize(1, port()), 0u) << "the frame was not dropped";
  device.join();
  const std::size_t peak = peakResidentBytes(), afterDrop = residentBytes();
  std::printf("resident memory: %zu KiB before, %zu KiB at the peak, %zu KiB after the drop\n", before / 1024,
              peak / 1024, afterDrop / 1024);
  EXPECT_GE(peak, before + sent / 2) << "the payload never reached the buffer";
  EXPECT_LE(afterDrop, before + bound) << "after the drop";

  // The link goes on, and its buffer grows no more than its frames need.
  for (int i = 0; i < 3; ++i) {
    pty.send(frame(1, patternBytes(1000)));
    ASSERT_EQ(pumpUntil(1, port(), 1000), 1000u);
    EXPECT_EQ(lib.takeAll(1), patternBytes(1000));
  }
  EXPECT_LE(residentBytes(), before + bound) << "after the frames that followed";
}

}  // namespace
}  // namespace lanewire::posix
