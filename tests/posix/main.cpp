// Each test process gets a runtime directory of its own, so the named mutex
// that one test holds for long never stalls the pumps of tests running beside
// it; the tests that exercise the mutex share it with their own children.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "test_bench.h"

int main(int argc, char** argv) {
  char directory[] = "/tmp/lanewire-posix-test-XXXXXX";
  if (mkdtemp(directory) == nullptr) return 2;
  setenv("XDG_RUNTIME_DIR", directory, 1);
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  unlink(lanewire::posix::pumpLockPath().c_str());
  rmdir(directory);
  return result;
}
