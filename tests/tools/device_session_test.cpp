// The simulator's device session over a fake port on a virtual clock: what
// it writes and when, what it shows of the host's bytes, and how a stop ends it.
#include <gtest/gtest.h>

#include <sstream>

#include "device_session.h"
#include "fake_seam.h"
#include "frame_encoding.h"
#include "simulation.h"

namespace lanewire::tools {
namespace {

using testing::FakePorts;
using testing::FakeStop;
using testing::VirtualClock;

// Members are built in the order they stand, so the session comes after everything it is given and
// is destroyed before it. Tests set up the clock and the fake port first, run the session, then
// read ports.writes and out.
struct DeviceScene {
  VirtualClock clock;
  FakePorts ports{clock};
  FakeStop stop;
  SimulatorSeam seam{ports, clock, stop};
  std::ostringstream out;
  DeviceSession session{seam, 7, "COM6", {}, out};

  explicit DeviceScene(DeviceOptions options = {}) : session(seam, 7, "COM6", options, out) {}

  void runScript(std::string_view text) {
    Script script = parseScript(text);
    // A fatal assertion returns from this helper alone: after a parse error nothing is written,
    // and the calling test goes on to its own expectations.
    ASSERT_TRUE(script.errors.empty()) << script.errors[0].message;
    session.runScript(script, "test.lws");
  }
  std::vector<std::uint64_t> writeTimes() const {
    std::vector<std::uint64_t> times;
    for (const auto& write : ports.writes) times.push_back(write.atMs);
    return times;
  }
};

// Expected frames come from encodeFrame, so the tests do not spell out its layout. It adds 12
// bytes to the payload, which the counts below rely on: "abcdef" makes 18 bytes and "x" makes 13.
Bytes frame(std::uint32_t channel, std::string_view payload) {
  return encodeFrame(0, channel, Bytes(payload.begin(), payload.end()));
}

TEST(DeviceSessionTest, ScriptStepsWriteTheirFramesAtTheirTimes) {
  DeviceScene scene;
  scene.runScript("0 \"one\"\ndelay 250ms\n1 \"two\"\n");
  ASSERT_EQ(scene.ports.writes.size(), 2u);
  EXPECT_EQ(scene.ports.writes[0].bytes, frame(0, "one"));
  EXPECT_EQ(scene.ports.writes[1].bytes, frame(1, "two"));
  EXPECT_EQ(scene.writeTimes(), (std::vector<std::uint64_t>{0, 250}));
}

TEST(DeviceSessionTest, ASplitFrameIsWrittenInItsPartsAGapApart) {
  DeviceScene scene;
  // The split numbers are offsets into the 18-byte frame, not part lengths: cuts at 5 and 12 give
  // 0 to 5, 5 to 12 and 12 to 18, so 5, 7 and 6 bytes. Two gaps of 40 ms lie between the three
  // parts.
  scene.runScript("0 \"abcdef\" split=5,12 gap=40ms\n");
  ASSERT_EQ(scene.ports.writes.size(), 3u);
  EXPECT_EQ(scene.ports.writes[0].bytes.size(), 5u);
  EXPECT_EQ(scene.ports.writes[1].bytes.size(), 7u);
  EXPECT_EQ(scene.ports.writes[2].bytes.size(), 6u);
  EXPECT_EQ(scene.writeTimes(), (std::vector<std::uint64_t>{0, 40, 80}));
  EXPECT_NE(scene.out.str().find("in 3 writes 40 ms apart"), std::string::npos) << scene.out.str();
}

TEST(DeviceSessionTest, AReceiveWaitsForItsBytesUntilItsTimeOut) {
  DeviceScene late;
  // Arrivals are put on the clock before the script runs, since runScript returns only when the
  // wait is over. One byte of the two wanted does not end the wait, so it goes on from 150 to 200.
  late.clock.at(150, [&] { late.ports.arrive("x"); });
  try {
    late.runScript("receive 2 timeout=200ms\n");
    FAIL() << "no time-out";
  } catch (const DeviceError& error) {
    EXPECT_STREQ(error.what(), "test.lws:1: waited 200 ms for 2 bytes from the host, got 1");
  }
  EXPECT_NEAR(static_cast<double>(late.clock.nowMs()), 200.0, 2.0);

  DeviceScene inTime;
  inTime.clock.at(150, [&] { inTime.ports.arrive("xy"); });
  inTime.runScript("receive 2 timeout=200ms echo=1\n");
  ASSERT_EQ(inTime.ports.writes.size(), 1u);
  EXPECT_EQ(inTime.ports.writes[0].bytes, frame(1, "xy"));
  EXPECT_LT(inTime.ports.writes[0].atMs, 160u);
}

TEST(DeviceSessionTest, EchoShowsWhatCameInBeforeTheFrameThatAnswersIt) {
  DeviceOptions options;
  options.echoChannel = 1;
  DeviceScene scene(options);
  scene.clock.at(10, [&] { scene.ports.arrive("hi"); });
  scene.session.linger(50);
  ASSERT_EQ(scene.ports.writes.size(), 1u);
  EXPECT_EQ(scene.ports.writes[0].bytes, frame(1, "hi"));
  const std::string shown = scene.out.str();
  std::size_t received = shown.find("<- 2 bytes");
  std::size_t echoed = shown.find("-> ch1 2 bytes (echo)");
  // A missing text gives npos, the largest size_t, so without these two assertions a lost echo
  // line would pass the EXPECT_LT below.
  ASSERT_NE(received, std::string::npos) << shown;
  ASSERT_NE(echoed, std::string::npos) << shown;
  EXPECT_LT(received, echoed) << shown;
  EXPECT_EQ(shown.find("<- 2 bytes", received + 1), std::string::npos) << "shown twice:\n" << shown;
}

// What a receive step claims is shown with it; the rest is shown once, while
// the session lingers over several polls.
TEST(DeviceSessionTest, HostBytesNoStepClaimedAreShownOnce) {
  DeviceScene scene;
  scene.clock.at(5, [&] { scene.ports.arrive("ZAB"); });
  // The receive takes Z (5a) and leaves A and B (41 42) unclaimed. The delay, the write and the
  // linger all follow, and the two bytes may be shown in just one of them.
  scene.runScript("receive 1\ndelay 20ms\n0 \"x\"\n");
  scene.session.linger(100);
  const std::string shown = scene.out.str();
  std::size_t claimed = shown.find("<- 1 byte\n  0000  5a");
  std::size_t rest = shown.find("<- 2 bytes\n  0000  41 42");
  ASSERT_NE(claimed, std::string::npos) << shown;
  ASSERT_NE(rest, std::string::npos) << shown;
  EXPECT_EQ(shown.find("<- ", rest + 1), std::string::npos) << "shown again:\n" << shown;
  EXPECT_EQ(shown.find("<- ", claimed + 1), rest) << shown;
  scene.session.printSummary();
  EXPECT_NE(scene.out.str().find("received 3 bytes"), std::string::npos) << scene.out.str();

  // With --echo the bytes are shown as they arrive, and neither the step that
  // claims some of them nor the linger shows them again.
  DeviceOptions echoing;
  echoing.echoChannel = 1;
  DeviceScene echoed(echoing);
  echoed.clock.at(5, [&] { echoed.ports.arrive("ZAB"); });
  echoed.runScript("receive 1\ndelay 20ms\n");
  echoed.session.linger(100);
  const std::string echoShown = echoed.out.str();
  std::size_t arrived = echoShown.find("<- 3 bytes\n  0000  5a 41 42");
  ASSERT_NE(arrived, std::string::npos) << echoShown;
  EXPECT_EQ(echoShown.find("<- ", arrived + 1), std::string::npos) << "shown again:\n" << echoShown;
}

TEST(DeviceSessionTest, AStopInsideABlockedWriteSaysHowMuchWentOut) {
  DeviceScene scene;
  // The fake write takes 5 bytes and then blocks, and onBlock asks for the stop at that moment.
  // The frame is 18 bytes long, hence 5 of its 18.
  scene.ports.blockingWrite = 5;
  scene.ports.onBlock = [&] { scene.stop.request(); };
  try {
    scene.runScript("0 \"abcdef\"\n0 \"never\"\n");
    FAIL() << "the write was not reported as stopped";
  } catch (const WriteInterrupted& error) {
    EXPECT_STREQ(error.what(), "stopped inside a write: 5 of its 18 bytes went out");
  }
  EXPECT_EQ(scene.ports.writes.size(), 1u);
}

// A stop that comes while the session waits (between load frames, in a split
// frame's gap, in a delay) ends it without another write, which could block.
TEST(DeviceSessionTest, AStopDuringAWaitEndsItWithoutAnotherWrite) {
  DeviceScene load;
  LoadPlan plan;
  plan.count = 5;
  plan.framesPerSecond = 10;
  // At 10 frames per second the second frame is due at 100 ms, so a stop at 50 falls in the wait
  // after the first. No frame is half sent, and runLoad returns instead of throwing.
  load.clock.at(50, [&] { load.stop.request(); });
  load.session.runLoad(plan);
  EXPECT_EQ(load.ports.writes.size(), 1u) << "a frame written after the stop";

  DeviceScene split;
  split.clock.at(20, [&] { split.stop.request(); });
  // Here the stop at 20 ms leaves a frame cut after 5 bytes, with the rest due at 100, so it is
  // reported by WriteInterrupted like a stop in a blocked write.
  EXPECT_THROW(split.runScript("0 \"abcdef\" split=5 gap=100ms\n"), WriteInterrupted);
  EXPECT_EQ(split.ports.writes.size(), 1u);

  DeviceScene delay;
  delay.clock.at(20, [&] { delay.stop.request(); });
  delay.runScript("delay 1s\n0 \"late\"\n");
  EXPECT_TRUE(delay.ports.writes.empty());
  EXPECT_LT(delay.clock.nowMs(), 30u);
}

TEST(DeviceSessionTest, ALoadAtARateSpacesItsFrames) {
  DeviceScene scene;
  LoadPlan plan;
  plan.count = 3;
  plan.framesPerSecond = 4;
  scene.session.runLoad(plan);
  EXPECT_EQ(scene.writeTimes(), (std::vector<std::uint64_t>{0, 250, 500}));
}

}  // namespace
}  // namespace lanewire::tools

