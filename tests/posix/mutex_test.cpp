// The named mutex of the receive pump, across threads and processes.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "test_bench.h"

namespace lanewire::posix {
namespace {

// Two ports: one where a pump holds the mutex waiting for a payload that the
// test sends only later, one where a complete frame waits for a second pump.
class PumpMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    holderPort = lib.createFile(0, held.hostName().c_str());
    waiterPort = lib.createFile(0, waiting.hostName().c_str());
    ASSERT_NE(holderPort, -1);
    ASSERT_NE(waiterPort, -1);
    waiting.send(frame(0, {'w', 'a', 'i', 't'}));
    ASSERT_TRUE(awaitHostQueueAtLeast(waiting, 16));
    held.send(frameHeader(1, 3));
    ASSERT_TRUE(awaitHostQueueAtLeast(held, 12));
  }
  void TearDown() override {
    lib.closeHandle(1, portArgument(holderPort));
    lib.closeHandle(1, portArgument(waiterPort));
    lib.takeAll(0);
    lib.takeAll(1);
  }

  // The other pump, started now; its result is channel 0's size.
  std::future<std::uint32_t> startWaitingPump() {
    return std::async(std::launch::async, [this] { return lib.getReceiveSize(0, portArgument(waiterPort)); });
  }

  Library& lib = library();
  PtyPair held, waiting;
  std::int32_t holderPort = -1, waiterPort = -1;
};

TEST_F(PumpMutexTest, PumpsOfTwoThreadsExcludeEachOther) {
  auto holder = std::async(std::launch::async, [this] { return lib.getReceiveSize(1, portArgument(holderPort)); });
  ASSERT_TRUE(awaitHostQueueAtMost(held, 0)) << "the holder never took the header";
  auto waiter = startWaitingPump();
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the pump ran while another thread held the mutex";
  held.send({'a', 'b', 'c'});
  EXPECT_EQ(holder.get(), 3u);
  EXPECT_EQ(waiter.get(), 4u);
}

// The holder is a forked copy of this process, which shares the parent's
// mapping of the mutex: its hold must still be its own.
TEST_F(PumpMutexTest, AnotherProcessHoldingTheMutexIsWaitedForUntilItIsKilled) {
  pid_t child = fork();
  if (child == 0) {
    lib.getReceiveSize(1, portArgument(holderPort));  // waits for a payload that never comes
    _exit(0);
  }
  // Having taken the header, the other process is inside its pump, holding the mutex.
  ASSERT_TRUE(awaitHostQueueAtMost(held, 0)) << "the other process never took the header";

  auto waiter = startWaitingPump();
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the pump ran while another process held the mutex";
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(2)), std::future_status::ready)
      << "the mutex outlived its holder";
  EXPECT_EQ(waiter.get(), 4u);

  // The mutex lives in a file of the user's own, which a later run opens as it is.
  struct stat status {};
  ASSERT_EQ(stat(pumpLockPath().c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, getuid());
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  pid_t later = fork();
  if (later == 0) {
    waiting.send(frame(0, {'!'}));
    _exit(pumpUntil(0, portArgument(waiterPort), 5, 2000) == 5 ? 0 : 1);  // 4 bytes came before
  }
  int exit = -1;
  waitpid(later, &exit, 0);
  EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << "a later process could not pump";
}

}  // namespace
}  // namespace lanewire::posix
