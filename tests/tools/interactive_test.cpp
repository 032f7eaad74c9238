// --interactive, --break and the modem lines on the virtual clock: the stop
// policy watches as in the program and, at each look, sends what was typed
// and looks at the modem lines, while the test types lines and drives the
// device's lines at chosen times.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "fake_library.h"
#include "fake_seam.h"
#include "interactive_sender.h"
#include "line_signals.h"
#include "stall_watch.h"
#include "stop_policy.h"

namespace lanewire::tools {
namespace {

using testing::FakePorts;
using testing::FakeStop;
using testing::FakeTypedLines;
using testing::VirtualClock;
using Break = FakePorts::BreakChange;
using testing::Write;

// Differs from the fake ports' default reason, so a message that ends in this text must have taken
// it from `lastErrorText()`.
constexpr char kNoLines[] = "Inappropriate ioctl for device (errno 25)";

// The library's write: every byte taken unless `writeTakes` says how many.
struct FakeWrites : testing::FakeLibrary {
  explicit FakeWrites(Clock& on) : clock(on) {}
  std::int32_t writeFile(std::int32_t, std::uintptr_t, const void* source, std::uint32_t length,
                         std::uint32_t* taken) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Unset, the write takes the full length. At 0 it returns before recording anything or setting
    // `*taken`, so `written` holds accepted writes only.
    std::uint32_t took = writeTakes.value_or(length);
    if (took == 0) return 0;
    auto bytes = static_cast<const std::uint8_t*>(source);
    written.push_back({clock.nowMs(), Bytes(bytes, bytes + took)});
    *taken = took;
    // A short write still reports success; the caller learns of it only by comparing `*taken` with
    // `length`.
    return 1;
  }
  std::mutex mutex;
  std::vector<Write> written;
  std::optional<std::uint32_t> writeTakes;  // 0: the write fails
  Clock& clock;
};

// Keeps what the sender reports as sent, so a case can compare it with what the library took.
struct SentBytes : SessionObserver {
  std::vector<Bytes> bytes;
  void received(std::int32_t, const Bytes&) override {}
  void sent(std::int32_t, const Bytes& written) override { bytes.push_back(written); }
};

// The clock is declared first because the library, ports, seam and stall watch are built with
// references to it. Constructing a scene makes its `fake` the library that the exports reach, so
// with two scenes alive only the newer one may be watched.
struct InteractiveScene {
  InteractiveScene() {
    seam.link = fake.exports();
    seam.typed = &typed;
  }

  // Watches for two virtual seconds, sending typed lines (and with
  // `modemLines`, noting the modem lines) at each look, as the session does.
  StopOutcome watch(bool modemLines = false) {
    StopTimes times;
    // No case sets `pumpDone` or `stopping` or requests a stop on a scene, so this limit is what
    // ends each watch.
    times.limitMs = 2000;
    SessionMessages messages{[this](const std::string& text) { notes.push_back(text); },
                    [this](const std::string& text) { warnings.push_back(text); }};
    SessionPort port("COM5", 7);
    StopPolicy policy(seam, port, times, stallWatch, messages);
    InteractiveSender sender(seam, port, typed, &observer, messages, SendNotes::Told);
    ModemLineWatch modem(ports, port);
    // Runs on the watching thread and borrows locals of this call. The modem lines are checked
    // before typed lines are sent, so at a shared look their notes come first.
    policy.atEachLook([&] {
      if (modemLines) {
        for (const std::string& text : modem.check()) notes.push_back(text);
      }
      sender.sendTyped();
    });
    StopOutcome outcome = policy.watch(pumpDone, stopping);
    // The sender dies with this call, so its result is copied out for the case to read afterwards.
    writeFailed = sender.writeFailed();
    return outcome;
  }
  // The line is queued when the virtual clock reaches `ms`, not now, so this has to be called
  // before `watch()`.
  void typeAt(std::uint64_t ms, std::string line) {
    clock.at(ms, [this, line = std::move(line)] { typed.type(line); });
  }

