// The monitor's loop over a fake library: a queue of frames the pump takes in
// one per call, and the two channel buffers, with a virtual clock.
#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "fake_library.h"
#include "fake_seam.h"
#include "monitor.h"
#include "stall_watch.h"
#include "typing_line.h"

namespace lanewire::tools {
namespace {

using testing::VirtualClock;

// Each pump call takes in the next frame waiting at the port, into its
// channel's buffer.
struct FakeLink : testing::FakeLibrary {
  std::uint32_t getReceiveSize(std::int32_t channel, std::uintptr_t) override {
    ++pumps;
    if (!driver.empty()) {
      auto [frameChannel, payload] = driver.front();
      driver.pop_front();
      Bytes& buffer = buffers[frameChannel == 1 ? 1 : 0];
      buffer.insert(buffer.end(), payload.begin(), payload.end());
    }
    return static_cast<std::uint32_t>(buffers[channel == 1 ? 1 : 0].size());
  }
  std::int32_t readFile(std::int32_t channel, std::uintptr_t, void* destination, std::uint32_t length,
                        std::uint32_t* taken) override {
    Bytes& buffer = buffers[channel == 1 ? 1 : 0];
    if (length > buffer.size()) return 0;
    std::copy_n(buffer.begin(), length, static_cast<std::uint8_t*>(destination));
    buffer.erase(buffer.begin(), buffer.begin() + length);
    *taken = length;
    return 1;
  }
  std::deque<std::pair<std::int32_t, Bytes>> driver;  // frames waiting at the port
  Bytes buffers[2];
  int pumps = 0;
};

class MonitorTest : public ::testing::Test {
 protected:
  MonitorTest() { link = fake.exports(); }

  void queue(std::int32_t channel, std::string_view text) { fake.driver.push_back({channel, Bytes(text.begin(), text.end())}); }

  // Runs to the frame limit, or until the stop policy would stop it at
  // `stopAtMs` on the virtual clock, for `stopReason`.
  StopReason run(MonitorOptions options, std::optional<std::uint64_t> stopAtMs = {},
                 StopReason stopReason = StopReason::Interrupted) {
    SessionPort port("COM5", 0x1234);
    Monitor monitor(link, port, options, clock, out, out);
    std::atomic<bool> stopping{false};
    if (stopAtMs) clock.at(*stopAtMs, [&] { stopping = true; });
    StopReason reason = monitor.run(stopping) ? StopReason::FrameLimit : stopReason;
    monitor.printTotals(reason);
    return reason;
  }

