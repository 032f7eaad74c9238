/*
 * Checks `openPort` and `closePort` through three views at once: the returned value, the table in
 * `context`, and the system calls logged by `fake`. Opens share one system handle per name until a
 * close removes the entry, and a failed step must leave neither an entry nor an open device
 * behind. Debug mode, held in the same context, changes what a close does, so its cases set it
 * after the open and before the close.
 */
#include "failing_allocation.h"
#include "link_fixture.h"
#include "port_table.h"

namespace lanewire::fake {
namespace {

class PortTableTest : public FakeLinkTest {};

constexpr std::int32_t kLow32 = 0x0A5C;

TEST_F(PortTableTest, OneSystemOpenPerNameWhileItIsOpen) {
  EXPECT_EQ(openPort(context, "COM5"), kLow32);
  EXPECT_EQ(openPort(context, "COM5"), kLow32);
  EXPECT_EQ(fake.count(Call::OpenPort), 1u);
  EXPECT_EQ(fake.count(Call::EnableDtrAndRts), 1u);  // line set up on the first open only

  EXPECT_EQ(closePort(context, 0, kDeviceHandle), 1);
  EXPECT_FALSE(device.open);
  EXPECT_EQ(openPort(context, "COM5"), kLow32);
  EXPECT_EQ(fake.count(Call::OpenPort), 2u);
  EXPECT_EQ(fake.count(Call::EnableDtrAndRts), 2u);
}

TEST_F(PortTableTest, NamesMatchExactlyAndCaseSensitively) {
  // One name differs from COM5 in case and the other only by a trailing character. Distinct
  // handles show that neither a case-blind nor a prefix match returned COM5's entry.
  fake.addDevice("com5", 0x2000);
  fake.addDevice("COM50", 0x3000);
  ASSERT_EQ(openPort(context, "COM5"), kLow32);
  EXPECT_EQ(openPort(context, "com5"), 0x2000);
  EXPECT_EQ(openPort(context, "COM50"), 0x3000);
  EXPECT_EQ(fake.count(Call::OpenPort), 3u);
  EXPECT_EQ(context.ports.size(), 3u);
}

TEST_F(PortTableTest, FailedOpenLeavesNoTraceAndIsTriedAgain) {
  EXPECT_EQ(openPort(context, "COM9"), -1);
  fake.inject({Call::OpenPort, 2});
  EXPECT_EQ(openPort(context, "COM5"), -1);
  EXPECT_TRUE(context.ports.empty());
  EXPECT_EQ(fake.count(Call::EnableDtrAndRts), 0u);
  EXPECT_EQ(openPort(context, "COM5"), kLow32);
  EXPECT_EQ(fake.count(Call::OpenPort), 3u);
}

TEST_F(PortTableTest, NullNameFailsWithoutSystemCall) {
  EXPECT_EQ(openPort(context, nullptr), -1);
  EXPECT_TRUE(fake.log().empty());
}

TEST_F(PortTableTest, OutOfMemoryWhileRecordingClosesTheNewHandle) {
  std::int32_t result = 0;
  // By the time memory runs out the system has already opened the port. With no entry to find it
  // by, the handle could never be closed later, so the open must close it itself and report -1.
  EXPECT_FALSE(throwsBadAllocWhenAllocationFails(0, [&] { result = openPort(context, "COM5"); }));
  EXPECT_TRUE(allocationFailed());
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(context.ports.empty());
  EXPECT_FALSE(device.open);
  EXPECT_EQ(fake.count(Call::ClosePort), 1u);
  EXPECT_EQ(openPort(context, "COM5"), kLow32);
}

TEST_F(PortTableTest, CloseOfUnknownOrInvalidHandleMakesNoSystemCall) {
  ASSERT_EQ(openPort(context, "COM5"), kLow32);
  fake.clearLog();
  // Unknown handles still give 1, the same as a successful close, so a caller cannot learn from
  // the result that nothing was done.
  for (Handle stranger : {Handle{0x0A5C}, Handle{0x1234}, platform::kInvalidHandle}) {
    EXPECT_EQ(closePort(context, 0, stranger), 1) << stranger;
  }
  EXPECT_TRUE(fake.log().empty());
  EXPECT_TRUE(device.open);
}

TEST_F(PortTableTest, CloseReportsTheSystemResultAfterRemovingTheEntry) {
  ASSERT_EQ(openPort(context, "COM5"), kLow32);
  // A failing system close gives 0, yet the entry goes all the same, so the next open of the name
  // would ask the system for a new handle.
  fake.inject({Call::ClosePort, 1});
  EXPECT_EQ(closePort(context, 0, kDeviceHandle), 0);
  EXPECT_TRUE(context.ports.empty());
}

struct DebugCloseCase {
  std::uint8_t debugModeBefore;
  std::int32_t channel;
  bool closes;
  std::uint8_t debugModeAfter;
};

class DebugModeCloseTest : public PortTableTest,
                           public ::testing::WithParamInterface<DebugCloseCase> {};

TEST_P(DebugModeCloseTest, FollowsTheDebugModeTable) {
  const DebugCloseCase& c = GetParam();
  ASSERT_EQ(openPort(context, "COM5"), kLow32);
  context.debugMode = c.debugModeBefore;
  EXPECT_EQ(closePort(context, c.channel, kDeviceHandle), 1);
  EXPECT_EQ(device.open, !c.closes);
  EXPECT_EQ(context.ports.count("COM5"), c.closes ? 0u : 1u);
  EXPECT_EQ(context.debugMode, c.debugModeAfter);
}

// Fields are mode before, channel, closes, mode after. For example {2, 0, false, 2} keeps the port
// open and the mode at 2, while {1, -1, true, 0} closes it and switches the mode off: with debug
// mode on, only channel 0 holds the port.
INSTANTIATE_TEST_SUITE_P(Cases, DebugModeCloseTest,
                         ::testing::Values(DebugCloseCase{0, 0, true, 0}, DebugCloseCase{0, 5, true, 0},
                                           DebugCloseCase{1, 0, false, 1}, DebugCloseCase{2, 0, false, 2},
                                           DebugCloseCase{1, 1, true, 0}, DebugCloseCase{1, 5, true, 0},
                                           DebugCloseCase{1, -1, true, 0}));

TEST_F(PortTableTest, DebugModeKeepsThePortAndItsHandleAcrossCloseAndReopen) {
  ASSERT_EQ(openPort(context, "COM5"), kLow32);
  context.debugMode = 1;
  EXPECT_EQ(closePort(context, 0, kDeviceHandle), 1);
  fake.clearLog();
  EXPECT_EQ(openPort(context, "COM5"), kLow32);
  EXPECT_TRUE(fake.log().empty());  // no new open, no second line set-up
}

}  // namespace
}  // namespace lanewire::fake
