// The Wine suites' entry point: googletest with a deadline on every case.
#include <gtest/gtest.h>

#include "case_deadline.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  lanewire::wine::installCaseDeadlines();
  return RUN_ALL_TESTS();
}
