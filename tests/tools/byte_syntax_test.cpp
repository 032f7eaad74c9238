// The byte notation shared by device scripts and the monitor's --send.
#include <gtest/gtest.h>

#include "byte_syntax.h"

namespace lanewire::tools {
namespace {

// The text is a bare pointer that ends at its first NUL, so a zero byte has to be written in the
// notation itself, as 00 or \0.
struct ByteListCase {
  const char* text;
  Bytes bytes;
};

class ByteListTest : public ::testing::TestWithParam<ByteListCase> {};

TEST_P(ByteListTest, GivesTheBytesWritten) { EXPECT_EQ(parseByteList(GetParam().text), GetParam().bytes); }

// Hex digits may run on without spaces and in either case. A # inside quotes is a byte, while
// outside them it drops the rest.
INSTANTIATE_TEST_SUITE_P(Notations, ByteListTest, ::testing::Values(
    ByteListCase{"", {}},
    ByteListCase{"00 ff 7F", {0x00, 0xff, 0x7f}},
    ByteListCase{"deadBEEF", {0xde, 0xad, 0xbe, 0xef}},
    ByteListCase{"\"hi\" 0d0a", {'h', 'i', 0x0d, 0x0a}},
    ByteListCase{"\"a\"\"b\"", {'a', 'b'}},
    ByteListCase{R"("\"\\\n\r\t\0\x41\xfF")", {'"', '\\', '\n', '\r', '\t', 0x00, 0x41, 0xff}},
    ByteListCase{"01 \"# kept\" # 02 dropped", {0x01, '#', ' ', 'k', 'e', 'p', 't'}},
    ByteListCase{"\"\"", {}}));

class ByteListErrorTest : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

// Only part of the message is compared, so the words around the reason may change.
TEST_P(ByteListErrorTest, IsRefusedWithItsReason) {
  try {
    parseByteList(GetParam().first);
    FAIL() << "accepted " << GetParam().first;
  } catch (const SyntaxError& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().second), std::string::npos) << error.what();
  }
}

// A backslash as the last character counts as an unterminated string, not as an unknown escape.
// "0g" has an even number of digits, so it gets past the odd-count reason.
INSTANTIATE_TEST_SUITE_P(Faults, ByteListErrorTest, ::testing::Values(
    std::pair{"\"open", "unterminated string"},
    std::pair{"\"ends in \\", "unterminated string"},
    std::pair{"abc", "odd number of hex digits"},
    std::pair{"0g", "'0g' is not hex bytes"},
    std::pair{"\"\\q\"", "unknown escape \\q"},
    std::pair{"\"\\x4\"", "\\x needs two hex digits"}));

}  // namespace
}  // namespace lanewire::tools
