// The exports as a host tool calls them, over the one process-wide context.
// These tests share that context, so each leaves it as it found it.
#include "lanewire.h"

#include <gtest/gtest.h>

#include "failing_allocation.h"
#include "fake_platform.h"

namespace lanewire::fake {
namespace {

class ExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.reset();
    // The handle is wider than 32 bits on purpose: the open returns only its low half, 0x0A5C,
    // while the tests pass the full value to the other exports.
    fake.addDevice("COM5", 0x1'0000'0A5Cull);
  }
  FakePlatform& fake = FakePlatform::instance();
};

TEST_F(ExportsTest, SetDebugModeKeepsTheLowByte) {
  // 256 is 0x100, so its low byte is 0, and -1 comes back as 255, not as a negative number. The
  // closing 0 switches debug mode off again for the tests that share the context.
  for (auto [value, stored] : {std::pair{256, 0}, {2, 2}, {0x1FF, 0xFF}, {-1, 0xFF}, {0, 0}}) {
    EXPECT_EQ(zqaVekLwSetDebugMode(0, value), stored) << value;
  }
}

TEST_F(ExportsTest, WritePassesBytesAndResultThrough) {
  ASSERT_EQ(zqaVekLwCreateFile(0, "COM5"), 0x0A5C);
  const std::uint8_t bytes[] = {0, 12, 0xFF, 1};
  std::uint32_t written = 0;
  EXPECT_EQ(zqaVekLwWriteFile(0, 0x1'0000'0A5Cull, bytes, 4, &written), 1);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(fake.device(0x1'0000'0A5Cull).written, (std::vector<std::uint8_t>{0, 12, 0xFF, 1}));
  // An empty write is still handed to the system: the last logged call has count 0.
  EXPECT_EQ(zqaVekLwWriteFile(0, 0x1'0000'0A5Cull, bytes, 0, &written), 1);
  EXPECT_EQ(fake.log().back().count, 0u);
  // The count pointer is optional; a null one does not fail the write.
  EXPECT_EQ(zqaVekLwWriteFile(0, 0x1'0000'0A5Cull, bytes, 4, nullptr), 1);
  EXPECT_EQ(zqaVekLwCloseHandle(1, 0x1'0000'0A5Cull), 1);
}

TEST_F(ExportsTest, NoExceptionLeavesAnExport) {
  ASSERT_EQ(zqaVekLwCreateFile(0, "COM5"), 0x0A5C);
  fake.send(0x1'0000'0A5Cull, frame(1, {1, 2, 3}));
  // The first read succeeds and the second throws, partway through the frame. The pump must then
  // report nothing buffered and release the mutex while unwinding.
  fake.inject({Call::ReadBytes, 2, FaultKind::Throw});
  EXPECT_EQ(zqaVekLwGetReceiveSize(1, 0x1'0000'0A5Cull), 0u);
  EXPECT_EQ(fake.mutexDepth, 0);

  fake.inject({Call::ClosePort, 1, FaultKind::Throw});
  EXPECT_EQ(zqaVekLwCloseHandle(0, 0x1'0000'0A5Cull), 1);
  EXPECT_TRUE(fake.device(0x1'0000'0A5Cull).open);  // a close that threw keeps the port recorded...
  EXPECT_EQ(zqaVekLwCloseHandle(0, 0x1'0000'0A5Cull), 1);  // ...so it can be closed again
  EXPECT_FALSE(fake.device(0x1'0000'0A5Cull).open);
  // Starts at 7 so that the 0 checked below proves the failed write stored a count.
  std::uint32_t written = 7;
  fake.inject({Call::WriteBytes, 1, FaultKind::Throw});
  EXPECT_EQ(zqaVekLwWriteFile(0, 0x1'0000'0A5Cull, "x", 1, &written), 0);
  EXPECT_EQ(written, 0u);
  // The open at the top of the test was the first use, so the second is the one that throws.
  fake.inject({Call::OpenPort, 2, FaultKind::Throw});
  EXPECT_EQ(zqaVekLwCreateFile(0, "COM5"), -1);
}

TEST_F(ExportsTest, ReceiveRoundTripThroughTheExports) {
  ASSERT_EQ(zqaVekLwCreateFile(0, "COM5"), 0x0A5C);
  fake.send(0x1'0000'0A5Cull, frame(0, {4, 5}));
  EXPECT_EQ(zqaVekLwGetReceiveSize(0, 0x1'0000'0A5Cull), 2u);
  std::uint8_t out[2];
  std::uint32_t taken = 0;
  // Asking for 3 bytes with 2 buffered fails and takes nothing, which is why the next read still
  // gets both.
  EXPECT_EQ(zqaVekLwReadFile(0, 0, out, 3, &taken), 0);
  EXPECT_EQ(zqaVekLwReadFile(0, 0, out, 2, &taken), 1);
  EXPECT_EQ(taken, 2u);
  EXPECT_EQ(out[1], 5);
  EXPECT_EQ(zqaVekLwCloseHandle(0, 0x1'0000'0A5Cull), 1);
}

}  // namespace
}  // namespace lanewire::fake
