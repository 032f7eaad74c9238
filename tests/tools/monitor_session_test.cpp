// A whole monitor session over the fake seam and a fake library: how it
// opens, sets up the line, sends, ends and what status it ends with. The pump
// runs on its thread as in the program; the clock is virtual. (Stalls and the
// grace around a stuck pump call are the stop policy's, tested on their own.)
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

#include "exit_status.h"
#include "fake_library.h"
#include "fake_seam.h"
#include "monitor_session.h"
#include "typing_line.h"

namespace lanewire::tools {
namespace {

using testing::FakePorts;
using testing::FakeStop;
using testing::FakeTypedLines;
using testing::VirtualClock;

// Time passes only while the pump thread idles between calls: the watching
// (test) thread's sleeps just let it run. So no pump call ever seems to wait,
// and no grace runs out while the real scheduler holds the pump thread back.
// Around a lost line the roles turn: once the line is down the pump's sleeps
// stand still (as a pump call on a dead line returns at once), and while the
// library has no live port (from the lost port's close until it opens again)
// the watcher's sleeps move the time, as only the watcher runs then. So a
// reconnect's times are exact. The clock reads the line and the library's
// port; neither tells it how to pace.
class PumpPacedClock : public VirtualClock {
 public:
  void sleepMs(std::uint32_t milliseconds) override {
    bool watcher = std::this_thread::get_id() == watcher_;
    bool paces = watcher ? portLive != nullptr && !*portLive : line == nullptr || *line == LineState::Up;
    if (paces) {
      VirtualClock::sleepMs(milliseconds);
    } else {
      std::this_thread::yield();
    }
  }
  const std::atomic<LineState>* line = nullptr;
  const std::atomic<bool>* portLive = nullptr;

 private:
  std::thread::id watcher_ = std::this_thread::get_id();
};

// The library: opens give `handle`, one more at each (an open of the port
// still open gives back its handle, as the library does); every pump call on
// the open handle brings the next frame queued. Once the line is lost, `failedOpens` opens fail
// (each told to `onFailedOpen`), then `deadOpens` open on a line still down;
// the one after brings the line back with `framesAfterReturn` queued.
struct SessionLibrary : testing::FakeLibrary {
  std::mutex mutex;
  std::int32_t handle = 5;
  Clock* clock = nullptr;
  FakePorts* ports = nullptr;
  int failedOpens = 0;
  int deadOpens = 0;
  std::function<void()> onFailedOpen;
  std::deque<Bytes> framesAfterReturn;
  std::vector<std::uint64_t> opensAtMs;
  std::optional<std::uintptr_t> open;
  std::deque<Bytes> frames;
  Bytes buffered;
  std::vector<Bytes> written;
  std::vector<std::uintptr_t> writtenTo;
  std::vector<std::size_t> unreadAtWrite;  // frames not yet pumped when each write came
  std::vector<std::uintptr_t> closed;
  bool failWrites = false;
  // The library's debug mode: while on, a close from channel 0 leaves the
  // port open; a close from any other channel ends it and closes.
  bool debugMode = false;
  // Each write, failed or not, brings its bytes back as a frame: a session
  // that ends on its frame limit then ends only after it wrote.
  bool answerWrites = false;
  // False from a close of the port until an open brings its line back; an
  // open that gives back the handle of a port still open brings nothing new.
  std::atomic<bool> portLive{true};

