// The byte notation shared by device scripts and the monitor's --send.
#include <gtest/gtest.h>

#include "byte_syntax.h"
#include "hex_dump.h"
#include "numbers.h"

namespace lanewire::tools {
namespace {

struct ByteListCase {
  const char* text;
  Bytes bytes;
};

class ByteListTest : public ::testing::TestWithParam<ByteListCase> {};

TEST_P(ByteListTest, GivesTheBytesWritten) { EXPECT_EQ(parseByteList(GetParam().text), GetParam().bytes); }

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

TEST_P(ByteListErrorTest, IsRefusedWithItsReason) {
  try {
    parseByteList(GetParam().first);
    FAIL() << "accepted " << GetParam().first;
  } catch (const SyntaxError& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().second), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, ByteListErrorTest, ::testing::Values(
    std::pair{"\"open", "unterminated string"},
    std::pair{"\"ends in \\", "unterminated string"},
    std::pair{"abc", "odd number of hex digits"},
    std::pair{"0g", "'0g' is not hex bytes"},
    std::pair{"\"\\q\"", "unknown escape \\q"},
    std::pair{"\"\\x4\"", "\\x needs two hex digits"}));

TEST(NumbersTest, UnsignedAcceptsDecimalAndHexWithinTheLimit) {
  EXPECT_EQ(parseUnsigned("0"), 0u);
  EXPECT_EQ(parseUnsigned("4294967295"), 4294967295u);
  EXPECT_EQ(parseUnsigned("0xCAFE"), 0xcafeu);
  EXPECT_EQ(parseUnsigned("4294967296"), std::nullopt);
  EXPECT_EQ(parseUnsigned("18446744073709551615", UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(parseUnsigned("18446744073709551616", UINT64_MAX), std::nullopt);
  for (const char* bad : {"", "-1", "1.5", "0x", "12ab", " 1"}) EXPECT_EQ(parseUnsigned(bad), std::nullopt) << bad;
  EXPECT_EQ(parseUnsigned("0", 1, 10), std::nullopt);
  EXPECT_EQ(parseUnsigned("10", 1, 10), 10u);
  EXPECT_EQ(parseUnsigned("9", 5, 8), std::nullopt);  // a digit above a small maximum
  EXPECT_EQ(parseUnsigned("8", 5, 8), 8u);
}

TEST(NumbersTest, DurationsTakeAUnitOrTheBareOne) {
  EXPECT_EQ(parseDurationMs("250", TimeUnit::Milliseconds), 250u);
  EXPECT_EQ(parseDurationMs("2", TimeUnit::Seconds), 2000u);
  EXPECT_EQ(parseDurationMs("1.5s", TimeUnit::Milliseconds), 1500u);
  EXPECT_EQ(parseDurationMs("40ms", TimeUnit::Seconds), 40u);
  EXPECT_EQ(parseDurationMs("0.25", TimeUnit::Seconds), 250u);
  // Too long for any double (stod would throw): refused like any other overlong one.
  std::string nines(400, '9');
  for (const std::string& bad : std::vector<std::string>{"", "s", "ms", "1..2", ".5", "5.", "-1", "1m", "1e3", "9999999999", "4000001",
                                nines, nines + "ms"}) {
    EXPECT_EQ(parseDurationMs(bad, TimeUnit::Seconds), std::nullopt) << bad;
  }
  EXPECT_EQ(parseDurationMs("4000000", TimeUnit::Seconds), 4'000'000'000u);
}

TEST(HexDumpTest, SixteenBytesALineWithPrintableText) {
  Bytes bytes = parseByteList("\"temperature=21.5\" 00 7f 20 7e");
  EXPECT_EQ(hexDump(bytes),
            "  0000  74 65 6d 70 65 72 61 74  75 72 65 3d 32 31 2e 35  |temperature=21.5|\n"
            "  0010  00 7f 20 7e                                       |.. ~|\n");
  EXPECT_EQ(hexDump({}), "");
}

}  // namespace
}  // namespace lanewire::tools
