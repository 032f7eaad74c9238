// The documented receive loops, run as written through liblanewire.so on a
// pty pair: the poll() loop of docs/linux.md and the sleeping loop of the
// README and docs/api.md. On a line paced as a device writes it (a byte every
// 87 us, as at 115200 baud) each frame reaches the host as its last byte
// comes, whichever channel it is for and wherever its header splits across
// pumps; frames queued together come all at once; and neither loop spins
// while fewer bytes than a header are queued.
#include <poll.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "test_bench.h"

namespace lanewire::posix {
namespace {

using Exports = test_support::LibraryExports;

// What the loops hand to the host: per channel the bytes so far, and when
// each byte count was reached.
struct Received {
  std::size_t bytes[2] = {0, 0};
  std::vector<std::pair<std::size_t, Clock::time_point>> reached[2];
  void handle(std::int32_t channel, std::uint32_t count) {
    bytes[channel] += count;
    reached[channel].emplace_back(bytes[channel], Clock::now());
  }
  // When the channel first held `count` bytes.
  Clock::time_point when(int channel, std::size_t count) const {
    for (const auto& [total, at] : reached[channel]) {
      if (total >= count) return at;
    }
    return Clock::time_point::max();
  }
};

// The loop of docs/linux.md: pump both channels and read what they hold; a
// pump may take in the other channel's frame, so before waiting it asks
// channel 0's buffer with a one-byte read, which never pumps.
void pollLoop(Exports& lib, std::int32_t handle, Received& got, const std::atomic<bool>& stop) {
  uintptr_t port = portArgument(handle);
  static std::uint8_t bytes[4096];
  while (!stop) {
    int took = 0;
    std::uint32_t taken = 0;
    for (std::int32_t channel = 0; channel < 2; ++channel) {
      std::uint32_t size = lib.getReceiveSize(channel, port);
      std::uint32_t length = size < sizeof bytes ? size : sizeof bytes;
      if (length > 0 && lib.readFile(channel, port, bytes, length, &taken) == 1) {
        got.handle(channel, taken);
        took = 1;
      }
    }
    if (!took && lib.readFile(0, port, bytes, 1, &taken) == 1) {
      got.handle(0, taken);
      took = 1;
    }
    if (!took) {
      pollfd input{handle, POLLIN, 0};
      poll(&input, 1, 100);
    }
  }
}

// The loop of the README and docs/api.md, where the handle cannot be waited
// on (Windows): the same, sleeping a millisecond when nothing came.
void sleepLoop(Exports& lib, std::int32_t handle, Received& got, const std::atomic<bool>& stop) {
  uintptr_t port = portArgument(handle);
  static std::uint8_t bytes[65536];
  while (!stop) {
    int took = 0;
    std::uint32_t taken = 0;
    for (std::int32_t channel = 0; channel <= 1; ++channel) {
      std::uint32_t size = lib.getReceiveSize(channel, port);
      std::uint32_t length = size < sizeof bytes ? size : sizeof bytes;
      if (length > 0 && lib.readFile(channel, port, bytes, length, &taken) == 1) {
        got.handle(channel, taken);
        took = 1;
      }
    }
    if (!took && lib.readFile(0, port, bytes, 1, &taken) == 1) {
      got.handle(0, taken);
      took = 1;
    }
    if (!took) usleep(1000);  // Sleep(1)
  }
}

using Loop = void (*)(Exports&, std::int32_t, Received&, const std::atomic<bool>&);

struct LoopCase {
  const char* name;
  Loop loop;
};

void PrintTo(const LoopCase& c, std::ostream* out) { *out << c.name; }

// A frame as the device sends it, and where it ends in its channel's bytes.
struct SentFrame {
  int channel;
  Bytes bytes;
  std::size_t endInChannel;
  Clock::time_point lastByte;
};

std::vector<SentFrame> framesOfMixedSizes(std::size_t count) {
  std::vector<SentFrame> frames;
  std::size_t ends[2] = {0, 0};
  for (std::size_t i = 0; i < count; ++i) {
    int channel = static_cast<int>((i * 7 / 3) % 2);
    std::size_t size = 1 + (i * 37) % 60;
    ends[channel] += size;
    frames.push_back({channel, frame(static_cast<std::uint32_t>(channel), patternBytes(size, static_cast<std::uint32_t>(i))),
                      ends[channel], {}});
  }
  return frames;
}

long threadCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

class ReceiveLoopTest : public LinkTest, public ::testing::WithParamInterface<LoopCase> {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    openHost();
  }

