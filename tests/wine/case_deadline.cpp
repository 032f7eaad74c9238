/*
 * Bounds the running time of each test case and of the program's exit. A gtest listener arms one
 * shared deadline as a case starts and disarms it as the case ends, while a watcher thread polls
 * it and kills the process on overrun. A mutex guards the state that both threads use.
 */
#include "case_deadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace lanewire::wine {
namespace {

class Deadline {
 public:
  void arm(const std::string& what, DWORD ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    what_ = what;
    boundMs_ = ms;
    armedAt_ = GetTickCount();
    armed_ = true;
  }

  // Counts afresh from now: 30000 set 2 s into a case ends it at 32 s. The name from arm() stays.
  void extend(DWORD ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    boundMs_ = ms;
    armedAt_ = GetTickCount();
  }

  void disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
  }

  // Ends the program once the armed bound has passed.
  [[noreturn]] void watch() {
    for (;;) {
      Sleep(50);
      std::lock_guard<std::mutex> lock(mutex_);
      // Unsigned subtraction keeps the elapsed time right when the tick count wraps to zero.
      if (!armed_ || GetTickCount() - armedAt_ <= boundMs_) continue;
      std::fprintf(stderr, "\n[  TIMEOUT ] %s did not end within %lu ms\n", what_.c_str(),
                   static_cast<unsigned long>(boundMs_));
      // TerminateProcess does not flush C streams, so the output would otherwise be lost.
      std::fflush(stdout);
      std::fflush(stderr);
      TerminateProcess(GetCurrentProcess(), 3);
    }
  }

 private:
  std::mutex mutex_;
  std::string what_;
  DWORD boundMs_ = 0, armedAt_ = 0;
  bool armed_ = false;
};

// Never deleted, as the watcher still uses it during static destruction.
Deadline& deadline() {
  static Deadline* const instance = new Deadline;
  return *instance;
}

DWORD WINAPI watchDeadline(void*) { deadline().watch(); }

class CaseDeadlines : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& info) override {
    deadline().arm(std::string(info.test_suite_name()) + "." + info.name(), kCaseBoundMs);
  }
  void OnTestEnd(const ::testing::TestInfo&) override { deadline().disarm(); }
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    deadline().arm("the program's exit after its last case", kExitBoundMs);
  }
};

}  // namespace

void boundThisCase(DWORD ms) { deadline().extend(ms); }

void installCaseDeadlines() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new CaseDeadlines);
  HANDLE watcher = CreateThread(nullptr, 0, watchDeadline, nullptr, 0, nullptr);
  // Closing the handle does not stop the thread.
  if (watcher != nullptr) CloseHandle(watcher);
}

}  // namespace lanewire::wine
