// The bad-input table at liblanewire.so's exports, over real ptys: the same
// table the native suite runs over the fake platform and the Wine suites over
// each DLL.
#include <fcntl.h>

#include <chrono>

#include "bad_input_cases.h"
#include "test_bench.h"

namespace lanewire::posix {
namespace {

using test_support::BadInputCase;

class BadInputTest : public LinkTest, public ::testing::WithParamInterface<BadInputCase> {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    openHost();
    pty.send(frame(0, Bytes(test_support::kBufferedOnChannel0, test_support::kBufferedOnChannel0 + 10)));
    pty.send(frame(1, Bytes(test_support::kBufferedOnChannel1, test_support::kBufferedOnChannel1 + 3)));
    ASSERT_EQ(pumpUntil(0, port(), 10), 10u);
    ASSERT_EQ(pumpUntil(1, port(), 3), 3u);
  }
};

std::string asText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST_P(BadInputTest, ReturnsItsFailureValueAndLosesNoBufferedByte) {
  const BadInputCase& c = GetParam();
  test_support::BadInputScene scene{lib, pty.hostName().c_str(), host};
  auto start = Clock::now();
  EXPECT_EQ(c.call(scene), c.expected);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "a bad input made the call wait";
  EXPECT_EQ(asText(lib.takeAll(0)), std::string(test_support::kBufferedOnChannel0).substr(c.takenFromChannel0));
  EXPECT_EQ(asText(lib.takeAll(1)), test_support::kBufferedOnChannel1);
  EXPECT_EQ(fcntl(host, F_GETFD) != -1, !c.closesThePort) << "the port's descriptor";
  if (c.closesThePort) {
    host = -1;
    return;
  }
  pty.send(frame(1, {'o', 'k'}));  // the port still works
  EXPECT_EQ(pumpUntil(1, port(), 2), 2u);
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputTest, ::testing::ValuesIn(test_support::kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lanewire::posix
