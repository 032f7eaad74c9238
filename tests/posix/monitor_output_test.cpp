// The monitor's wait for the reader of its capture FIFO: bounded by its time
// limit, and ended by Ctrl-C from the first moment, even in a background job
// that started with SIGINT ignored.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_bench.h"

namespace lanewire::posix {
namespace {

struct ReaderWaitCase {
  const char* name;
  bool timeLimit;    // --seconds 1, else none (the wait's own bound is 10 s)
  bool interrupted;  // SIGINT 300 ms after the start
  long atLeastMs, atMostMs;
};

class ReaderWaitTest : public ::testing::TestWithParam<ReaderWaitCase> {
 protected:
  Watchdog watchdog_{std::chrono::seconds(15)};
};

TEST_P(ReaderWaitTest, CaptureFifoWithoutAReaderEndsTheMonitorInTime) {
  const ReaderWaitCase& c = GetParam();
  char directory[] = "/tmp/lanewire-reader-wait-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  std::string fifo = std::string(directory) + "/capture";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  PtyPair pty;
  std::vector<std::string> arguments{LANEWIRE_MONITOR_BUILT, pty.hostName(), "--pcap", fifo};
  if (c.timeLimit) arguments.insert(arguments.end(), {"--seconds", "1"});

  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGINT, SIG_IGN);  // as a shell's background job starts
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(91);
  }
  if (c.interrupted) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGINT);
  }
  std::optional<int> status;
  while (!status && Clock::now() - start < std::chrono::seconds(12)) {
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) == pid) status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  long elapsedMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  if (!status) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  std::filesystem::remove_all(directory);
  ASSERT_TRUE(status) << "the monitor was still waiting after 12 s";
  EXPECT_EQ(*status, 1);
  EXPECT_GE(elapsedMs, c.atLeastMs);
  EXPECT_LE(elapsedMs, c.atMostMs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderWaitTest,
    ::testing::Values(ReaderWaitCase{"EndsAtTheTimeLimit", true, false, 900, 3000},
                      ReaderWaitCase{"EndsAtCtrlC", false, true, 250, 2000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lanewire::posix