  VirtualClock clock;
  FakeWrites fake{clock};
  FakePorts ports{clock};
  FakeStop stop;
  FakeTypedLines typed;
  MonitorSeam seam{{}, ports, clock, stop};
  StallWatch stallWatch{clock};
  SentBytes observer;
  std::atomic<bool> pumpDone{false};
  std::atomic<bool> stopping{false};
  std::vector<std::string> notes;
  std::vector<std::string> warnings;
  bool writeFailed = false;
};

TEST(InteractiveTest, TypedLinesAreWrittenInOrderAndObservedAndABadLineIsToldAndSkipped) {
  InteractiveScene scene;
  scene.typeAt(100, "\"hi\" 0d");
  scene.typeAt(200, "zz");
  scene.typeAt(200, "break 0");
  scene.typeAt(200, "  # a comment, and a blank line next");
  scene.typeAt(200, "");
  scene.typeAt(300, "01 02 03");
  EXPECT_EQ(scene.watch().reason, StopReason::TimeLimit);
  ASSERT_EQ(scene.fake.written.size(), 2u);
  EXPECT_EQ(scene.fake.written[0].bytes, (Bytes{'h', 'i', 0x0d}));
  EXPECT_EQ(scene.fake.written[1].bytes, (Bytes{1, 2, 3}));
  // A line goes out at the first look after it is typed, so the time is checked within 20 ms
  // rather than exactly.
  EXPECT_NEAR(static_cast<double>(scene.fake.written[0].atMs), 100.0, 20.0);
  EXPECT_NEAR(static_cast<double>(scene.fake.written[1].atMs), 300.0, 20.0);
  EXPECT_EQ(scene.observer.bytes, (std::vector<Bytes>{{'h', 'i', 0x0d}, {1, 2, 3}}));
  EXPECT_EQ(scene.notes, (std::vector<std::string>{"sent 3 bytes", "sent 3 bytes"}));
  EXPECT_EQ(scene.warnings, (std::vector<std::string>{
                                "standard input line 2: 'zz' is not hex bytes or a quoted string",
                                "standard input line 3: break: cannot use '0' (1 ms to 10 s)"}));
  EXPECT_FALSE(scene.writeFailed);
  // The refused `break 0` must not have touched the line, even briefly.
  EXPECT_TRUE(scene.ports.breaks.empty());
}

TEST(InteractiveTest, ABadLineIsShownShortenedAndEscaped) {
  InteractiveScene scene;
  scene.typeAt(100, "\x1b[2J" + std::string(100, 'x'));
  scene.watch();
  ASSERT_EQ(scene.warnings.size(), 1u);
  // The cut is counted before escaping: ESC, `[2J` and 36 x's make 40 characters, and the escape
  // then shows as four, giving 43 before the dots.
  EXPECT_EQ(scene.warnings[0], "standard input line 1: '\\x1b[2J" + std::string(36, 'x') +
                                   "...' is not hex bytes or a quoted string");
}

TEST(InteractiveTest, AWriteThatFailsOrFallsShortIsToldAndTheLinesAfterItAreStillSent) {
  struct Case {
    const char* name;
    std::uint32_t takes;
    const char* warning;
    // With 1 byte taken of 02 03, the observer gets {2}; with none taken it gets nothing for that
    // line. The 04 sent later arrives in both cases.
    std::vector<Bytes> observed;  // what was taken, and only that
  };
  const Case cases[] = {
      {"fails", 0, "cannot write to COM5: Input/output error (errno 5)", {{4}}},
      {"falls short", 1, "sent only 1 of 2 bytes to COM5", {{2}, {4}}},
  };
  for (const Case& c : cases) {
    InteractiveScene scene;
    // The limit holds from 150 to 250 ms, so it meets only the line typed at 200; the one typed at
    // 300 is written whole.
    scene.clock.at(150, [&scene, &c] { scene.fake.writeTakes = c.takes; });
    scene.typeAt(200, "0203");
    scene.clock.at(250, [&scene] { scene.fake.writeTakes.reset(); });
    scene.typeAt(300, "04");
    scene.watch();
    EXPECT_EQ(scene.warnings, std::vector<std::string>{c.warning}) << c.name;
    EXPECT_EQ(scene.observer.bytes, c.observed) << c.name;
    // The single note belongs to 04: a short write is told as a warning and not also as a note.
    EXPECT_EQ(scene.notes, std::vector<std::string>{"sent 1 byte"}) << c.name;
    // Still true although the last write succeeded, so one failure marks the whole session.
    EXPECT_TRUE(scene.writeFailed) << c.name;
  }
}

TEST(InteractiveTest, TheEndOfInputIsToldOnceAndTheSessionRunsOnToItsLimit) {
  InteractiveScene scene;
  scene.typeAt(100, "41");
  // Added after the line typed at the same time, so it runs second. `ended()` stays false until
  // that line is taken, which puts the note of the end after "sent 1 byte".
  scene.clock.at(100, [&scene] { scene.typed.end(); });
  StopOutcome outcome = scene.watch();
  EXPECT_EQ(outcome.reason, StopReason::TimeLimit);
  EXPECT_GE(scene.clock.nowMs(), 2000u);
  EXPECT_EQ(scene.notes,
            (std::vector<std::string>{"sent 1 byte", "standard input ended; the session goes on to its limits"}));
}

// Calls `sendBreak` directly, without a scene. An empty result means the break was sent or cut
// short by a stop; otherwise it is the port's reason.
TEST(InteractiveTest, ABreakHoldsTheLineForItsDurationAndAStopLetsItGoAtOnce) {
  struct Case {
    const char* name;
    std::uint32_t ms;
    std::optional<std::uint64_t> stopAtMs;
    bool hasLines;
    std::vector<Break> breaks;
    std::optional<std::string> fault;
  };
  const Case cases[] = {
      {"held for its time", 250, {}, true, {{1000, true}, {1250, false}}, {}},
      {"Ctrl-C during it", 5000, 1300, true, {{1000, true}, {1300, false}}, {}},
      {"no break on a pty", 250, {}, false, {}, kNoLines},
  };
  for (const Case& c : cases) {
    VirtualClock clock;
    FakePorts ports{clock};
    FakeStop stop;
    ports.hasModemLines = c.hasLines;
    ports.reason = kNoLines;
    clock.set(1000);
    // The break starts at 1000 and would last until 6000. Letting go at exactly 1300 needs a wait
    // that looks at the stop in steps; one long sleep would record 6000.
    if (c.stopAtMs) clock.at(*c.stopAtMs, [&stop] { stop.request(); });
    EXPECT_EQ(sendBreak(ports, clock, stop, 7, c.ms), c.fault) << c.name;
    EXPECT_EQ(ports.breaks, c.breaks) << c.name;
  }
}

TEST(InteractiveTest, ATypedBreakIsSentDuringTheSessionAndAPortWithoutOneIsSaidSo) {
  InteractiveScene scene;
  scene.typeAt(100, "break");
  scene.typeAt(500, "break 40ms");
  scene.watch();
  // Each held for its time, from the first look after it was typed.
  const std::vector<Break>& breaks = scene.ports.breaks;
  ASSERT_EQ(breaks.size(), 4u);
  EXPECT_TRUE(breaks[0].on && !breaks[1].on && breaks[2].on && !breaks[3].on);
  EXPECT_NEAR(static_cast<double>(breaks[0].atMs), 100.0, 20.0);
  // Unlike the start, the length is exact, because both times are read from the virtual clock
  // around the hold. A bare `break` lasts 250 ms.
  EXPECT_EQ(breaks[1].atMs - breaks[0].atMs, 250u);
  EXPECT_NEAR(static_cast<double>(breaks[2].atMs), 500.0, 20.0);
  EXPECT_EQ(breaks[3].atMs - breaks[2].atMs, 40u);
  EXPECT_EQ(scene.notes, (std::vector<std::string>{"sent a break of 250 ms", "sent a break of 40 ms"}));

  // From here the exports reach this scene's library, so `scene` is not watched again.
  InteractiveScene pty;
  pty.ports.hasModemLines = false;
  pty.ports.reason = kNoLines;
  pty.typeAt(100, "break 100");
  pty.typeAt(200, "41");
  pty.watch();
  EXPECT_EQ(pty.warnings, std::vector<std::string>{std::string("no break sent on COM5: ") + kNoLines});
  EXPECT_EQ(pty.notes, std::vector<std::string>{"sent 1 byte"}) << "the session goes on";
}

TEST(InteractiveTest, EachModemLineChangeIsNotedOnce) {
  InteractiveScene scene;
  // Set before the watch starts, so the first look reports all four lines and later looks report
  // only differences.
  scene.ports.drive({.cts = true, .dsr = true});
  scene.clock.at(100, [&scene] { scene.ports.drive({.cts = false, .dsr = true}); });
  scene.clock.at(200, [&scene] { scene.ports.drive({.cts = false, .dsr = true, .ri = true, .dcd = true}); });
  // Two lines change between looks, giving one note each, CTS before RI. DSR never changes and so
  // appears only in the first note.
  scene.clock.at(300, [&scene] { scene.ports.drive({.cts = true, .dsr = true, .ri = false, .dcd = true}); });
  scene.watch(true);
  EXPECT_EQ(scene.notes, (std::vector<std::string>{"modem lines: CTS on, DSR on, RI off, DCD off", "CTS went off",
                                                   "RI went on", "DCD went on", "CTS went on", "RI went off"}));
}

TEST(InteractiveTest, APortWithoutModemLinesIsSaidSoOnceAndTheWatchGoesOn) {
  InteractiveScene pty;
  pty.ports.hasModemLines = false;
  pty.ports.reason = kNoLines;
  // Typed late, so many looks at the missing modem lines pass first; the single note shows that
  // the message isn't repeated.
  pty.typeAt(1500, "41");
  EXPECT_EQ(pty.watch(true).reason, StopReason::TimeLimit);
  EXPECT_EQ(pty.notes, (std::vector<std::string>{
                           std::string("COM5 reports no modem lines (CTS, DSR, RI, DCD) to watch: ") + kNoLines,
                           "sent 1 byte"}));

  InteractiveScene unplugged;
  // The first look has already succeeded by then, which is why the wording is "stopped reporting"
  // rather than "reports no modem lines".
  unplugged.clock.at(300, [&unplugged] { unplugged.ports.hasModemLines = false; });
  unplugged.watch(true);
  EXPECT_EQ(unplugged.notes, (std::vector<std::string>{
                                 "modem lines: CTS off, DSR off, RI off, DCD off",
                                 "COM5 stopped reporting its modem lines: Input/output error (errno 5); no longer "
                                 "watching them"}));
}

// Standard input as it comes in pieces: lines split where their ends are,
// whatever the pieces, CR LF ends taken as LF ones, and a last line without
// an end kept.
TEST(InteractiveTest, StandardInputIsCutIntoLinesWhateverPiecesItComesIn) {
  // The second piece ends in CR and the third opens with its LF, so one line end spans two reads.
  // The second LF there makes the empty line, and `break 5` and `0` join into `break 50`. The
  // reader shares ownership of the queue, so it stays valid for as long as the reader is kept.
  auto pieces = std::make_shared<std::deque<std::string>>(
      std::deque<std::string>{"\"ab\" 0", "d\r", "\n\nbreak 5", "0\r\n01"});
  StandardInputLines input([pieces](std::uint8_t* destination, std::size_t count) -> std::size_t {
    // Zero bytes read means the end of input, which also completes the unterminated `01`.
    if (pieces->empty()) return 0;
    std::string piece = pieces->front();
    pieces->pop_front();
    // The piece has already left the queue, so each one must fit in `count` for its text to arrive
    // whole.
    std::size_t taken = std::min(count, piece.size());
    std::copy_n(piece.begin(), taken, destination);
    return taken;
  });
  std::vector<std::string> lines;
  // Relies on `ended()` staying false while lines still wait to be taken; otherwise the last ones
  // would be missed.
  while (!input.ended()) {
    for (std::string& line : input.take()) lines.push_back(std::move(line));
    std::this_thread::yield();
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"\"ab\" 0d", "", "break 50", "01"}));
}

}  // namespace
}  // namespace lanewire::tools
