// What a faulty script puts in front of the user: every token it quotes cut
// short and with its control bytes escaped, and only the first faults of a
// long faulty script, the rest counted.
#include <gtest/gtest.h>

#include <algorithm>

#include "script.h"

namespace lanewire::tools {
namespace {

bool printable(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

TEST(ScriptErrors, EveryQuotedTokenIsShortAndPrintable) {
  const std::string huge(100000, 'x');
  const std::string hostile = "bogus\x1b[2J\x07\x9b";
  struct Case {
    const char* name;
    std::string line;
    std::string shown;  // what the message quotes of the token
  };
  const Case cases[] = {
      {"first word", hostile + " 00", "'bogus\\x1b[2J\\x07\\x9b'"},
      {"long first word", huge, "'" + huge.substr(0, 40) + "...'"},
      {"frame option", "0 00 " + huge + "=1", "'" + huge.substr(0, 40) + "...'"},
      {"frame option with escapes", "0 00 " + hostile + "=1", "'bogus\\x1b[2J\\x07\\x9b'"},
      {"after receive", "receive 1 " + hostile, "'bogus\\x1b[2J\\x07\\x9b'"},
      {"hex bytes", "0 " + hostile, "'bogus\\x1b[2J\\x07\\x9b'"},
      {"odd hex", "0 " + std::string(99999, 'a'), "'" + std::string(40, 'a') + "...'"},
      {"escape in a string", "0 \"\\\x1b\"", "\\\\x1b"},
      {"number", "delay " + hostile, "'bogus\\x1b[2J\\x07\\x9b'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script = parseScript(c.line);
    ASSERT_EQ(script.errors.size(), 1u);
    const std::string& message = script.errors[0].message;
    EXPECT_NE(message.find(c.shown), std::string::npos) << message;
    EXPECT_LT(message.size(), 160u);
    EXPECT_TRUE(printable(message)) << message;
  }
}

TEST(ScriptErrors, AfterTheFirstTwentyFaultsTheRestAreCounted) {
  std::string text = "0 \"fine\"\n";
  for (int i = 0; i < 2000; ++i) text += "bogus\n";
  Script script = parseScript(text);
  ASSERT_EQ(script.errors.size(), kShownScriptErrors);
  EXPECT_EQ(script.errors.front().line, 2);
  EXPECT_EQ(script.errors.back().line, 21);
  EXPECT_EQ(script.faultyLines, 2000u);
  EXPECT_TRUE(script.steps.empty());
}

// The steps are walked from the text: a fault-free script gives them in
// order however often it is walked.
TEST(ScriptErrors, StepsAreWalkedFromTheTextInOrderEachTime) {
  Script script = parseScript("# start\n0 01\n\ndelay 5\n1 02 # last\n");
  ASSERT_EQ(script.faultyLines, 0u);
  for (int walk = 0; walk < 2; ++walk) {
    std::vector<int> lines;
    for (const Step& step : script.steps) lines.push_back(step.line);
    EXPECT_EQ(lines, (std::vector<int>{2, 4, 5}));
  }
  EXPECT_EQ(script.steps.size(), 3u);
}

}  // namespace
}  // namespace lanewire::tools
