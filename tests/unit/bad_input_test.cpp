// The bad-input table at the linked exports, over the fake platform.
#include <gtest/gtest.h>

#include "bad_input_cases.h"
#include "fake_platform.h"
#include "link_context.h"

namespace lanewire::fake {
namespace {

using test_support::BadInputCase;

// Fits a positive 32-bit result, so the handle the open returns equals this value.
constexpr Handle kPort = 0x0A5C;

const test_support::LibraryExports kLinked{zqaVekLwCloseHandle,    zqaVekLwCreateFile,   zqaVekLwGetReceiveSize,
                                   zqaVekLwReadFile,       zqaVekLwSetDebugMode, zqaVekLwWriteFile};

// Looks at the channel's buffer in place instead of reading through an export, so checking a case
// consumes nothing.
std::string bufferedOn(int channel) {
  const ByteQueue& buffer = getContext().receiveBuffer[channel];
  return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

class BadInputTest : public ::testing::TestWithParam<BadInputCase> {
 protected:
  void SetUp() override {
    fake.reset();
    fake.addDevice("COM5", kPort);
    handle = zqaVekLwCreateFile(0, "COM5");
    ASSERT_EQ(handle, static_cast<std::int32_t>(kPort));
    fake.send(kPort, frame(0, {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
    fake.send(kPort, frame(1, {'a', 'b', 'c'}));
    // The size queries take the queued frames into the buffers; until then the bytes wait at the
    // device and a case would find nothing buffered.
    ASSERT_EQ(zqaVekLwGetReceiveSize(0, kPort), 10u);
    ASSERT_EQ(zqaVekLwGetReceiveSize(1, kPort), 3u);
  }
  void TearDown() override {
    // Debug mode goes off first, because a close in debug mode returns 1 and leaves the port open.
    // The close's own result is ignored, since a case may have closed the port already.
    zqaVekLwSetDebugMode(0, 0);
    zqaVekLwCloseHandle(1, kPort);
    // The context outlives the fixture: ten bytes left on channel 0 would make the next SetUp
    // count 20.
    for (ByteQueue& buffer : getContext().receiveBuffer) buffer = ByteQueue();
  }

  FakePlatform& fake = FakePlatform::instance();
  std::int32_t handle = -1;
};

TEST_P(BadInputTest, ReturnsItsFailureValueAndLosesNoBufferedByte) {
  const BadInputCase& c = GetParam();
  test_support::BadInputScene scene{kLinked, "COM5", handle};
  EXPECT_EQ(c.call(scene), c.expected);
  // A case that rightly takes 4 bytes must leave "456789"; one that takes none leaves all ten.
  EXPECT_EQ(bufferedOn(0), std::string(test_support::kBufferedOnChannel0).substr(c.takenFromChannel0));
  EXPECT_EQ(bufferedOn(1), test_support::kBufferedOnChannel1);
  EXPECT_EQ(fake.device(kPort).open, !c.closesThePort);
  EXPECT_EQ(fake.mutexDepth, 0);
  EXPECT_EQ(getContext().ports.size(), c.closesThePort ? 0u : 1u);  // nothing else was recorded
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputTest, ::testing::ValuesIn(test_support::kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lanewire::fake
