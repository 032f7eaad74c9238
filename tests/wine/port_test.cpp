// Opening, sharing and closing real ports through the DLL.
#include <cstring>

#include "link_fixture.h"
#include "port_contract_cases.h"
#include "system_call_spy.h"

namespace lanewire::wine {
namespace {

// The port is still closed when a test body starts, so a test can install its spy, or set up the
// line, before calling openHost().
class PortTest : public LinkTest {};

TEST_F(PortTest, OpensWithExclusiveSynchronousAccessAndEnablesDtrAndRts) {
  SystemCallSpy spy(lib.module);
  openHost();
  ASSERT_EQ(spy.calls().createFile.size(), 1u);
  const CreateFileCall& open = spy.calls().createFile[0];
  EXPECT_EQ(open.name, hostPortName());
  EXPECT_EQ(open.access, 0xC0000000u);
  // A share mode of zero makes the system refuse a second open while this handle lives, and
  // without FILE_FLAG_OVERLAPPED in the flags, reads and writes on it are synchronous.
  EXPECT_EQ(open.share, 0u);
  EXPECT_EQ(open.disposition, 3u);
  EXPECT_EQ(open.flags, 0x80u);
  EXPECT_FALSE(open.securityAttributes);
  EXPECT_FALSE(open.templateFile);

  // The DCB goes in zeroed and comes back changed only in the DTR and RTS fields.
  ASSERT_EQ(spy.calls().dcbGivenToGetCommState.size(), 1u);
  ASSERT_EQ(spy.calls().dcbGivenToSetCommState.size(), 1u);
  DCB zero{};
  EXPECT_EQ(std::memcmp(&spy.calls().dcbGivenToGetCommState[0], &zero, sizeof zero), 0);
  // The expected block starts from what the system returned, so comparing all its bytes catches a
  // change to any field other than these two.
  DCB expected = spy.calls().dcbFromGetCommState[0];
  expected.fDtrControl = DTR_CONTROL_ENABLE;
  expected.fRtsControl = RTS_CONTROL_ENABLE;
  EXPECT_EQ(std::memcmp(&spy.calls().dcbGivenToSetCommState[0], &expected, sizeof expected), 0);
}

// What the port had before the library opened it survives the open. (Wine's
// ports keep only the baud rate across a close; real ports keep the framing too.)
TEST_F(PortTest, LineSetUpKeepsTheBaudRate) {
  HANDLE direct = CreateFileA(hostPortName().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(direct, INVALID_HANDLE_VALUE);
  DCB before{};
  before.DCBlength = sizeof before;
  ASSERT_TRUE(GetCommState(direct, &before));
  before.BaudRate = 19200;
  ASSERT_TRUE(SetCommState(direct, &before));
  // The library opens the port without sharing, so this handle has to be closed first.
  CloseHandle(direct);

  openHost();
  DCB after{};
  after.DCBlength = sizeof after;
  ASSERT_TRUE(GetCommState(reinterpret_cast<HANDLE>(port()), &after));
  EXPECT_EQ(after.BaudRate, 19200u);
  EXPECT_EQ(after.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
  EXPECT_EQ(after.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));

  // The rate outlives the close, so it is set back for the tests that use this port later.
  after.BaudRate = 9600;
  SetCommState(reinterpret_cast<HANDLE>(port()), &after);
}

TEST_F(PortTest, ANameDifferingInCaseGoesToTheSystem) {
  SystemCallSpy spy(lib.module);
  openHost();
  std::string other = hostPortName();
  // Only ASCII capitals change: 'C' is 67, and 67 - 65 + 97 is 99, which is 'c'.
  for (char& c : other) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  std::int32_t second = lib.createFile(0, other.c_str());
  EXPECT_EQ(spy.calls().createFile.size(), 2u);
  EXPECT_EQ(spy.calls().createFile[1].name, other);
  // The second open may succeed or fail, since the first handle holds the port without sharing;
  // the test only requires that the system was asked.
  if (second != -1) lib.closeHandle(0, portArgument(second));
}

TEST_F(PortTest, FailedOpenReturnsMinusOneAndIsTriedAgain) {
  SystemCallSpy spy(lib.module);
  EXPECT_EQ(lib.createFile(0, "COM199"), -1);
  EXPECT_EQ(lib.createFile(0, "COM199"), -1);
  // Two calls mean that a failure is not remembered. The count is taken before the null name is
  // tried, so this test leaves open whether that one reaches the system.
  EXPECT_EQ(spy.calls().createFile.size(), 2u);
  EXPECT_TRUE(spy.calls().dcbGivenToSetCommState.empty());
  EXPECT_EQ(lib.createFile(0, nullptr), -1);
}

TEST_F(PortTest, DebugModeKeepsThePortOpenAgainstChannelZero) {
  openHost();
  ASSERT_EQ(lib.setDebugMode(0, 1), 1);
  // With debug mode on, channel 0 is told 1 although the port stays open. TearDown can still close
  // it, because it closes from channel 1.
  EXPECT_EQ(lib.closeHandle(0, port()), 1);

  // Still open and usable both ways.
  std::uint32_t written = 0;
  ASSERT_NE(lib.writeFile(0, port(), "ping", 4, &written), 0);
  EXPECT_EQ(device.receive(4), (Bytes{'p', 'i', 'n', 'g'}));
  device.send(frame(0, {'o', 'k'}));
  EXPECT_EQ(pumpUntil(0, port(), 2), 2u);
  EXPECT_EQ(lib.takeAll(0), (Bytes{'o', 'k'}));
}

class PortContractTest : public LinkTest, public ::testing::WithParamInterface<test_support::PortContractCase> {};

TEST_P(PortContractTest, Holds) {
  SystemCallSpy spy(lib.module);
  test_support::PortContractScene scene{
      lib, hostPortName(), "COM199",
      [&] { return static_cast<unsigned>(spy.calls().dcbGivenToSetCommState.size()); },
      [](std::int32_t handle) { return queuedAt(reinterpret_cast<HANDLE>(portArgument(handle))) != -1; }};
  GetParam().check(scene);
}

INSTANTIATE_TEST_SUITE_P(Table, PortContractTest, ::testing::ValuesIn(test_support::kPortContract),
                         test_support::portContractCaseName);

// The event is a valid handle that the library never opened. The library answers 1 without closing
// it, and SetEvent would fail if it had been closed.
TEST_F(PortTest, NeverClosesAHandleItDidNotOpen) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(lib.closeHandle(0, reinterpret_cast<uintptr_t>(event)), 1);
  EXPECT_EQ(lib.closeHandle(0, reinterpret_cast<uintptr_t>(INVALID_HANDLE_VALUE)), 1);
  EXPECT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(event);
}

}  // namespace
}  // namespace lanewire::wine