  std::int32_t createFile(std::int32_t, const char*) override {
    std::unique_lock<std::mutex> lock(mutex);
    opensAtMs.push_back(clock->nowMs());
    if (open) {
      portLive = false;
      return static_cast<std::int32_t>(*open);
    }
    if (ports->line != LineState::Up) {
      if (failedOpens-- > 0) {
        lock.unlock();
        if (onFailedOpen) onFailedOpen();
        return -1;
      }
      if (deadOpens-- > 0) {
        open = static_cast<std::uintptr_t>(handle);
        return handle++;
      }
      frames = std::move(framesAfterReturn);
      ports->line = LineState::Up;
      portLive = true;
    }
    if (handle == -1) return -1;
    open = static_cast<std::uintptr_t>(handle);
    return handle++;
  }
  std::int32_t closeHandle(std::int32_t channel, std::uintptr_t port) override {
    std::lock_guard<std::mutex> lock(mutex);
    // The pump thread has returned before any close: the watcher alone runs.
    portLive = false;
    if (channel != 0) debugMode = false;
    if (debugMode) return 1;
    closed.push_back(port);
    if (port == open) open.reset();
    return 1;
  }
  std::uint32_t getReceiveSize(std::int32_t channel, std::uintptr_t port) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (port != open) return 0;
    if (buffered.empty() && !frames.empty()) {
      buffered = frames.front();
      frames.pop_front();
    }
    return channel == 0 ? static_cast<std::uint32_t>(buffered.size()) : 0;
  }
  std::int32_t readFile(std::int32_t channel, std::uintptr_t port, void* destination, std::uint32_t length,
                        std::uint32_t* taken) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (channel != 0 || port != open || length > buffered.size()) return 0;
    std::copy_n(buffered.begin(), length, static_cast<std::uint8_t*>(destination));
    buffered.erase(buffered.begin(), buffered.begin() + length);
    *taken = length;
    return 1;
  }
  std::int32_t writeFile(std::int32_t, std::uintptr_t port, const void* source, std::uint32_t length,
                         std::uint32_t* took) override {
    std::lock_guard<std::mutex> lock(mutex);
    writtenTo.push_back(port);
    auto bytes = static_cast<const std::uint8_t*>(source);
    unreadAtWrite.push_back(frames.size() + (buffered.empty() ? 0 : 1));
    if (answerWrites) frames.emplace_back(bytes, bytes + length);
    if (failWrites) return 0;
    written.emplace_back(bytes, bytes + length);
    *took = length;
    return 1;
  }
  std::int32_t setDebugMode(std::int32_t, std::int32_t value) override {
    std::lock_guard<std::mutex> lock(mutex);
    debugMode = (value & 0xff) != 0;
    return value & 0xff;
  }
};

struct SessionScene {
  SessionScene() {
    fake.clock = &clock;
    fake.ports = &ports;
    clock.line = &ports.line;
    clock.portLive = &fake.portLive;
    seam.link = fake.exports();
    settings.port = "COM5";
    settings.library = "lanewire64.dll";
    settings.monitor.timestamps = false;
  }
  SessionEnd run() { return monitorSession(settings, seam, out, err); }

  SessionLibrary fake;
  PumpPacedClock clock;
  FakePorts ports{clock};
  FakeStop stop;
  MonitorSeam seam{{}, ports, clock, stop};
  MonitorSettings settings;
  std::ostringstream out;
  std::ostringstream err;
};

// The rows of the system failures a session meets, each with its status and words.
TEST(MonitorSessionTest, EachFailureEndsWithItsStatusAndTheSystemsReason) {
  struct Case {
    const char* name;
    std::function<void(SessionScene&)> arrange;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"no open", [](SessionScene& s) { s.fake.handle = -1; }, kExitFailure,
       "lanewire-monitor: cannot open COM5: Input/output error (errno 5)\n"},
      {"no serial line", [](SessionScene& s) { s.ports.serialLine = false; }, kExitFailure,
       "lanewire-monitor: COM5 is not a serial port or terminal: Input/output error (errno 5)\n"},
      {"setting refused",
       [](SessionScene& s) {
         s.settings.line.baud = 12345;
         s.ports.refuse = "12345 baud";
       },
       kExitFailure, "lanewire-monitor: cannot set COM5 to 12345 baud: Input/output error (errno 5)\n"},
      {"hang-up", [](SessionScene& s) { s.clock.at(100, [&s] { s.ports.line = LineState::HungUp; }); }, kExitFailure,
       "lanewire-monitor: lost COM5: hung up (the device or the line went away)\n"},
      {"too few frames",
       [](SessionScene& s) {
         s.settings.monitor.frameLimit = 2;
         s.settings.timeLimitMs = 500;
       },
       kExitTooFewFrames, ""},
      {"Ctrl-C", [](SessionScene& s) { s.clock.at(100, [&s] { s.stop.request(); }); }, kExitSuccess,
       "lanewire-monitor: stopping (Ctrl-C again quits at once)\n"},
  };
  for (const Case& c : cases) {
    SessionScene scene;
    c.arrange(scene);
    SessionEnd end = scene.run();
    EXPECT_EQ(end.status, c.status) << c.name;
    EXPECT_FALSE(end.pumpStillInLibrary) << c.name;
    EXPECT_EQ(scene.err.str(), c.error) << c.name;
    if (c.status != kExitFailure || std::string(c.name) == "hang-up") {
      EXPECT_EQ(scene.fake.closed, std::vector<std::uintptr_t>{5}) << c.name << ": closed once, through the library";
    }
  }
}

