// Bytes both ways through liblanewire.so on a pty pair: the host's writes and
// the device's frames.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "ioctl_spy.h"
#include "test_bench.h"

namespace lanewire::posix {
namespace {

class TransferTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    openHost();
  }
};

Bytes everyByteValueTwice() {
  Bytes bytes;
  for (int value = 255; value >= 0; --value) bytes.push_back(static_cast<std::uint8_t>(value));
  bytes.insert(bytes.end(), bytes.begin(), bytes.end());
  return bytes;
}

// The host end starts in the terminal's cooked defaults (line editing, echo,
// signals, CR/NL translation, output processing): none of it may touch a byte.
TEST_F(TransferTest, EveryByteValueCrossesUnchangedBothWays) {
  Bytes bytes = everyByteValueTwice();
  std::uint32_t written = 0;
  ASSERT_EQ(lib.writeFile(0, port(), bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written), 1);
  EXPECT_EQ(written, bytes.size());
  EXPECT_EQ(pty.receive(bytes.size()), bytes);

  pty.send(frame(1, bytes));
  EXPECT_EQ(pumpUntil(1, port(), static_cast<std::uint32_t>(bytes.size())), bytes.size());
  EXPECT_EQ(lib.takeAll(1), bytes);
  EXPECT_TRUE(pty.receiveAnything().empty()) << "nothing may be added to either direction (echo)";
}

TEST_F(TransferTest, WritesReportOneOrZeroAndTheCount) {
  std::uint32_t written = 99;
  EXPECT_EQ(lib.writeFile(0, port(), "", 0, &written), 1);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(lib.writeFile(0, port(), "ab", 2, nullptr), 1);
  EXPECT_EQ(pty.receive(2), (Bytes{'a', 'b'}));

  int unused[2];
  ASSERT_EQ(pipe(unused), 0);
  close(unused[0]);
  close(unused[1]);
  for (uintptr_t stranger : {portArgument(-1), static_cast<uintptr_t>(unused[1]), uintptr_t{1} << 40}) {
    written = 99;
    EXPECT_EQ(lib.writeFile(0, stranger, "x", 1, &written), 0) << stranger;
    EXPECT_EQ(written, 0u) << stranger;
  }
}

// A blocking write into a full pty that a signal interrupts returns what it
// had written so far; the library writes on until the count is complete.
TEST_F(TransferTest, WriteLargerThanThePtysBufferCompletesThroughSignals) {
  struct sigaction interrupt {};
  interrupt.sa_handler = [](int) {};
  sigemptyset(&interrupt.sa_mask);  // no SA_RESTART: the write sees the signal
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &interrupt, &previous), 0);

  Bytes bytes = patternBytes(256 * 1024, 7);
  std::uint32_t written = 0;
  std::int32_t result = -1;
  std::atomic<bool> done = false;
  std::thread writer([&] {
    result = lib.writeFile(0, port(), bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written);
    done = true;
  });
  Bytes arrived;
  while (arrived.size() < bytes.size()) {
    if (!done) pthread_kill(writer.native_handle(), SIGUSR1);
    Bytes part = pty.receive(std::min<std::size_t>(1000, bytes.size() - arrived.size()), 200);
    if (part.empty()) break;
    arrived.insert(arrived.end(), part.begin(), part.end());
  }
  writer.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(written, bytes.size());
  EXPECT_TRUE(arrived == bytes) << arrived.size() << " of " << bytes.size() << " bytes arrived";
}

TEST_F(TransferTest, FramesOfEverySizeLandInTheirChannelsBuffers) {
  Bytes small = patternBytes(16, 1), medium = patternBytes(256, 2), large = patternBytes(4096, 3);
  Bytes stream;
  for (const Bytes& part : {frame(1, small, 0xABCD), frame(0, large), frame(7, medium), frame(0, {}), frame(1, large)}) {
    stream.insert(stream.end(), part.begin(), part.end());
  }
  std::thread device([&] { pty.send(stream); });

  EXPECT_EQ(pumpUntil(1, port(), 16), 16u);
  EXPECT_EQ(pumpUntil(0, port(), 4096), 4096u);
  EXPECT_EQ(pumpUntil(0, port(), 4352), 4352u) << "channel word 7 counts as channel 0";
  EXPECT_EQ(pumpUntil(1, port(), 16 + 4096), 16u + 4096u) << "the empty frame adds nothing";
  device.join();
  Bytes zero = large, one = small;
  zero.insert(zero.end(), medium.begin(), medium.end());
  one.insert(one.end(), large.begin(), large.end());
  EXPECT_EQ(lib.takeAll(0), zero);
  EXPECT_EQ(lib.takeAll(1), one);
}

