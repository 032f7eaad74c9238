// Setting a line up, reading it back and putting it back, over a fake line
// that keeps only what it is told to keep.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "line_settings.h"

namespace lanewire::tools {
namespace {

// Fields that `set` does not touch stay unset, which is how a case says that a setting was not
// asked for or not reported.
LineSettings asked(std::function<void(LineSettings&)> set) {
  LineSettings settings;
  set(settings);
  return settings;
}

// What the line has after applying `a`, with every framing field filled as a
// real read-back gives it.
LineSettings kept8N1(std::uint32_t baud) {
  // DTR and RTS are left unset, as on a line that does not report them; the "unreported" case
  // depends on this.
  LineSettings line;
  line.baud = baud;
  line.dataBits = 8;
  line.parity = Parity::None;
  line.stopBits = StopBits::One;
  line.flow = Flow::None;
  return line;
}

TEST(UnmetSettings, NamesEveryFieldThePortDidNotKeep) {
  struct Case {
    const char* name;
    LineSettings asked;
    LineSettings kept;
    std::string expected;
  };
  const Case cases[] = {
      {"all kept", asked([](LineSettings& s) { s.baud = 9600; }), kept8N1(9600), ""},
      {"a pty's 7E2", asked([](LineSettings& s) {
         // Three framing fields are asked for, but the line keeps the two stop bits, so only data
         // bits and parity are named.
         s.baud = 9600;
         s.dataBits = 7;
         s.parity = Parity::Even;
         s.stopBits = StopBits::Two;
       }),
       [] {
         LineSettings line = kept8N1(9600);
         line.stopBits = StopBits::Two;
         return line;
       }(),
       "the port kept 8 data bits and no parity"},
      {"three fields", asked([](LineSettings& s) {
         // The message gives the values the port has, not those asked for: 12345 was wanted and
         // 9600 is named.
         s.baud = 12345;
         s.parity = Parity::Odd;
         s.flow = Flow::RtsCts;
       }),
       kept8N1(9600), "the port kept 9600 baud, no parity and no flow control"},
      // Unset framing was asked as 8N1: a port left at 7E1 falls short of it.
      {"defaults judged", asked([](LineSettings& s) { s.baud = 9600; }),
       [] {
         LineSettings line = kept8N1(9600);
         line.dataBits = 7;
         line.parity = Parity::Even;
         return line;
       }(),
       "the port kept 7 data bits and even parity"},
      {"modem lines", asked([](LineSettings& s) {
         // Neither baud nor framing is set on either side, so the two modem lines are all there is
         // to judge.
         s.dtr = false;
         s.rts = true;
       }),
       asked([](LineSettings& s) {
         s.dtr = true;
         s.rts = false;
       }),
       "the port kept DTR on and RTS off"},
      // A field the system does not report (a pty's modem lines) is not judged,
      // nor is framing that was not asked for.
      {"unreported", asked([](LineSettings& s) { s.dtr = false; }), kept8N1(50), ""},
      {"1.5 stop bits", asked([](LineSettings& s) { s.stopBits = StopBits::OneAndHalf; }), kept8N1(9600),
       "the port kept 1 stop bit"},
  };
  for (const Case& c : cases) EXPECT_EQ(unmetSettings(c.asked, c.kept), c.expected) << c.name;
}

// A line that takes what the setting names unless told to refuse or drop a
// field, and logs the calls made on it.
class FakeLine : public LineControl {
 public:
  bool save() override {
    calls.push_back("save");
    // The snapshot is taken even when the save is to report failure; only the result differs.
    // Tests of a failed save therefore look at the calls made, not at the line.
    saved = now;
    return saveWorks;
  }
  bool apply(const LineSettings& settings, std::string& refused) override {
    calls.push_back("apply");
    // A refusal names the setting and leaves the line as it was. The system's reason comes
    // separately, from lastError().
    if (refuse) {
      refused = "12345 baud";
      return false;
    }
    // Starts again from 8N1 and carries over only baud and parity, so tests on this fake can ask
    // for no other framing. An unset baud keeps the present one, which is why `now` must have a
    // baud.
    now = kept8N1(settings.baud.value_or(*now.baud));
    if (settings.parity && !dropParity) now.parity = settings.parity;
    return true;
  }
  bool read(LineSettings& line) override {
    calls.push_back("read");
    line = now;
    return true;
  }
  bool restore() override {
    calls.push_back("restore");
    now = saved;
    return restoreWorks;
  }
  std::string lastError() override { return "Invalid argument (errno 22)"; }

