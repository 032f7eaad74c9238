// Bytes from the host tool to the device, through the DLL.
#include "link_fixture.h"

namespace lanewire::wine {
namespace {

class WriteTest : public LinkTest {};

TEST_F(WriteTest, EveryByteValueArrivesUnchangedAndUnframed) {
  openHost();
  Bytes bytes;
  // Covers the values a serial line may treat specially, such as 0x0A, 0x0D, 0x11, 0x13 and 0x1A.
  for (int value = 255; value >= 0; --value) bytes.push_back(static_cast<std::uint8_t>(value));
  bytes.insert(bytes.end(), bytes.begin(), bytes.end());
  std::uint32_t written = 0;
  ASSERT_NE(lib.writeFile(0, port(), bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written), 0);
  EXPECT_EQ(written, bytes.size());
  EXPECT_EQ(device.receive(bytes.size()), bytes);
  // Extra bytes could still be on their way; without this wait an empty queue would prove little.
  Sleep(50);
  EXPECT_EQ(device.queued(), 0u) << "nothing may be added to what the host writes";
}

TEST_F(WriteTest, ZeroBytesAndNullCountGiveTheSystemResult) {
  openHost();
  // Both counts start at 99, so the comparison shows whether the library's count was written just
  // as the direct call's was.
  std::uint32_t written = 99;
  DWORD direct = 99;
  BOOL expected = WriteFile(reinterpret_cast<HANDLE>(port()), "", 0, &direct, nullptr);
  EXPECT_EQ(lib.writeFile(0, port(), "", 0, &written), expected);
  EXPECT_EQ(written, direct);
  EXPECT_NE(lib.writeFile(0, port(), "ab", 2, nullptr), 0);
  EXPECT_EQ(device.receive(2), (Bytes{'a', 'b'}));
}

TEST_F(WriteTest, HandleNeverOpenedThroughTheLibraryGetsTheSystemsOwnFailure) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::uint32_t written = 0;
  DWORD direct = 0;
  for (HANDLE stranger : {INVALID_HANDLE_VALUE, event}) {
    // Clears the thread's last error before each of the two calls, so a code left by one cannot
    // pass for the result of the other.
    SetLastError(0);
    BOOL expected = WriteFile(stranger, "x", 1, &direct, nullptr);
    DWORD expectedError = GetLastError();
    SetLastError(0);
    EXPECT_EQ(lib.writeFile(0, reinterpret_cast<uintptr_t>(stranger), "x", 1, &written), expected);
    EXPECT_EQ(GetLastError(), expectedError);
  }
  CloseHandle(event);
}

// openHost() is not called here: the port is opened below with share mode 0, which fails while
// another handle holds it.
TEST_F(WriteTest, WriteToADevicePortOpenedByTheToolItself) {
  // The port need not come from the library: the handle is passed through.
  HANDLE direct = CreateFileA(hostPortName().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(direct, INVALID_HANDLE_VALUE);
  std::uint32_t written = 0;
  EXPECT_NE(lib.writeFile(0, reinterpret_cast<uintptr_t>(direct), "raw", 3, &written), 0);
  EXPECT_EQ(device.receive(3), (Bytes{'r', 'a', 'w'}));
  // The test opened this handle itself, so it closes it directly, not through the library.
  CloseHandle(direct);
}

}  // namespace
}  // namespace lanewire::wine
