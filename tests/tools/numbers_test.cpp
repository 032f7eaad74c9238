// Numbers and durations as the command lines and scripts write them.
#include <gtest/gtest.h>

#include "numbers.h"
#include "seconds_text.h"
#include "stop_handles.h"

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

// The handles lanewire-extcap names in the monitor's environment on Windows:
// anything but two handle values is no request to watch.
TEST(NumbersTest, StopHandlesAreTwoValuesOrNone) {
  std::optional<StopHandles> read = parseStopHandles(stopHandlesText({0x1f4, 18446744073709551615u}));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->request, 0x1f4u);
  EXPECT_EQ(read->asker, 18446744073709551615u);
  for (const char* bad : {"", "12", "12:", ":34", "0:34", "12:0", "12:34:56", "12:34x", "-12:34", " 12:34", "12;34",
                          "18446744073709551616:1"}) {
    EXPECT_EQ(parseStopHandles(bad).has_value(), false) << bad;
  }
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

// The fraction keeps its leading zeros; tenths round half up.
TEST(NumbersTest, DurationsAreWrittenAsSeconds) {
  const std::pair<std::uint64_t, const char*> milliseconds[] = {
      {0, "0.000"}, {7, "0.007"}, {3204, "3.204"}, {61010, "61.010"}, {UINT64_MAX, "18446744073709551.615"}};
  for (const auto& [ms, text] : milliseconds) EXPECT_EQ(secondsText(ms), text) << ms;
  const std::pair<std::uint64_t, const char*> tenths[] = {{0, "0.0"}, {49, "0.0"}, {50, "0.1"}, {950, "1.0"},
                                                          {3249, "3.2"}, {3250, "3.3"}};
  for (const auto& [ms, text] : tenths) EXPECT_EQ(secondsText(ms, SecondsPrecision::Tenths), text) << ms;
}

}  // namespace
}  // namespace lanewire::tools
