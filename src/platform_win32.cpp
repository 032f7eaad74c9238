// The platform over kernel32: every system call the library makes on Windows.
#include <windows.h>

#include <cstring>

#include "platform.h"

namespace lanewire::platform {
namespace {

HANDLE toHandle(Handle h) { return reinterpret_cast<HANDLE>(h); }

// DTR and RTS control are two-bit fields at bits 4-5 and 12-13 of the flag
// word that follows the baud rate; "enable" is the value 1 in each.
constexpr DWORD kDtrRtsControlMask = 0x2020 | 0x1010;
constexpr DWORD kDtrRtsControlEnable = 0x1010;
constexpr std::size_t kDcbFlagWordOffset = offsetof(DCB, BaudRate) + sizeof(DWORD);

static_assert(sizeof(DCB) == 28, "DCB must have its documented layout");

}  // namespace

Handle openPort(const char* name) {
  HANDLE port = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  return reinterpret_cast<Handle>(port);
}

void enableDtrAndRts(Handle port) {
  DCB dcb;
  std::memset(&dcb, 0, sizeof dcb);  // DCBlength stays 0, as the port expects from us
  GetCommState(toHandle(port), &dcb);
  DWORD flags;
  std::memcpy(&flags, reinterpret_cast<const char*>(&dcb) + kDcbFlagWordOffset, sizeof flags);
  flags = (flags & ~kDtrRtsControlMask) | kDtrRtsControlEnable;
  std::memcpy(reinterpret_cast<char*>(&dcb) + kDcbFlagWordOffset, &flags, sizeof flags);
  SetCommState(toHandle(port), &dcb);
}

bool queuedBytes(Handle port, std::size_t& count) {
  DWORD errors = 0;
  COMSTAT status;
  std::memset(&status, 0, sizeof status);
  if (!ClearCommError(toHandle(port), &errors, &status)) return false;
  count = status.cbInQue;
  return true;
}

// The interface has each read of the pump follow a ClearCommError of its own.
bool countedBytesStayQueued() { return false; }

// A ReadFile of more than is queued would wait: the pump reads each frame with the interface's own calls.
bool readsAhead() { return false; }

std::size_t readBytes(Handle port, std::uint8_t* destination, std::size_t count) {
  // Whatever the result, the count says what landed in the destination.
  DWORD delivered = 0;
  ReadFile(toHandle(port), destination, static_cast<DWORD>(count), &delivered, nullptr);
  return delivered;
}

std::int32_t writeBytes(Handle port, const void* source, std::uint32_t length,
                        std::uint32_t* written) {
  // A synchronous WriteFile needs somewhere to store the count.
  DWORD discarded = 0;
  LPDWORD count = written != nullptr ? reinterpret_cast<LPDWORD>(written) : &discarded;
  return WriteFile(toHandle(port), source, length, count, nullptr);
}

std::int32_t closePort(Handle port) { return CloseHandle(toHandle(port)); }

// CreateMutexA reports failure as a null handle, and the waits and releases
// are then made on that null handle, failing silently. kInvalidHandle must not
// reach them as it is: all bits set is the pseudo-handle of the process itself.
Handle createNamedMutex(const char* name) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
  return mutex == nullptr ? kInvalidHandle : reinterpret_cast<Handle>(mutex);
}

HANDLE toMutexHandle(Handle mutex) { return mutex == kInvalidHandle ? nullptr : toHandle(mutex); }

void lockMutex(Handle mutex) { WaitForSingleObject(toMutexHandle(mutex), INFINITE); }

void unlockMutex(Handle mutex) { ReleaseMutex(toMutexHandle(mutex)); }

// A synchronous handle cannot wait for input: the whole interval is slept.
Waited waitForMoreInput(Handle, std::chrono::milliseconds interval) {
  Sleep(static_cast<DWORD>(interval.count()));
  return {interval};
}

}  // namespace lanewire::platform