TEST(MonitorSessionTest, TheLineSettingsAskedForReachTheLine) {
  SessionScene scene;
  scene.settings.line.baud = 9600;
  scene.settings.line.dataBits = 7;
  scene.settings.line.parity = Parity::Even;
  scene.settings.line.stopBits = StopBits::Two;
  scene.settings.timeLimitMs = 100;
  EXPECT_EQ(scene.run().status, kExitSuccess);
  EXPECT_EQ(scene.ports.configured.describe(), "9600 baud 7E2");
  EXPECT_TRUE(scene.stop.armed);
}

// The library's open makes the line raw: what goes back at the end is the
// line as it was before that open, read there by the tool itself.
TEST(MonitorSessionTest, TheLineGoesBackAsItWasBeforeTheLibraryOpenedIt) {
  struct Case {
    const char* name;
    bool readableBeforeOpen;
    bool keepOnExit;
    std::vector<std::string> restored;
  };
  const Case cases[] = {
      {"read before the open", true, false, {"found"}},
      {"unreadable before the open: as the open left it", false, false, {"opened"}},
      {"--no-reset", true, true, {}},
  };
  for (const Case& c : cases) {
    SessionScene scene;
    scene.ports.readableBeforeOpen = c.readableBeforeOpen;
    scene.settings.line.keepOnExit = c.keepOnExit;
    scene.settings.line.baud = 9600;
    scene.settings.timeLimitMs = 100;
    EXPECT_EQ(scene.run().status, kExitSuccess) << c.name;
    EXPECT_EQ(scene.ports.restored, c.restored) << c.name;
    if (!c.keepOnExit) {
      EXPECT_EQ(scene.ports.foundAsked, std::vector<std::string>{"COM5"}) << c.name;
    }
  }
}

TEST(MonitorSessionTest, SendsThenShowsPayloadsUntilTheFrameLimit) {
  // What the capture and the recording are told, in order.
  struct Observer : SessionObserver {
    std::vector<std::string> events;
    void received(std::int32_t channel, const Bytes& payload) override {
      events.push_back("received ch" + std::to_string(channel) + ' ' + std::string(payload.begin(), payload.end()));
    }
    void sent(std::int32_t channel, const Bytes& bytes) override {
      events.push_back("sent ch" + std::to_string(channel) + ' ' + std::to_string(bytes.size()));
    }
  } observer;
  SessionScene scene;
  scene.settings.monitor.observer = &observer;
  scene.settings.sends = {{'h', 'i'}, {0x01}};
  scene.settings.monitor.frameLimit = 1;
  scene.fake.frames = {{'o', 'k'}};
  EXPECT_EQ(scene.run().status, kExitSuccess);
  EXPECT_EQ(scene.fake.written, (std::vector<Bytes>{{'h', 'i'}, {0x01}}));
  EXPECT_EQ(observer.events, (std::vector<std::string>{"sent ch0 2", "sent ch0 1", "received ch0 ok"}));
  EXPECT_EQ(scene.out.str(),
            "monitoring COM5 through lanewire64.dll (" + std::to_string(sizeof(void*) * 8) + "-bit)\n"
            "sent 2 bytes\nsent 1 byte\n"
            "ch0 2 bytes\n  0000  6f 6b                                             |ok|\n"
            "closed: COM5\n"
            "stopped: frame limit reached\nch0 total: 1 frame, 2 bytes\nch1 total: 0 frames, 0 bytes\n");
  EXPECT_EQ(scene.err.str(), "");
}

