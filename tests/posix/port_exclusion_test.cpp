// A line opened through liblanewire.so is the opener's alone: a second open
// through the library, by another process of any user (root included, whom
// TIOCEXCL lets past), is refused while the first holds it, and the monitor
// says who holds it.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "test_bench.h"

namespace lanewire::posix {
namespace {

// The same device under another name, so the library's table of names does
// not answer from the first open and the system is asked again.
std::string anotherNameFor(const std::string& device) {
  std::size_t slash = device.rfind('/');
  return device.substr(0, slash) + "/." + device.substr(slash);
}

// Opens `name` through the library in a forked process of this user:
// 0 when it opened, 1 when it was refused as busy, 2 when it failed otherwise.
int openInAnotherProcess(const std::string& name) {
  pid_t pid = fork();
  if (pid == 0) {
    std::int32_t handle = library().createFile(0, name.c_str());
    _exit(handle != -1 ? 0 : errno == EBUSY ? 1 : 2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct SecondOpenCase {
  const char* name;
  bool firstClosed;  // the first opener closed the line before the second open
  int expected;      // as openInAnotherProcess reports it
};

class SecondOpenTest : public LinkTest, public ::testing::WithParamInterface<SecondOpenCase> {};

TEST_P(SecondOpenTest, AnotherProcessOpensTheLineOnlyOnceTheFirstHasClosedIt) {
  const SecondOpenCase& c = GetParam();
  openHost();
  if (c.firstClosed) {
    ASSERT_EQ(lib.closeHandle(1, port()), 1);
    host = -1;
  }
  EXPECT_EQ(openInAnotherProcess(anotherNameFor(pty.hostName())), c.expected)
      << "0: opened; 1: refused as busy; 2: failed otherwise (run as uid " << geteuid() << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecondOpenTest,
    ::testing::Values(SecondOpenCase{.name = "WhileTheFirstHoldsIt", .firstClosed = false, .expected = 1},
                      SecondOpenCase{.name = "AfterTheFirstClosedIt", .firstClosed = true, .expected = 0}),
    [](const auto& info) { return std::string(info.param.name); });

// lanewire-monitor's output and exit status for `arguments`.
std::pair<int, std::string> runMonitor(const std::string& arguments) {
  std::string command = std::string(LANEWIRE_MONITOR_BUILT) + " " + arguments + " 2>&1";
  FILE* output = popen(command.c_str(), "r");
  if (output == nullptr) return {-1, {}};
  std::string text;
  char chunk[512];
  for (std::size_t got; (got = fread(chunk, 1, sizeof chunk, output)) > 0;) text.append(chunk, got);
  int status = pclose(output);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

class MonitorExclusionTest : public LinkTest {};

TEST_F(MonitorExclusionTest, MonitorRefusedALineSaysWhoHoldsIt) {
  openHost();
  auto [status, output] = runMonitor(pty.hostName() + " --seconds 1");
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("Device or resource busy"), std::string::npos) << output;
  // This program's name is longer than the 15 bytes the kernel keeps of it.
  EXPECT_NE(output.find("is held by lanewire_posix_tests (pid " + std::to_string(getpid()) + ","), std::string::npos)
      << "the holder is not named:\n" << output;
}

}  // namespace
}  // namespace lanewire::posix
