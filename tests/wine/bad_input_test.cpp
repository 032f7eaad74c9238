// The bad-input table at the DLL's exports, over the real system.
#include "bad_input_cases.h"
#include "link_fixture.h"

namespace lanewire::wine {
namespace {

using test_support::BadInputCase;

class BadInputTest : public LinkTest, public ::testing::WithParamInterface<BadInputCase> {
 protected:
  // Waiting for both counts leaves 10 bytes on channel 0 and 3 on channel 1 in the library's
  // buffers before the bad call. A failed assertion here keeps the test body from running.
  void SetUp() override {
    LinkTest::SetUp();
    openHost();
    device.send(frame(0, Bytes(test_support::kBufferedOnChannel0, test_support::kBufferedOnChannel0 + 10)));
    device.send(frame(1, Bytes(test_support::kBufferedOnChannel1, test_support::kBufferedOnChannel1 + 3)));
    ASSERT_EQ(pumpUntil(0, port(), 10), 10u);
    ASSERT_EQ(pumpUntil(1, port(), 3), 3u);
  }
};

std::string asText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST_P(BadInputTest, ReturnsItsFailureValueAndLosesNoBufferedByte) {
  const BadInputCase& c = GetParam();
  std::string name = hostPortName();
  test_support::BadInputScene scene{lib, name.c_str(), host};
  DWORD start = GetTickCount();
  EXPECT_EQ(c.call(scene), c.expected);
  EXPECT_LT(GetTickCount() - start, 1000u) << "a bad input made the call wait";
  // Whatever the call took must come off the front: with takenFromChannel0 at 4, bytes 4 to 9 have
  // to remain. Channel 1 must be untouched in every row.
  EXPECT_EQ(asText(lib.takeAll(0)), std::string(test_support::kBufferedOnChannel0).substr(c.takenFromChannel0));
  EXPECT_EQ(asText(lib.takeAll(1)), test_support::kBufferedOnChannel1);
  if (!c.closesThePort) {
    // takeAll has just emptied channel 1, so the count of 2 can only come from this frame.
    device.send(frame(1, {'o', 'k'}));  // the port still works
    EXPECT_EQ(pumpUntil(1, port(), 2), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputTest, ::testing::ValuesIn(test_support::kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lanewire::wine
