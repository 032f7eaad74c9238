// The system calls of the host capture, counted by the import spy from before
// the process's first export call, so that any call of the first export
// call's is seen. Each case runs alone in a process, on the DLL and with the
// LANEWIRE_CAPTURE its run names (tests/wine/CMakeLists.txt): the shipped DLL
// with the variable set, the capture build without it, with it, and with it
// naming a device.
#include <gtest/gtest.h>

#include "case_deadline.h"
#include "pe_image.h"
#include "system_call_spy.h"
#include "test_bench.h"

namespace lanewire::wine {
namespace {

bool captureVariableSet() { return GetEnvironmentVariableA("LANEWIRE_CAPTURE", nullptr, 0) != 0; }

// A short host session: open, a write, one frame taken in and read, close.
SystemCalls hostSession(SystemCallSpy& spy) {
  Library& lib = library();
  DevicePort device;
  EXPECT_TRUE(device.isOpen());
  device.discardInput();
  std::int32_t host = lib.createFile(0, hostPortName().c_str());
  EXPECT_NE(host, -1);
  uintptr_t port = portArgument(host);
  std::uint32_t written = 0;
  EXPECT_NE(lib.writeFile(0, port, "ping!", 5, &written), 0);
  EXPECT_EQ(device.receive(5), (Bytes{'p', 'i', 'n', 'g', '!'}));
  device.send(frame(1, Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(pumpUntil(1, port, 3), 3u);
  EXPECT_EQ(lib.takeAll(1), (Bytes{'a', 'b', 'c'}));
  EXPECT_NE(lib.closeHandle(1, port), 0);
  return spy.calls();
}

// The shipped DLL whatever the variable says, and the capture build without
// it: the exports make the link's calls only, one CreateFileA and one
// WriteFile, the host's own, and no clock, process id or file of the
// capture's; the capture build reads the variable from the C runtime's
// environment, with no kernel32 call.
TEST(CaptureCallsTest, TheLinkMakesItsOwnCallsOnly) {
  boundThisCase(10000);
  SystemCallSpy spy(library().module);
  SystemCalls calls = hostSession(spy);
  // Not even imported: a kernel32 function not called before is never called now.
  EXPECT_EQ(redirectImport(library().module, "KERNEL32.dll", "GetEnvironmentVariableA", nullptr), nullptr);
  ASSERT_EQ(calls.createFile.size(), 1u);
  EXPECT_EQ(calls.createFile[0].name, hostPortName());
  EXPECT_EQ(calls.writeCounts, std::vector<DWORD>{5});
  EXPECT_EQ(calls.systemTimeQueries, 0u);
  EXPECT_EQ(calls.processIdQueries, 0u);
  EXPECT_EQ(calls.waits, calls.releases) << "the named mutex as ever";
}

// With it: the capture file opened once for appending, and one WriteFile of
// it per event (the section's start, the port, the write, the frame, the
// close); the named mutex taken exactly as often as without.
TEST(CaptureCallsTest, EachEventIsOneWriteOfTheFile) {
  boundThisCase(10000);
  ASSERT_TRUE(captureVariableSet());
  SystemCallSpy spy(library().module);
  SystemCalls calls = hostSession(spy);
  EXPECT_EQ(calls.processIdQueries, 1u);
  ASSERT_EQ(calls.createFile.size(), 2u);
  EXPECT_EQ(calls.createFile[0].access, static_cast<DWORD>(FILE_APPEND_DATA));
  EXPECT_EQ(calls.createFile[0].disposition, static_cast<DWORD>(OPEN_ALWAYS));
  EXPECT_EQ(calls.createFile[1].name, hostPortName());
  ASSERT_EQ(calls.writeCounts.size(), 6u);
  EXPECT_EQ(calls.writeCounts[2], 5u) << "the host's write, between the port's interface and the write's packet";
  EXPECT_EQ(calls.systemTimeQueries, 3u) << "a timestamp per packet";
  EXPECT_EQ(calls.waits, calls.releases);
  std::string file = calls.createFile[0].name;
  EXPECT_NE(file.find(std::to_string(GetCurrentProcessId())), std::string::npos) << file;
  // Gone once the library's handle closes with the process: the suite's directory must stay empty.
  EXPECT_TRUE(DeleteFileA(file.c_str()));
}

// A device is no capture file: the capture build opens what the variable
// names, finds it is not a file on disk, closes it and writes nothing to it.
TEST(CaptureCallsTest, ADeviceIsNoCaptureFile) {
  boundThisCase(10000);
  ASSERT_TRUE(captureVariableSet());
  SystemCallSpy spy(library().module);
  SystemCalls calls = hostSession(spy);
  ASSERT_EQ(calls.createFile.size(), 2u);
  EXPECT_EQ(calls.createFile[1].name, hostPortName());
  EXPECT_EQ(calls.writeCounts, std::vector<DWORD>{5}) << "the host's write alone";
  EXPECT_EQ(calls.systemTimeQueries, 0u);
}

}  // namespace
}  // namespace lanewire::wine