// Fewer than a header's bytes take nothing, but are read ahead: the
// descriptor then has nothing to read, so a host that poll()s it between
// pumps sleeps rather than spins, and a later pump asks the driver once.
TEST_F(TransferTest, FewerThanAHeaderQueuedTakesNothingAndLeavesThePollQuiet) {
  Bytes whole = frame(0, {'o', 'k'});
  pty.send(Bytes(whole.begin(), whole.begin() + 5));
  ASSERT_TRUE(awaitHostQueueAtLeast(pty, 5));
  for (int pump = 0; pump < 2; ++pump) {
    IoctlSpy spy;
    EXPECT_EQ(lib.getReceiveSize(0, port()), 0u) << pump;
    EXPECT_EQ(spy.callsOn(host, FIONREAD).size(), 1u) << pump;
  }
  EXPECT_EQ(pty.queuedAtHost(), 0);
  pollfd input{host, POLLIN, 0};
  EXPECT_EQ(poll(&input, 1, 0), 0) << "the descriptor still reports input: a host's wait would spin";
  pty.send(Bytes(whole.begin() + 5, whole.end()));
  EXPECT_EQ(pumpUntil(0, port(), 2), 2u);
  EXPECT_EQ(lib.takeAll(0), (Bytes{'o', 'k'}));
}

// A tty's count holds until someone reads: a frame the first query found
// whole is taken with that one query, and a frame that had not all come yet
// is queried for again.
TEST_F(TransferTest, FrameQueuedWholeTakesOneStatusQuery) {
  struct Case {
    std::size_t payload, sentFirst;
    std::size_t queries;
  };
  for (Case c : {Case{.payload = 256, .sentFirst = 12 + 256, .queries = 1}, Case{.payload = 0, .sentFirst = 12, .queries = 1},
                 Case{.payload = 256, .sentFirst = 12 + 100, .queries = 2}}) {
    Bytes whole = frame(1, patternBytes(c.payload, 9));
    pty.send(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.sentFirst)));
    ASSERT_TRUE(awaitHostQueueAtLeast(pty, static_cast<int>(c.sentFirst)));
    std::size_t queries = 0;
    {
      IoctlSpy spy;
      std::thread rest([&] {
        if (c.sentFirst == whole.size()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pty.send(Bytes(whole.begin() + static_cast<std::ptrdiff_t>(c.sentFirst), whole.end()));
      });
      EXPECT_EQ(lib.getReceiveSize(1, port()), c.payload) << c.payload << " bytes, " << c.sentFirst << " first";
      rest.join();
      queries = spy.callsOn(host, FIONREAD).size();
    }
    if (c.sentFirst == whole.size()) {
      EXPECT_EQ(queries, c.queries) << c.payload << " bytes";
    } else {
      EXPECT_GE(queries, c.queries) << "a payload not all counted is asked for again";
    }
    EXPECT_EQ(lib.takeAll(1), patternBytes(c.payload, 9));
  }
}

// The pty holds about 4 KiB for the host end; the device's write only ends
// when the host has taken the rest.
TEST_F(TransferTest, PayloadLargerThanThePtysBufferArrivesWhole) {
  Bytes payload = patternBytes(256 * 1024, 5);
  std::thread device([&] { pty.send(frame(1, payload)); });
  EXPECT_EQ(pumpUntil(1, port(), static_cast<std::uint32_t>(payload.size()), 20000), payload.size());
  device.join();
  EXPECT_EQ(lib.takeAll(1), payload);
}

// A pump waiting for the rest of a payload takes it the moment it arrives,
// not at the end of a 100 ms wait. The last part is sent at several moments
// into such a wait, so a pump that sleeps would lag by 90, 70 and 50 ms.
TEST_F(TransferTest, RestOfASplitPayloadIsTakenAsSoonAsItArrives) {
  Bytes payload = patternBytes(600, 6);
  Bytes whole = frame(0, payload);
  auto split = whole.begin() + 200;
  long fastest = 1000;
  for (int delayMs : {210, 230, 250}) {
    pty.send(Bytes(whole.begin(), split));
    ASSERT_TRUE(awaitHostQueueAtLeast(pty, 200));
    auto pump = std::async(std::launch::async, [&] {
      std::uint32_t size = lib.getReceiveSize(0, port());
      return std::make_pair(size, Clock::now());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    auto sent = Clock::now();
    pty.send(Bytes(split, whole.end()));
    auto [size, returned] = pump.get();
    EXPECT_EQ(size, payload.size());
    EXPECT_EQ(lib.takeAll(0), payload);
    fastest = std::min<long>(fastest, std::chrono::duration_cast<std::chrono::milliseconds>(returned - sent).count());
  }
  EXPECT_LT(fastest, 25) << "the pump slept instead of waiting for input";
}

}  // namespace
}  // namespace lanewire::posix