  // Runs the loop on a thread of its own until `done` holds or `boundMs` passed.
  template <class Done>
  long runLoop(Received& got, Done done, int boundMs, const std::function<void()>& device) {
    std::atomic<bool> stop{false};
    long cpuMs = 0;
    std::thread host([&] {
      long before = threadCpuMs();
      GetParam().loop(lib, this->host, got, stop);
      cpuMs = threadCpuMs() - before;
    });
    device();
    auto bound = Clock::now() + std::chrono::milliseconds(boundMs);
    while (!done() && Clock::now() < bound) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    host.join();
    return cpuMs;
  }
};

// A sanitized build runs the loop several times slower, and a loaded machine
// with it: the paced line's gaps and the lateness bound scale together, so a
// frame left waiting for the next is still late by a gap.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kSlowdown = 3;
#else
constexpr long kSlowdown = 1;
#endif
constexpr long kLateMs = 20 * kSlowdown;

// One byte every 87 us, with quiet gaps of 25 to 45 ms between frames (three
// times that when sanitized): a frame left waiting until the next one's bytes
// wake the loop is late by a gap.
TEST_P(ReceiveLoopTest, EveryFrameOfAPacedLineArrivesAsItsLastByteComes) {
  std::vector<SentFrame> frames = framesOfMixedSizes(40);
  Received got;
  std::atomic<bool> sent{false};
  std::thread device;
  std::size_t total[2] = {0, 0};
  for (const SentFrame& f : frames) total[f.channel] = std::max(total[f.channel], f.endInChannel);
  runLoop(
      got, [&] { return sent && got.bytes[0] >= total[0] && got.bytes[1] >= total[1]; }, 10000, [&] {
        device = std::thread([&] {
          timespec next{};
          clock_gettime(CLOCK_MONOTONIC, &next);
          auto step = [&](long ns) {
            next.tv_nsec += ns;
            while (next.tv_nsec >= 1000000000L) next.tv_nsec -= 1000000000L, ++next.tv_sec;
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
          };
          for (std::size_t i = 0; i < frames.size(); ++i) {
            for (std::uint8_t byte : frames[i].bytes) {
              step(87000);
              pty.send(Bytes{byte});
            }
            frames[i].lastByte = Clock::now();
            step((25000000 + static_cast<long>(i % 5) * 5000000) * kSlowdown);
          }
          sent = true;
        });
      });
  device.join();
  int late = 0;
  long worstMs = 0;
  for (const SentFrame& f : frames) {
    long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(got.when(f.channel, f.endInChannel) - f.lastByte).count());
    worstMs = std::max(worstMs, ms);
    if (ms > kLateMs) ++late;
  }
  EXPECT_EQ(late, 0) << "of " << frames.size() << " frames, " << late << " reached the host over " << kLateMs
                     << " ms after their last byte (worst "
                     << worstMs << " ms)";
}

// 300 small frames in one write: the loop takes them one after another, not
// one a wait.
TEST_P(ReceiveLoopTest, FramesQueuedTogetherArriveAtOnce) {
  std::vector<SentFrame> frames = framesOfMixedSizes(300);
  Bytes burst;
  std::size_t total[2] = {0, 0};
  for (const SentFrame& f : frames) {
    burst.insert(burst.end(), f.bytes.begin(), f.bytes.end());
    total[f.channel] = std::max(total[f.channel], f.endInChannel);
  }
  Received got;
  Clock::time_point written;
  std::thread device;
  runLoop(
      got, [&] { return got.bytes[0] >= total[0] && got.bytes[1] >= total[1]; }, 5000, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the loop is waiting
        written = Clock::now();
        device = std::thread([&] { pty.send(burst); });
      });
  device.join();
  EXPECT_EQ(got.bytes[0], total[0]);
  EXPECT_EQ(got.bytes[1], total[1]);
  Clock::time_point last = std::max(got.when(0, total[0]), got.when(1, total[1]));
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(last - written).count(), 50)
      << "the burst took its frames one wait at a time";
}

// Five stray bytes queued: nothing to take, and nothing to spin on.
TEST_P(ReceiveLoopTest, FewerBytesThanAHeaderDoNotMakeTheLoopSpin) {
  Received got;
  long cpuMs = runLoop(
      got, [] { return false; }, 400, [&] { pty.send(Bytes(5, 0x42)); });
  EXPECT_EQ(got.bytes[0] + got.bytes[1], 0u);
  EXPECT_LT(cpuMs, 60) << "the loop used " << cpuMs << " ms of CPU in 400 ms";
}

INSTANTIATE_TEST_SUITE_P(Loops, ReceiveLoopTest,
                         ::testing::Values(LoopCase{"PollLoop", pollLoop}, LoopCase{"SleepLoop", sleepLoop}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lanewire::posix
