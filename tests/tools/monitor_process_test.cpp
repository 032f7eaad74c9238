// lanewire-extcap's POSIX process handling, with a shell standing in for the
// monitor: the status the extcap ends with for each way the monitor ends, and
// the stop that Wireshark closing the FIFO brings, also when Wireshark opens
// the FIFO only after the capture has started, and how many stops the
// monitor is sent for each mix of Wireshark's and the user's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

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
      // Its notes (the named mutex's wait, the --flush hint) are on its standard output.
      {"its notes, passed on", "echo 'waiting 1.0 s for the named mutex'; exit 1", kExitFailure,
       "waiting 1.0 s for the named mutex\n"},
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


// Wireshark stops a capture twice (it closes the FIFO and sends SIGTERM), and
// a Ctrl-C on a terminal reaches the extcap: the monitor takes a second
// signal as "quit at once", leaving the line as it set it, so it is asked
// once, and only a second Ctrl-C asks it to quit at once.
TEST(ExtcapMonitorProcess, TheMonitorIsAskedToStopOnceHoweverTheCaptureEnds) {
  enum class Event { CloseFifo, Terminate, Interrupt };
  struct Case {
    const char* name;
    std::vector<Event> events;
    int stopsSent;
  };
  const Case cases[] = {
      {"tshark closes the FIFO, then sends SIGTERM", {Event::CloseFifo, Event::Terminate}, 1},
      {"two SIGTERMs", {Event::Terminate, Event::Terminate}, 1},
      {"one Ctrl-C", {Event::Interrupt}, 1},
      {"Ctrl-C, then tshark's SIGTERM", {Event::Interrupt, Event::Terminate}, 1},
      {"two Ctrl-Cs: quit at once", {Event::Interrupt, Event::Interrupt}, 2},
  };
  for (const Case& c : cases) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path.empty());
    const fs::path fifo = scratch.path / "capture";
    const fs::path started = scratch.path / "started";
    const fs::path stops = scratch.path / "stops";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::thread wireshark([&] {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!(fs::exists(started) && descriptorsOn(fifo) >= 2) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      for (Event event : c.events) {
        if (event == Event::CloseFifo) close(reader);
        if (event == Event::Terminate) kill(getpid(), SIGTERM);
        if (event == Event::Interrupt) kill(getpid(), SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
    CapturedErrors errors;
    // The stand-in counts the SIGTERMs it gets and ends a second after the
    // first (the real monitor takes that long at most to stop).
    int status = runShellAsMonitor("trap 'echo >> \"" + stops.string() + "\"' TERM; touch '" + started.string() +
                                       "'; i=0; while [ ! -s '" + stops.string() +
                                       "' ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done; "
                                       "for i in 1 2 3 4 5 6 7 8 9 10; do sleep 0.1; done; exit 0",
                                   fifo.string());
    wireshark.join();
    if (std::find(c.events.begin(), c.events.end(), Event::CloseFifo) == c.events.end()) close(reader);
    int sent = 0;
    std::ifstream lines(stops);
    for (std::string line; std::getline(lines, line);) ++sent;
    EXPECT_EQ(status, kExitSuccess) << c.name;
    EXPECT_EQ(sent, c.stopsSent) << c.name;
  }
}

}  // namespace
}  // namespace lanewire::tools