namespace lanewire::tools {
namespace {

// A whole simulator run: how it opens and sets up its line, and the status
// and words each way it ends.
TEST(SimulationTest, EachEndHasItsStatusAndWords) {
  // One run of simulate: arrange changes the fake port and the settings before it, and error is
  // the whole text expected on the error stream.
  struct Case {
    const char* name;
    std::function<void(DeviceScene&, DevsimSettings&)> arrange;
    const char* script;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"no open", [](DeviceScene& s, DevsimSettings&) { s.ports.openResult = kNoPort; }, "0 \"x\"\n", 1,
       "lanewire-devsim: cannot open COM6: Input/output error (errno 5)\n"},
      {"setting refused",
       [](DeviceScene& s, DevsimSettings& d) {
         d.line.baud = 12345;
         s.ports.refuse = "12345 baud";
       },
       "0 \"x\"\n", 1, "lanewire-devsim: cannot set COM6 to 12345 baud: Input/output error (errno 5)\n"},
      {"no serial line", [](DeviceScene& s, DevsimSettings&) { s.ports.serialLine = false; }, "0 \"x\"\n", 1,
       "lanewire-devsim: COM6 is not a serial port or terminal: Input/output error (errno 5)\n"},
      {"setting not kept",
       [](DeviceScene& s, DevsimSettings& d) {
         d.line.baud = 9600;
         // The port accepts the setting yet reports 38400 baud, so only comparing what it kept
         // with what was asked finds this. kept has to hold a LineSettings before -> can reach its
         // baud.
         s.ports.kept = LineSettings{};
         s.ports.kept->baud = 38400;
       },
       "0 \"x\"\n", 1, "lanewire-devsim: cannot set COM6 to 9600 baud 8N1: the port kept 38400 baud\n"},
      {"receive timed out", [](DeviceScene&, DevsimSettings&) {}, "receive 1 timeout=200ms\n", 1,
       "lanewire-devsim: s.lws:1: waited 200 ms for 1 byte from the host, got 0\n"},
      {"stopped in a write",
       [](DeviceScene& s, DevsimSettings&) {
         s.ports.blockingWrite = 4;
         // A stop is not a failure, so the status is 0 although the error stream says how much
         // went out. The scene captured by reference lives in the loop body below and outlasts
         // arrange.
         s.ports.onBlock = [&s] { s.stop.request(); };
       },
       "0 \"x\"\n", 0, "lanewire-devsim: stopped inside a write: 4 of its 13 bytes went out\n"},
      {"done", [](DeviceScene&, DevsimSettings&) {}, "0 \"x\"\n", 0, ""},
      {"slow", [](DeviceScene&, DevsimSettings& d) { d.lingerMs = 400'000; }, "0 \"x\"\n", 0, ""},
  };
  for (const Case& c : cases) {
    DeviceScene scene;
    DevsimSettings settings;
    settings.port = "COM6";
    settings.scriptPath = "s.lws";
    settings.device.quiet = true;
    c.arrange(scene, settings);
    std::ostringstream err;
    EXPECT_EQ(simulate(settings, parseScript(c.script), scene.seam, scene.out, err), c.status) << c.name;
    EXPECT_EQ(err.str(), c.error) << c.name;
    // A failed open leaves no handle to close. After a good one the handle is closed exactly once,
    // also when the setup fails, and the settings are compared even where the port refused them.
    if (scene.ports.openResult != kNoPort) {
      EXPECT_EQ(scene.ports.closed, std::vector<PortHandle>{7}) << c.name;
      EXPECT_EQ(scene.ports.configured.describe(), settings.line.describe()) << c.name;
    }
    // A line that was set up goes back as it was found, however the run ended.
    EXPECT_EQ(scene.ports.restores, settings.line.anyGiven() ? 1 : 0) << c.name;
    if (std::string(c.name) == "slow") {
      // One frame of 13 bytes over 400 s is 0.0025 frames/s and 0.0325 bytes/s, the latter shown
      // with two digits as 0.033.
      EXPECT_EQ(scene.out.str(), "sent 1 frame, 13 bytes (0.0025 frames/s, 0.033 bytes/s); received 0 bytes\n")
          << "a slow link's rates are not rounded to 0";
    }
    if (std::string(c.name) == "done") {
      // The rates are those of one 13-byte frame in 1 ms, the time the summary reckons with for
      // this run.
      EXPECT_EQ(scene.out.str(), "sent 1 frame, 13 bytes (1000.0 frames/s, 13000.0 bytes/s); received 0 bytes\n")
          << "--quiet prints the summary alone";
    }
    if (std::string(c.name) == "stopped in a write") {
      // rfind from position 0 tests how the text begins, leaving the rates open. An unfinished
      // frame does not count as sent, but its 4 bytes do.
      EXPECT_EQ(scene.out.str().rfind("sent 0 frames, 4 bytes", 0), 0u) << scene.out.str();
    }
  }
}

}  // namespace
}  // namespace lanewire::tools