// A device that echoes (answerWrites) and a write longer than the driver's
// output queue: the write goes in pieces of at most the queue, with the
// answers pumped between them, for --send (before the pump thread starts)
// and for typed lines (beside it). A write that waited for the device while
// the pump waited for it would never end on Windows.
TEST(MonitorSessionTest, LongWritesGoInPiecesOfTheOutputQueueWithTheAnswersReadBetween) {
  struct Case {
    const char* name;
    std::size_t outputQueue;
    std::vector<std::uint32_t> pieces;
  };
  const Case cases[] = {
      {"the queue the driver reports", 1000, {1000, 1000, 500}},
      {"a queue not reported", 0, {1024, 1024, 452}},
  };
  for (const Case& c : cases) {
    for (bool typedLine : {false, true}) {
      SessionScene scene;
      FakeTypedLines typed;
      scene.ports.outputQueue = c.outputQueue;
      scene.fake.answerWrites = true;
      // Ended by the answers to the pieces, with no time limit, so the virtual
      // clock cannot run out before a typed line's writes are made beside it.
      scene.settings.monitor.frameLimit = c.pieces.size();
      if (typedLine) {
        scene.seam.typed = &typed;
        scene.settings.interactive = true;
        scene.clock.at(100, [&] { typed.type("\"" + std::string(2500, 'x') + "\""); });
      } else {
        scene.settings.sends = {Bytes(2500, 'x')};
      }
      EXPECT_EQ(scene.run().status, kExitSuccess) << c.name;
      std::vector<std::uint32_t> sizes;
      for (const Bytes& piece : scene.fake.written) sizes.push_back(static_cast<std::uint32_t>(piece.size()));
      EXPECT_EQ(sizes, c.pieces) << c.name << (typedLine ? ", typed" : ", --send");
      if (!typedLine) {
        // The pump thread is not running yet: each answer was read before the next piece.
        EXPECT_EQ(scene.fake.unreadAtWrite, std::vector<std::size_t>(c.pieces.size(), 0)) << c.name;
      }
      EXPECT_NE(scene.out.str().find("sent 2500 bytes\n"), std::string::npos) << scene.out.str();
    }
  }
}

// What the capture and the recording are told, in order.
struct EventList : SessionObserver {
  std::vector<std::string> events;
  void received(std::int32_t channel, const Bytes& payload) override {
    events.push_back("received ch" + std::to_string(channel) + ' ' + std::string(payload.begin(), payload.end()));
  }
  void sent(std::int32_t channel, const Bytes& bytes) override {
    events.push_back("sent ch" + std::to_string(channel) + ' ' + std::to_string(bytes.size()));
  }
  void lineLost(const std::string& reason) override { events.push_back("lost: " + reason); }
  void lineBack(std::uint64_t goneMs) override { events.push_back("back after " + std::to_string(goneMs) + " ms"); }
};

// The line goes at 100 ms and is back at the fourth attempt (the third opens
// on a line still down): the lost port is closed before any reopen, as is the
// one that opened too early, the attempts come a second apart, the
// line is set up again, and the payloads after the gap are shown and told.
TEST(MonitorSessionTest, ReconnectClosesReopensEverySecondAndGoesOn) {
  SessionScene scene;
  EventList observer;
  scene.settings.reconnect = true;
  scene.settings.monitor.observer = &observer;
  scene.settings.monitor.frameLimit = 2;
  scene.settings.timeLimitMs = 60'000;  // a backstop: a run that never gets its frames fails, not hangs
  scene.settings.line.baud = 9600;
  scene.fake.frames = {{'o', 'n', 'e'}};
  scene.fake.failedOpens = 2;
  scene.fake.deadOpens = 1;  // a port that opens before its line is there is closed again
  scene.fake.framesAfterReturn = {{'t', 'w', 'o'}};
  scene.clock.at(100, [&scene] { scene.ports.line = LineState::HungUp; });
  SessionEnd end = scene.run();
  EXPECT_EQ(end.status, kExitSuccess);
  EXPECT_EQ(scene.fake.opensAtMs, (std::vector<std::uint64_t>{0, 100, 1100, 2100, 3100}));
  EXPECT_EQ(scene.fake.closed, (std::vector<std::uintptr_t>{5, 6, 7}));
  EXPECT_EQ(scene.ports.configures, 2) << "the line is set up again once back";
  EXPECT_EQ(scene.ports.restores, 1) << "only the port still there is put back";
  EXPECT_EQ(observer.events, (std::vector<std::string>{"received ch0 one",
                                                       "lost: hung up (the device or the line went away)",
                                                       "back after 3000 ms", "received ch0 two"}));
  const std::string shown = scene.out.str();
  const std::string expected =
      "ch0 3 bytes\n  0000  6f 6e 65                                          |one|\n"
      "closed COM5; opening it again every 1.000 s until it is back\n"
      "COM5 is back after 3.000 s; monitoring goes on\n"
      "ch0 3 bytes\n  0000  74 77 6f                                          |two|\n"
      "closed: COM5\n"
      "stopped: frame limit reached\nch0 total: 2 frames, 6 bytes\n";
  EXPECT_NE(shown.find(expected), std::string::npos) << shown;
  EXPECT_EQ(scene.err.str(), "lanewire-monitor: lost COM5: hung up (the device or the line went away)\n");
}

