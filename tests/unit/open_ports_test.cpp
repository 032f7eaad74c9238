/*
 * Opens and closes ports through openPortByName and closeRecordedPort over the fake platform,
 * comparing each result with the entries in context.ports and with the calls or device state the
 * fake recorded. Opening returns the low 32 bits of the handle, while closing looks up the full
 * handle, so kLow32 and kDeviceHandle are not interchangeable. The parameterized suite adds the
 * debug mode, which can hold a close back.
 */
#include "failing_allocation.h"
#include "link_fixture.h"
#include "open_ports.h"

namespace lanewire::fake {
namespace {

class OpenPortsTest : public FakeLinkTest {};

constexpr std::int32_t kLow32 = 0x0A5C;

TEST_F(OpenPortsTest, NamesMatchExactlyAndCaseSensitively) {
  fake.addDevice("com5", 0x2000);
  fake.addDevice("COM50", 0x3000);
  ASSERT_EQ(openPortByName(context, "COM5"), kLow32);
  EXPECT_EQ(openPortByName(context, "com5"), 0x2000);
  EXPECT_EQ(openPortByName(context, "COM50"), 0x3000);
  // Three system opens and three entries show that no name was served from another's entry.
  EXPECT_EQ(fake.count(Call::OpenPort), 3u);
  EXPECT_EQ(context.ports.size(), 3u);
}

TEST_F(OpenPortsTest, FailedOpenLeavesNoTraceAndIsTriedAgain) {
  EXPECT_EQ(openPortByName(context, "COM9"), -1);
  // The fault's number counts the COM9 attempt above, so it hits the first COM5 open and the
  // retry, call 3, succeeds.
  fake.inject({Call::OpenPort, 2});
  EXPECT_EQ(openPortByName(context, "COM5"), -1);
  EXPECT_TRUE(context.ports.empty());
  EXPECT_EQ(fake.count(Call::EnableDtrAndRts), 0u);
  EXPECT_EQ(openPortByName(context, "COM5"), kLow32);
  EXPECT_EQ(fake.count(Call::OpenPort), 3u);
}

TEST_F(OpenPortsTest, NullNameFailsWithoutSystemCall) {
  EXPECT_EQ(openPortByName(context, nullptr), -1);
  EXPECT_TRUE(fake.log().empty());
}

TEST_F(OpenPortsTest, OutOfMemoryWhileRecordingClosesTheNewHandle) {
  std::int32_t result = 0;
  // The first allocation fails once the system open has succeeded. The exception must not escape,
  // and the handle must be closed here because no entry is left to close it by.
  EXPECT_FALSE(throwsBadAllocWhenAllocationFails(0, [&] { result = openPortByName(context, "COM5"); }));
  EXPECT_TRUE(allocationFailed());
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(context.ports.empty());
  EXPECT_FALSE(device.open);
  EXPECT_EQ(fake.count(Call::ClosePort), 1u);
  EXPECT_EQ(openPortByName(context, "COM5"), kLow32);
}

TEST_F(OpenPortsTest, CloseOfUnknownOrInvalidHandleMakesNoSystemCall) {
  ASSERT_EQ(openPortByName(context, "COM5"), kLow32);
  fake.clearLog();
  // 0x0A5C is the very number the open returned, yet it is a stranger here because the entry holds
  // the full handle.
  for (Handle stranger : {Handle{0x0A5C}, Handle{0x1234}, platform::kInvalidHandle}) {
    EXPECT_EQ(closeRecordedPort(context, 0, stranger), 1) << stranger;
  }
  EXPECT_TRUE(fake.log().empty());
  EXPECT_TRUE(device.open);
}

TEST_F(OpenPortsTest, CloseReportsTheSystemResultAfterRemovingTheEntry) {
  ASSERT_EQ(openPortByName(context, "COM5"), kLow32);
  fake.inject({Call::ClosePort, 1});
  EXPECT_EQ(closeRecordedPort(context, 0, kDeviceHandle), 0);
  EXPECT_TRUE(context.ports.empty());
}

struct DebugCloseCase {
  const char* name;
  std::uint8_t debugModeBefore;
  std::int32_t channel;
  bool closes;
  std::uint8_t debugModeAfter;
};

class DebugModeCloseTest : public OpenPortsTest,
                           public ::testing::WithParamInterface<DebugCloseCase> {};

TEST_P(DebugModeCloseTest, FollowsTheDebugModeTable) {
  const DebugCloseCase& c = GetParam();
  ASSERT_EQ(openPortByName(context, "COM5"), kLow32);
  context.debugMode = c.debugModeBefore;
  // The result is 1 in every row, so only the device and the entry tell a refused close from a
  // real one.
  EXPECT_EQ(closeRecordedPort(context, c.channel, kDeviceHandle), 1);
  EXPECT_EQ(device.open, !c.closes);
  EXPECT_EQ(context.ports.count("COM5"), c.closes ? 0u : 1u);
  EXPECT_EQ(context.debugMode, c.debugModeAfter);
}

// With the mode on, channel 0 is refused and the mode keeps its value, even 2; channels 1, 5 and
// -1 clear it to 0 and close.
INSTANTIATE_TEST_SUITE_P(
    Cases, DebugModeCloseTest,
    ::testing::Values(
        DebugCloseCase{.name = "OffChannel0Closes", .debugModeBefore = 0, .channel = 0, .closes = true, .debugModeAfter = 0},
        DebugCloseCase{.name = "OffChannel5Closes", .debugModeBefore = 0, .channel = 5, .closes = true, .debugModeAfter = 0},
        DebugCloseCase{.name = "OnChannel0KeepsItOpen", .debugModeBefore = 1, .channel = 0, .closes = false, .debugModeAfter = 1},
        DebugCloseCase{.name = "AnyNonzeroModeChannel0KeepsItOpen", .debugModeBefore = 2, .channel = 0, .closes = false, .debugModeAfter = 2},
        DebugCloseCase{.name = "OnChannel1SwitchesOffAndCloses", .debugModeBefore = 1, .channel = 1, .closes = true, .debugModeAfter = 0},
        DebugCloseCase{.name = "OnChannel5SwitchesOffAndCloses", .debugModeBefore = 1, .channel = 5, .closes = true, .debugModeAfter = 0},
        DebugCloseCase{.name = "OnChannelMinus1SwitchesOffAndCloses", .debugModeBefore = 1, .channel = -1, .closes = true, .debugModeAfter = 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lanewire::fake
