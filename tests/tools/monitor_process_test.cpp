// lanewire-extcap's POSIX process handling, with a shell standing in for the
// monitor: the status the extcap ends with for each way the monitor ends, and
// the stop that Wireshark closing the FIFO brings, also when Wireshark opens
// the FIFO only after the capture has started.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "exit_status.h"
#include "monitor_process.h"

namespace lanewire::tools {
namespace {

namespace fs = std::filesystem;

// What the extcap writes to its standard error (Wireshark's error of the capture).
struct CapturedErrors {
  std::ostringstream text;
  std::streambuf* saved = std::cerr.rdbuf(text.rdbuf());
  ~CapturedErrors() { std::cerr.rdbuf(saved); }
};

int runShellAsMonitor(const std::string& script, const std::string& fifo) {
  ExtcapRequest request;
  request.query = ExtcapQuery::Capture;
  request.fifo = fifo;
  return runMonitor("/bin/sh", {"-c", script}, request);
}

// A fresh folder of the test's own, removed with it.
struct ScratchFolder {
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "lanewire-extcap-XXXXXX").string();
    path = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// How many of this process's descriptors are open on `path`.
int descriptorsOn(const fs::path& path) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    if (fs::read_symlink(entry.path(), unreadable) == path) ++count;
  }
  return count;
}

// The FIFO (/dev/null here) is no FIFO, so only the monitor's own end counts.
TEST(ExtcapMonitorProcess, TheMonitorsEndBecomesTheExtcapsStatus) {
  struct Case {
    const char* name;
    const char* script;
    int status;
    const char* errors;
  };
  const Case cases[] = {
      {"its exit status", "exit 3", 3, ""},
      {"its error lines, passed on", "echo 'lanewire-monitor: cannot open COM5' >&2; exit 1", kExitFailure,
       "lanewire-monitor: cannot open COM5\n"},
      // Wireshark closed the FIFO and the monitor's next write to it ended it.
      {"SIGPIPE", "kill -PIPE $$", kExitSuccess, ""},
      {"another signal", "kill -KILL $$", kExitFailure, "lanewire-extcap: /bin/sh ended by signal 9\n"},
  };
  for (const Case& c : cases) {
    CapturedErrors errors;
    EXPECT_EQ(runShellAsMonitor(c.script, "/dev/null"), c.status) << c.name;
    EXPECT_EQ(errors.text.str(), c.errors) << c.name;
  }
}

// Wireshark may open its end of the FIFO after the extcap has started (the
// extcap's first look finds no reader), and close it with no traffic: the
// extcap still stops the monitor, which here would otherwise run on for 20 s
// and end with status 4.
TEST(ExtcapMonitorProcess, AFifoReaderThatComesLateAndLeavesStopsTheMonitor) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  const fs::path fifo = scratch.path / "capture";
  const fs::path started = scratch.path / "started";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto waitFor = [](auto condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  };
  bool watched = false;
  std::thread wireshark([&] {
    // Once the monitor runs, the extcap has already looked for a reader once.
    if (!waitFor([&] { return fs::exists(started); })) return;
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader < 0) return;
    // The extcap's write end joins the reader's.
    watched = waitFor([&] { return descriptorsOn(fifo) >= 2; });
    close(reader);
  });
  CapturedErrors errors;
  // The stop (SIGTERM) ends the shell's sleep with it, so nothing outlives the test.
  int status = runShellAsMonitor("trap 'kill $!; exit 0' TERM; touch '" + started.string() +
                                     "'; sleep 20 >/dev/null 2>&1 & wait; exit 4",
                                 fifo.string());
  wireshark.join();
  EXPECT_TRUE(watched) << "the extcap never opened the FIFO once its reader was there";
  EXPECT_EQ(status, kExitSuccess) << "the monitor was not stopped";
  EXPECT_EQ(descriptorsOn(fifo), 0) << "the extcap's end of the FIFO left open";
}

}  // namespace
}  // namespace lanewire::tools
