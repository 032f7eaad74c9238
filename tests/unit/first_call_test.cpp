// The first export call of a process creates the context. This program holds
// only this test, so no earlier test can have made that call: the result does
// not depend on the order the tests run in.
#include "lanewire.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace lanewire::fake {
namespace {

TEST(FirstCallTest, FirstCallOfAnyExportCreatesTheContextAndTheNamedMutex) {
  FakePlatform& fake = FakePlatform::instance();
  fake.reset();
  fake.inject({Call::CreateNamedMutex, 1, FaultKind::Throw});  // creation fails once...
  std::uint32_t written = 7;
  EXPECT_EQ(zqaVekLwWriteFile(0, 0xBAD, "x", 1, &written), 0);  // ...and the write still reaches the system
  EXPECT_EQ(fake.count(Call::WriteBytes), 1u);
  EXPECT_EQ(zqaVekLwSetDebugMode(0, 3), 3);  // the next call creates it
  EXPECT_EQ(fake.count(Call::CreateNamedMutex), 2u);
  EXPECT_EQ(fake.mutexName, "VEK_DEVICE_LANEWIRE");
  zqaVekLwSetDebugMode(0, 0);
  zqaVekLwWriteFile(0, 0xBAD, "x", 1, &written);
  EXPECT_EQ(fake.count(Call::CreateNamedMutex), 2u);  // and only once
}

}  // namespace
}  // namespace lanewire::fake
