// Runs alone in its own process: nothing has called into the library yet, so
// the named mutex does not exist until the first export call creates it.
#include <gtest/gtest.h>

#include "test_bench.h"

namespace lanewire::wine {
namespace {

bool pumpMutexExists() {
  HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, "VEK_DEVICE_LANEWIRE");
  if (mutex == nullptr) return false;
  CloseHandle(mutex);
  return true;
}

struct FirstCall {
  const char* name;
  void (*call)(Library&);
};

class FirstCallTest : public ::testing::TestWithParam<FirstCall> {};

// Each case starts a fresh process (this program again, filtered to one case).
TEST_P(FirstCallTest, CreatesTheNamedMutex) {
  ASSERT_NE(library().module, nullptr);
  ASSERT_FALSE(pumpMutexExists()) << "another process holds the mutex; run this program alone";
  GetParam().call(library());
  EXPECT_TRUE(pumpMutexExists());
}

INSTANTIATE_TEST_SUITE_P(
    Exports, FirstCallTest,
    ::testing::Values(FirstCall{"WriteFile", [](Library& lib) {
                                  std::uint32_t written = 0;
                                  lib.writeFile(0, reinterpret_cast<uintptr_t>(INVALID_HANDLE_VALUE), "", 0, &written);
                                }},
                      FirstCall{"SetDebugMode", [](Library& lib) { lib.setDebugMode(0, 0); }},
                      FirstCall{"ReadFile", [](Library& lib) {
                                  std::uint32_t taken = 0;
                                  lib.readFile(0, 0, nullptr, 0, &taken);
                                }},
                      FirstCall{"CloseHandle", [](Library& lib) { lib.closeHandle(0, 0x1234); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lanewire::wine
