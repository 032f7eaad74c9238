// The port table's contract (tests/common/port_contract_cases.h) at the
// linked exports, over the fake platform.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "fresh_link.h"
#include "port_contract_cases.h"

namespace lanewire::fake {
namespace {

using test_support::PortContractCase;

constexpr Handle kPort = 0x0A5C;  // fits in the 32-bit result

// Filled by position, so the order must follow the members of LibraryExports.
const test_support::LibraryExports kLinked{zqaVekLwCloseHandle,    zqaVekLwCreateFile,   zqaVekLwGetReceiveSize,
                                           zqaVekLwReadFile,       zqaVekLwSetDebugMode, zqaVekLwWriteFile};

class PortContractTest : public ::testing::TestWithParam<PortContractCase> {
 protected:
  // The exports share one context per process, so a port or debug mode left by one case would
  // reach the next without these resets.
  void SetUp() override {
    resetProcessWideLink();
    fake.addDevice("COM5", kPort);
  }
  void TearDown() override { resetProcessWideLink(); }

  FakePlatform& fake = FakePlatform::instance();
};

TEST_P(PortContractTest, Holds) {
  // COM5 has a device and COM9 has none, so opening COM9 fails. The last callback compares the
  // handle first, so a failed open's -1 reads as not open without looking up a device.
  test_support::PortContractScene scene{
      kLinked, "COM5", "COM9", [&] { return static_cast<unsigned>(fake.count(Call::EnableDtrAndRts)); },
      [&](std::int32_t handle) { return static_cast<Handle>(handle) == kPort && fake.device(kPort).open; }};
  GetParam().check(scene);
}

INSTANTIATE_TEST_SUITE_P(Table, PortContractTest, ::testing::ValuesIn(test_support::kPortContract),
                         test_support::portContractCaseName);

}  // namespace
}  // namespace lanewire::fake
