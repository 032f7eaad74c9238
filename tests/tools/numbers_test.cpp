// Numbers and durations as the command lines and scripts write them.
#include <gtest/gtest.h>

#include "numbers.h"

namespace lanewire::tools {
namespace {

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

}  // namespace
}  // namespace lanewire::tools