  FakeLink fake;
  VirtualClock clock;
  LinkExports link;
  std::ostringstream out;
};

TEST_F(MonitorTest, ShowsEveryPayloadOnItsOwnEvenWhenOneChannelSendsSeveral) {
  queue(1, "one");
  queue(1, "two");
  queue(0, "zero");
  queue(1, "three");
  queue(7, "seven");  // any channel word but 1 is channel 0
  MonitorOptions options;
  options.timestamps = false;
  options.frameLimit = 5;
  EXPECT_EQ(run(options), StopReason::FrameLimit);
  EXPECT_EQ(out.str(),
            "ch1 3 bytes\n  0000  6f 6e 65                                          |one|\n"
            "ch1 3 bytes\n  0000  74 77 6f                                          |two|\n"
            "ch0 4 bytes\n  0000  7a 65 72 6f                                       |zero|\n"
            "ch1 5 bytes\n  0000  74 68 72 65 65                                    |three|\n"
            "ch0 5 bytes\n  0000  73 65 76 65 6e                                    |seven|\n"
            "stopped: frame limit reached\n"
            "ch0 total: 2 frames, 9 bytes\n"
            "ch1 total: 3 frames, 11 bytes\n");
  // Five frames took five size calls. A second call before "one" was read would have put "two"
  // behind it in the same buffer, and the two would show as one payload of 6 bytes.
  EXPECT_EQ(fake.pumps, 5);
}

TEST_F(MonitorTest, TakesLargePayloadsOfUnknownSizeWhole) {
  for (std::size_t size : {1u, 2u, 3u, 1000u, 65537u, 3u * 1024 * 1024 + 5}) {
    std::string text(size, 'x');
    text.back() = 'y';
    fake.driver.push_back({1, Bytes(text.begin(), text.end())});
    fake.driver.push_back({0, Bytes(text.begin(), text.end())});
  }
  MonitorOptions options;
  options.quiet = true;
  options.timestamps = false;
  // Six sizes on two channels make 12 frames; a payload read in pieces would reach the limit too
  // early and change the totals.
  options.frameLimit = 12;
  run(options);
  std::uint64_t total = 1 + 2 + 3 + 1000 + 65537 + 3 * 1024 * 1024 + 5;
  EXPECT_EQ(out.str(), "stopped: frame limit reached\nch0 total: 6 frames, " + std::to_string(total) +
                           " bytes\nch1 total: 6 frames, " + std::to_string(total) + " bytes\n");
  // Nothing may be left behind: a remainder would mean a payload was read short.
  EXPECT_TRUE(fake.buffers[0].empty() && fake.buffers[1].empty());
}

TEST_F(MonitorTest, TotalsGiveRatesOverTheTimeItRan) {
  queue(0, "abcd");
  MonitorOptions options;
  options.quiet = true;
  // No frame limit is set, so the stop at 2000 ms ends the run. One frame over 2 s gives 0.5
  // frames/s, and 4 bytes give 2.0 bytes/s.
  EXPECT_EQ(run(options, 2000, StopReason::TimeLimit), StopReason::TimeLimit);
  EXPECT_EQ(clock.nowMs(), 2000u);
  EXPECT_EQ(out.str(),
            "stopped: time limit reached\n"
            "ch0 total: 1 frame, 4 bytes (0.5 frames/s, 2.0 bytes/s)\n"
            "ch1 total: 0 frames, 0 bytes (0.0 frames/s, 0.0 bytes/s)\n"
            "elapsed: 2.000 s\n");
}

// On a terminal the line being typed is kept below the output: taken off
// the screen before each frame and note and drawn again after it.
TEST_F(MonitorTest, ALineBeingTypedIsRedrawnBelowEachFrameAndNote) {
  TypingLine typing(out, testing::clearWithTerminalSequence);
  auto type = [&typing](std::string_view text) {
    return typing.type(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  MonitorOptions options;
  options.timestamps = false;
  options.display = Display::Text;
  options.frameLimit = 1;
  options.typing = &typing;
  SessionPort port("COM5", 0);
  Monitor monitor(link, port, options, clock, out, out);
  EXPECT_TRUE(type("01 0").empty());
  clock.at(100, [this] { queue(1, "hi"); });
  std::atomic<bool> stopping{false};
  EXPECT_TRUE(monitor.run(stopping));
  monitor.note("a note");
  EXPECT_EQ(out.str(), "01 0\r\x1b[Kch1 2 bytes\n  hi\n01 0\r\x1b[Ka note\n01 0");
  out.str("");
  // Backspace takes the last character back and the line is drawn again.
  EXPECT_TRUE(type("x\x7f").empty());
  EXPECT_EQ(type("2\n"), std::vector<std::string>{"01 02"});
  EXPECT_EQ(out.str(), "x\r\x1b[K01 02\n");
  out.str("");
  // With nothing typed, the output is as without a terminal.
  monitor.note("empty");
  EXPECT_EQ(out.str(), "empty\n");
}

TEST_F(MonitorTest, TimestampsCountFromTheStart) {
  MonitorOptions options;
  options.frameLimit = 1;
  clock.set(5000);
  clock.at(6250, [this] { fake.driver.push_back({0, {'!'}}); });
  SessionPort port("COM5", 0);
  Monitor monitor(link, port, options, clock, out, out);
  std::atomic<bool> stopping{false};
  EXPECT_TRUE(monitor.run(stopping));
  EXPECT_EQ(out.str(), "[1.250] ch0 1 byte\n  0000  21                                                |!|\n");
}

TEST_F(MonitorTest, AStopEndsTheLoopAndEmptyPayloadsCountForNothing) {
  // The pump takes this entry off the queue but adds no bytes, so the reported size stays 0 and no
  // frame is counted for channel 0.
  fake.driver.push_back({0, {}});
  queue(1, "x");
  MonitorOptions options;
  options.timestamps = false;
  options.quiet = true;
  EXPECT_EQ(run(options, 5), StopReason::Interrupted);
  EXPECT_EQ(out.str(), "stopped: interrupted\nch0 total: 0 frames, 0 bytes\nch1 total: 1 frame, 1 byte\n");
}

TEST_F(MonitorTest, TextAndRawDisplaysShowThePayloadAlone) {
  MonitorOptions options;
  options.timestamps = false;
  options.frameLimit = 2;
  options.display = Display::Text;
  queue(0, "ok\r\n\x01\\");
  queue(1, "");
  queue(1, "x");
  run(options);
  EXPECT_EQ(out.str().substr(0, out.str().find("stopped")), "ch0 6 bytes\n  ok\\r\\n\\x01\\\\\nch1 1 byte\n  x\n");

  out.str("");
  std::ostringstream notes;
  options.display = Display::Raw;
  queue(0, std::string_view("\0\xff", 2));
  queue(1, "x");
  SessionPort port("COM5", 0);
  Monitor monitor(link, port, options, clock, out, notes);
  std::atomic<bool> stopping{false};
  monitor.printTotals(monitor.run(stopping) ? StopReason::FrameLimit : StopReason::Interrupted);
  EXPECT_EQ(out.str(), std::string("\0\xffx", 3));
  EXPECT_EQ(notes.str().rfind("stopped: frame limit reached\n", 0), 0u);
}

// A pump call that waits, as the watching thread sees it on the virtual clock.
TEST(StallWatchTest, SaysOnceWhichWaitAPumpCallIsInAndWhenAFrameWasDropped) {

  // `before` is the mutex state handed over as the call starts, `now` what the watcher finds once
  // it stalls, and `brought` whether the call returned with a frame.
  struct Case {
    const char* name;
    PumpMutex before, now;
    bool brought;
    const char* stall;  // the note after a second
    const char* after;  // the note when the call returns
  };
  // Plain `Held` does not say by whom, so the earlier state decides. Free and then Held is read as
  // this call waiting for the rest of a frame; Held both times is read as another process.
  const Case cases[] = {
      {"frame given up", PumpMutex::Free, PumpMutex::HeldHere, false, "for the rest of a frame", "dropped a frame"},
      {"frame completes", PumpMutex::Free, PumpMutex::Held, true, "for the rest of a frame", "the frame completed"},
      {"other process, seen by owner", PumpMutex::Free, PumpMutex::HeldElsewhere, false, "another process holds it",
       "let the named mutex go"},
      {"other process, held before the call", PumpMutex::Held, PumpMutex::Held, true, "another process holds it",
       "let the named mutex go"},
      {"no mutex file", PumpMutex::Unknown, PumpMutex::Unknown, false, "who holds the mutex is unknown",
       "unknown which"},
  };
  for (const Case& c : cases) {
    VirtualClock clock;
    StallWatch watch(clock);
    int asked = 0;
    auto mutexNow = [&] { ++asked; return c.now; };
    clock.set(10'000);
    watch.pumpStarting(c.before);
    // 999 ms into the call is still too short to speak of; the note is due at 1000 ms.
    clock.set(10'999);
    EXPECT_EQ(watch.check(mutexNow), std::nullopt) << c.name;
    EXPECT_EQ(asked, 0) << c.name << ": the mutex is asked about only once the call stalls";
    clock.set(11'000);
    auto stall = watch.check(mutexNow);
    ASSERT_TRUE(stall) << c.name;
    EXPECT_NE(stall->find(c.stall), std::string::npos) << c.name << ": " << *stall;
    EXPECT_NE(stall->find("1.0 s"), std::string::npos) << *stall;
    // Ten seconds in, the same call stays unmentioned because its stall was already reported.
    clock.set(20'000);
    EXPECT_EQ(watch.check(mutexNow), std::nullopt) << c.name << ": said twice";
    // The closing note gives the whole wait, 40,000 - 10,000 ms = 30.0 s, not the time since the
    // first note.
    clock.set(40'000);
    auto after = watch.pumpEnded(c.brought);
    ASSERT_TRUE(after) << c.name;
    EXPECT_NE(after->find(c.after), std::string::npos) << c.name << ": " << *after;
    EXPECT_NE(after->find("30.0 s"), std::string::npos) << *after;
  }
  VirtualClock clock;
  StallWatch quick(clock);
  quick.pumpStarting(PumpMutex::Free);
  clock.set(999);
  EXPECT_EQ(quick.pumpEnded(false), std::nullopt) << "a short call that brought nothing is an idle poll";
  clock.set(5000);
  // By now 5 s have passed since the start, so silence here shows that `pumpEnded` cleared the
  // call.
  EXPECT_EQ(quick.check([] { return PumpMutex::Held; }), std::nullopt) << "no call under way";
}

// The race between the two threads, replayed in the order that once printed
// "waiting 18446744073709552.0 s": the watcher's reading of the clock is older
// than the start of the pump call it then looks at.
TEST(StallWatchTest, AReadingFromBeforeThePumpCallStartedIsNoWait) {
  // Hands out the readings in call order and then repeats the last one, so time depends on who
  // asks next and not on sleeping. `readings` must be filled before the first `nowMs`.
  struct SteppedClock : Clock {
    std::vector<std::uint64_t> readings;
    std::size_t next = 0;
    std::uint64_t nowMs() override { return readings[std::min(next++, readings.size() - 1)]; }
    void sleepMs(std::uint32_t) override {}
  } clock;
  // Unsigned, 4980 - 5000 wraps to 2^64 - 20 ms, which is the huge wait quoted above. The end at
  // 5010 makes the call 10 ms long, too short for a note.
  clock.readings = {5000, 4980, 5010};  // the call's start, the watcher's stale look, the call's end
  StallWatch watch(clock);
  watch.pumpStarting(PumpMutex::Free);
  EXPECT_EQ(watch.check([] { return PumpMutex::Free; }), std::nullopt);
  EXPECT_EQ(watch.pumpEnded(false), std::nullopt) << "no bogus dropped frame after it";
}

}  // namespace
}  // namespace lanewire::tools
