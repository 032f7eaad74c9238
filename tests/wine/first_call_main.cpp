// Runs alone in its own process: nothing has called into the library yet, so
// the named mutex does not exist until the first export call creates it.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <thread>

#include "case_deadline.h"
#include "system_call_spy.h"
#include "test_bench.h"

namespace lanewire::wine {
namespace {

bool pumpMutexExists() {
  HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, "VEK_DEVICE_LANEWIRE");
  if (mutex == nullptr) return false;
  CloseHandle(mutex);
  return true;
}

// Threads of this process, as the system lists them.
int threadsOfThisProcess() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

// Loading and unloading the DLL does nothing: no thread started, no named
// mutex made, and none of its exports called by the loader.
TEST(LoadingTest, LoadAndUnloadDoNothingAndStartNoThread) {
  ASSERT_FALSE(pumpMutexExists()) << "another process holds the mutex; run this program alone";
  int before = threadsOfThisProcess();
  ASSERT_GT(before, 0);
  HMODULE module = LoadLibraryA(libraryPath().c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(threadsOfThisProcess(), before);
  EXPECT_FALSE(pumpMutexExists());
  ASSERT_TRUE(FreeLibrary(module));
  EXPECT_EQ(threadsOfThisProcess(), before);
  EXPECT_FALSE(pumpMutexExists());
}

// The context as the first call makes it: both buffers empty and debug mode
// off, so that a close from channel 0 closes.
TEST(FreshContextTest, BuffersAreEmptyAndDebugModeIsOff) {
  Library& lib = library();
  SystemCallSpy spy(lib.module);
  EXPECT_EQ(lib.getReceiveSize(0, portArgument(-1)), 0u);  // the first call
  EXPECT_EQ(lib.getReceiveSize(1, portArgument(-1)), 0u);
  DevicePort device;
  ASSERT_TRUE(device.isOpen());
  std::int32_t host = lib.createFile(0, hostPortName().c_str());
  ASSERT_NE(host, -1);
  EXPECT_NE(lib.closeHandle(0, portArgument(host)), 0);
  host = lib.createFile(0, hostPortName().c_str());
  ASSERT_NE(host, -1);
  EXPECT_EQ(spy.calls().createFile.size(), 2u) << "the close from channel 0 left the port open: debug mode was on";
  EXPECT_NE(lib.closeHandle(1, portArgument(host)), 0);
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

void discardQueued(HANDLE port) {
  Sleep(20);
  for (long queued = queuedAt(port); queued > 0; queued = queuedAt(port)) {
    Bytes junk(static_cast<std::size_t>(queued));
    DWORD got = 0;
    ReadFile(port, junk.data(), static_cast<DWORD>(junk.size()), &got, nullptr);
  }
}

// The named mutex cannot be made (another program's object holds the name,
// say): the library runs its pumps without mutual exclusion, and asks once.
// The spy is in place before the first export call makes the mutex.
TEST(WithoutTheNamedMutexTest, PumpStillTakesInFrames) {
  boundThisCase(5000);  // a pump that waited on what it took for a mutex would never return
  Library& lib = library();
  SystemCallSpy spy(lib.module);
  spy.calls().failCreateMutex = everyCallFrom(1);
  DevicePort device;
  ASSERT_TRUE(device.isOpen());
  device.discardInput();
  std::int32_t host = lib.createFile(0, hostPortName().c_str());
  ASSERT_NE(host, -1);
  uintptr_t port = portArgument(host);
  discardQueued(reinterpret_cast<HANDLE>(port));
  EXPECT_EQ(spy.calls().createMutexes, 1u);

  for (const Bytes& payload : {Bytes{'f', 'r', 'e', 'e'}, patternBytes(5000, 9)}) {
    std::thread sender([&] { device.send(frame(1, payload)); });
    EXPECT_EQ(pumpUntil(1, port, static_cast<std::uint32_t>(payload.size())), payload.size());
    sender.join();
    EXPECT_EQ(lib.takeAll(1), payload);
  }
  EXPECT_EQ(spy.calls().createMutexes, 1u) << "the mutex is asked for once, not per pump";
  EXPECT_FALSE(pumpMutexExists());
  EXPECT_NE(lib.closeHandle(1, port), 0);
}

}  // namespace
}  // namespace lanewire::wine