// In debug mode the library keeps a port open against a close from channel 0,
// so the lost port is closed from channel 1 (or the reopen would give back the
// dead handle), and debug mode is set again on the port that came back, which
// the library then keeps open at the end as the monitor says.
TEST(MonitorSessionTest, ReconnectInDebugModeReallyClosesTheLostPortAndKeepsTheNewOne) {
  SessionScene scene;
  scene.settings.debug = true;
  scene.settings.reconnect = true;
  scene.settings.monitor.frameLimit = 2;
  scene.settings.timeLimitMs = 60'000;  // a backstop, as above
  scene.fake.frames = {{'o', 'n', 'e'}};
  scene.fake.failedOpens = 1;
  scene.fake.framesAfterReturn = {{'t', 'w', 'o'}};
  scene.clock.at(100, [&scene] { scene.ports.line = LineState::HungUp; });
  SessionEnd end = scene.run();
  EXPECT_EQ(end.status, kExitSuccess) << scene.err.str();
  EXPECT_EQ(scene.fake.closed, std::vector<std::uintptr_t>{5}) << "the lost port closed, the new one kept";
  EXPECT_EQ(scene.fake.open, std::optional<std::uintptr_t>{6});
  EXPECT_TRUE(scene.fake.debugMode);
  const std::string shown = scene.out.str();
  EXPECT_NE(shown.find("COM5 is back after 1.000 s; monitoring goes on\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("left open (debug mode): COM5\n"), std::string::npos) << shown;
}

// While the line is gone the run's own limits still end it: the time limit
// (status 1: the line was gone at the end) and Ctrl-C (0, as any Ctrl-C).
TEST(MonitorSessionTest, LimitsEndTheWaitForALostLine) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> limitMs;
    bool ctrlCAtSecondFailure;
    int status;
    const char* stopped;
    const char* stillGone;
  };
  const Case cases[] = {
      {"time limit", 2500, false, kExitFailure, "stopped: time limit reached\n",
       "COM5 was still gone after 2.400 s\n"},
      {"Ctrl-C", {}, true, kExitSuccess, "stopped: interrupted\n", "COM5 was still gone after 1.020 s\n"},
  };
  for (const Case& c : cases) {
    SessionScene scene;
    scene.settings.reconnect = true;
    scene.settings.timeLimitMs = c.limitMs;
    scene.fake.failedOpens = 1000;
    if (c.ctrlCAtSecondFailure) {
      scene.fake.onFailedOpen = [&scene] {
        if (scene.fake.opensAtMs.size() == 3) scene.stop.request();
      };
    }
    scene.clock.at(100, [&scene] { scene.ports.line = LineState::HungUp; });
    SessionEnd end = scene.run();
    EXPECT_EQ(end.status, c.status) << c.name;
    EXPECT_EQ(scene.fake.closed, std::vector<std::uintptr_t>{5}) << c.name << ": the lost port, closed once";
    const std::string shown = scene.out.str();
    EXPECT_NE(shown.find(std::string(c.stillGone) + c.stopped), std::string::npos) << c.name << '\n' << shown;
    EXPECT_EQ(shown.find("closed: "), std::string::npos) << c.name << ": no second close\n" << shown;
  }
}

// A line typed once the line is back goes out on the new handle, not the
// lost one. It is typed as the files are told the line is back, so that it
// waits for the watcher's next look whatever the threads' timing; the write
// brings back the frame that ends the run.
TEST(MonitorSessionTest, TypedLinesAfterAReconnectGoToTheNewPort) {
  struct TypesWhenBack : SessionObserver {
    FakeTypedLines* typed = nullptr;
    void received(std::int32_t, const Bytes&) override {}
    void sent(std::int32_t, const Bytes&) override {}
    void lineBack(std::uint64_t) override { typed->type("\"ab\""); }
  };
  FakeTypedLines typed;
  TypesWhenBack observer;
  observer.typed = &typed;
  SessionScene scene;
  scene.seam.typed = &typed;
  scene.settings.reconnect = true;
  scene.settings.interactive = true;
  scene.settings.monitor.observer = &observer;
  scene.settings.monitor.frameLimit = 2;
  scene.fake.frames = {{'o', 'n', 'e'}};
  scene.fake.failedOpens = 1;
  scene.fake.answerWrites = true;
  scene.clock.at(100, [&scene] { scene.ports.line = LineState::HungUp; });
  SessionEnd end = scene.run();
  EXPECT_EQ(end.status, kExitSuccess) << scene.err.str();
  EXPECT_EQ(scene.fake.closed.front(), 5u) << "the lost port";
  EXPECT_EQ(scene.fake.writtenTo, std::vector<std::uintptr_t>{6}) << "the port that came back";
}

