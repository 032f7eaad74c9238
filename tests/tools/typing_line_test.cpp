// Lines typed at a terminal whose own line editing is off: what each key
// does to the line and to the screen, and the lines that come out of
// standard input's reading thread.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "fake_seam.h"
#include "typed_lines.h"
#include "typing_line.h"

namespace lanewire::tools {
namespace {

using Lines = std::vector<std::string>;

std::vector<std::string> typeInto(TypingLine& typing, std::string_view text) {
  return typing.type(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(TypingLineTest, KeysEditTheLineAndTheScreen) {
  struct Case {
    const char* typed;
    Lines lines;
    const char* screen;
  };
  const Case cases[] = {
      {"ab\n", {"ab"}, "ab\n"},
      {"ab\r\ncd\r", {"ab", "cd"}, "ab\ncd\n"},  // CR LF is one line end
      {"ab\bc\n", {"ac"}, "ab\r\x1b[Kac\n"},       // BS as well as DEL
      {"\x7f\x7f" "a\n", {"a"}, "a\n"},            // nothing to take back
      {"\"\xc3\xa9\x7f" "e\"\n", {"\"e\""}, "\"\xc3\xa9\r\x1b[K\"e\"\n"},  // a UTF-8 character goes whole
      {"\n", {""}, "\n"},
      {"a\x1b[A\x15\tb\n", {"a[A\tb"}, "a[A\tb\n"},  // controls but tab dropped
      {"ab\x04" "cd\n", {"ab"}, "ab\n"},  // Ctrl-D ends the input; the partial line is its last
      {"\x04", {}, ""},
      {"ab\x1a" "cd\n", {"ab"}, "ab\n"},  // Ctrl-Z, a Windows console's end of input
  };
  for (const Case& c : cases) {
    std::ostringstream screen;
    TypingLine typing(screen, testing::clearWithTerminalSequence);
    EXPECT_EQ(typeInto(typing, c.typed), c.lines) << c.typed;
    EXPECT_EQ(screen.str(), c.screen) << c.typed;
  }
}

TEST(TypingLineTest, LeavingTakesThePartialLineOffAndEchoesNoMore) {
  std::ostringstream screen;
  TypingLine typing(screen, testing::clearWithTerminalSequence);
  typeInto(typing, "01 0");
  typing.leave();
  EXPECT_TRUE(typeInto(typing, "2\n").empty());
  EXPECT_EQ(screen.str(), "01 0\r\x1b[K");
  EXPECT_TRUE(typing.endTyped());
}

// Standard input's bytes go through the typing line, in pieces as a
// terminal gives them, and its Ctrl-D ends the input.
TEST(TypingLineTest, StandardInputLinesComeEditedFromATerminal) {
  std::ostringstream screen;
  TypingLine typing(screen, testing::clearWithTerminalSequence);
  std::vector<std::string> pieces{"0", "1 0x", "\x7f", "2\n\"hi\"\n", "\x04", "never read\n"};
  std::size_t next = 0;
  StandardInputLines typed(
      [&pieces, &next](std::uint8_t* destination, std::size_t count) -> std::size_t {
        if (next == pieces.size()) return 0;
        const std::string& piece = pieces[next++];
        std::size_t size = std::min(count, piece.size());
        std::copy_n(piece.begin(), size, destination);
        return size;
      },
      &typing);
  Lines lines;
  for (int wait = 0; wait < 5000 && !typed.ended(); ++wait) {
    for (std::string& line : typed.take()) lines.push_back(std::move(line));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::string& line : typed.take()) lines.push_back(std::move(line));
  EXPECT_EQ(lines, (Lines{"01 02", "\"hi\""}));
  EXPECT_EQ(next, 5u);
}

}  // namespace
}  // namespace lanewire::tools