  // Differs from the 9600 the tests ask for, so a line put back can be told from one left as set.
  LineSettings now = kept8N1(38400);
  LineSettings saved;
  bool refuse = false;
  bool dropParity = false;
  bool saveWorks = true;
  bool restoreWorks = true;
  std::vector<std::string> calls;
};

// Both fields differ from what FakeLine starts with (38400, no parity), so setting up and putting
// back each leave a visible change.
LineSettings oddAt9600(bool keepOnExit = false) {
  return asked([keepOnExit](LineSettings& s) {
    s.baud = 9600;
    s.parity = Parity::Odd;
    s.keepOnExit = keepOnExit;
  });
}

TEST(LineSetup, SetsReadsBackAndPutsTheLineBackAsFound) {
  FakeLine line;
  LineSetup setup(line, oddAt9600());
  // An empty result means no fault, here and for restore().
  EXPECT_FALSE(setup.setUp());
  EXPECT_EQ(*line.now.baud, 9600u);
  EXPECT_EQ(*line.now.parity, Parity::Odd);
  EXPECT_FALSE(setup.restore());
  EXPECT_EQ(*line.now.baud, 38400u);
  EXPECT_EQ(*line.now.parity, Parity::None);
  EXPECT_EQ(line.calls, (std::vector<std::string>{"save", "apply", "read", "restore"}));
  // The second call does nothing and reports no error: the log still has its four entries.
  EXPECT_FALSE(setup.restore());  // once
  EXPECT_EQ(line.calls.size(), 4u);
}

TEST(LineSetup, AFieldThePortDroppedIsAFaultAndTheLineStillGoesBack) {
  FakeLine line;
  line.dropParity = true;
  LineSetup setup(line, oddAt9600());
  std::optional<LineFault> fault = setup.setUp();
  ASSERT_TRUE(fault);
  // The fault describes the whole setting asked for, with the unset data and stop bits filled in
  // as 8 and 1, while the reason names only what the port kept instead.
  EXPECT_EQ(fault->what, "9600 baud 8O1");
  EXPECT_EQ(fault->reason, "the port kept no parity");
  // A failed setUp() still leaves the line to be put back by restore(): the 9600 baud had been
  // applied before the read-back showed the missing parity.
  EXPECT_FALSE(setup.restore());
  EXPECT_EQ(*line.now.baud, 38400u);
}

// A port that refuses a setting outright is worded as one that takes it and
// drops a field: what it kept, read back. Only where the read-back cannot
// show the refused field is it the system's reason.
TEST(LineSetup, ARefusedSettingIsWordedAsWhatThePortKept) {
  FakeLine line;
  line.refuse = true;
  LineSetup setup(line, oddAt9600());
  std::optional<LineFault> fault = setup.setUp();
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->words("COM5"), "cannot set COM5 to 9600 baud 8O1: the port kept 38400 baud and no parity");
  EXPECT_EQ(line.calls, (std::vector<std::string>{"save", "apply", "read"}));

  FakeLine unjudged;
  unjudged.refuse = true;
  LineSetup modemLine(unjudged, asked([](LineSettings& s) { s.dtr = true; }));
  fault = modemLine.setUp();
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->words("COM5"), "cannot set COM5 to 12345 baud: Invalid argument (errno 22)");
}

TEST(LineSetup, PutsNothingBackWithNoResetNothingAskedOrNothingSaved) {
  FakeLine kept;
  LineSetup noReset(kept, oddAt9600(true));
  EXPECT_FALSE(noReset.setUp());
  EXPECT_FALSE(noReset.restore());
  EXPECT_EQ(*kept.now.baud, 9600u);

  FakeLine untouched;
  // With no setting asked for the line is not even saved, so the log stays empty.
  LineSetup nothing(untouched, LineSettings{});
  EXPECT_FALSE(nothing.setUp());
  EXPECT_FALSE(nothing.restore());
  EXPECT_TRUE(untouched.calls.empty());

  FakeLine unsaved;
  unsaved.saveWorks = false;
  LineSetup blind(unsaved, oddAt9600());
  // A failed save does not stop the setting from being applied and checked; it only means
  // restore() has nothing to put back, so "read" stays the last call.
  EXPECT_FALSE(blind.setUp());
  EXPECT_FALSE(blind.restore());
  EXPECT_EQ(unsaved.calls.back(), "read");
}

TEST(LineSetup, AFailedRestoreGivesTheReason) {
  FakeLine line;
  line.restoreWorks = false;
  LineSetup setup(line, oddAt9600());
  EXPECT_FALSE(setup.setUp());
  // The result holds the system's text when putting back fails and is empty otherwise.
  EXPECT_EQ(setup.restore(), "Invalid argument (errno 22)");
}

}  // namespace
}  // namespace lanewire::tools