// Without --reconnect a lost line still ends the run, with no reopen.
TEST(MonitorSessionTest, WithoutReconnectALostLineEndsTheRun) {
  SessionScene scene;
  scene.clock.at(100, [&scene] { scene.ports.line = LineState::HungUp; });
  EXPECT_EQ(scene.run().status, kExitFailure);
  EXPECT_EQ(scene.fake.opensAtMs, std::vector<std::uint64_t>{0});
}

// --interactive: a line typed while the session runs is written through the
// library after what --send wrote, told to the files and shown; a write that
// fails is reported and ends the session with status 1 when its limit comes
// (here the second frame, which the library brings back for the typed write).
TEST(MonitorSessionTest, TypedLinesAreWrittenDuringTheSessionAndAFailedOneFailsIt) {
  struct Sent : SessionObserver {
    std::vector<Bytes> bytes;
    void received(std::int32_t, const Bytes&) override {}
    void sent(std::int32_t, const Bytes& written) override { bytes.push_back(written); }
  };
  for (bool fails : {false, true}) {
    Sent observer;
    FakeTypedLines typed;
    SessionScene scene;
    scene.seam.typed = &typed;
    scene.settings.interactive = true;
    scene.settings.monitor.observer = &observer;
    scene.settings.sends = {{'h', 'i'}};
    scene.settings.monitor.frameLimit = 2;
    scene.fake.answerWrites = true;
    scene.clock.at(300, [&] {
      scene.fake.failWrites = fails;
      typed.type("\"ab\" 0d");
    });
    SessionEnd end = scene.run();
    if (!fails) {
      EXPECT_EQ(end.status, kExitSuccess);
      EXPECT_EQ(scene.fake.written, (std::vector<Bytes>{{'h', 'i'}, {'a', 'b', 0x0d}}));
      EXPECT_EQ(observer.bytes, (std::vector<Bytes>{{'h', 'i'}, {'a', 'b', 0x0d}}));
      EXPECT_NE(scene.out.str().find("sent 3 bytes\n"), std::string::npos) << scene.out.str();
      EXPECT_EQ(scene.err.str(), "");
    } else {
      EXPECT_EQ(end.status, kExitFailure);
      EXPECT_EQ(scene.fake.written, (std::vector<Bytes>{{'h', 'i'}}));
      EXPECT_EQ(scene.err.str(), "lanewire-monitor: cannot write to COM5: Input/output error (errno 5)\n");
      EXPECT_NE(scene.out.str().find("stopped: frame limit reached"), std::string::npos) << "the session went on";
    }
  }
}

// A line already being typed when the session opens (the terminal and its
// reader are set up first) is taken off for what the session says before it
// watches, as for a frame, and for --send's note; it is off the screen, not
// sent, when the session's last words come.
TEST(MonitorSessionTest, ALineTypedAsTheSessionOpensIsKeptBelowWhatItSays) {
  SessionScene scene;
  // The notes and the typed line on one screen, as on a terminal.
  TypingLine typing(scene.out, testing::clearWithTerminalSequence);
  const std::string typed = "ab";
  typing.type(reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size());
  scene.settings.monitor.typing = &typing;
  scene.settings.sends = {{'h', 'i'}};
  scene.settings.monitor.frameLimit = 1;
  scene.fake.frames = {{'o', 'k'}};
  EXPECT_EQ(scene.run().status, kExitSuccess);
  EXPECT_EQ(scene.out.str(),
            "ab\r\x1b[Kmonitoring COM5 through lanewire64.dll (" + std::to_string(sizeof(void*) * 8) + "-bit)\nab"
            "\r\x1b[Ksent 2 bytes\nab"
            "\r\x1b[Kch0 2 bytes\n  0000  6f 6b                                             |ok|\nab"
            "\r\x1b[Kclosed: COM5\n"
            "stopped: frame limit reached\nch0 total: 1 frame, 2 bytes\nch1 total: 0 frames, 0 bytes\n");
}

}  // namespace
}  // namespace lanewire::tools
