// The library's capture file over kernel32 calls.
#include <windows.h>

#include <cstdlib>

#include "capture_output.h"

namespace lanewire::capture_output {
namespace {

HANDLE toHandle(File file) { return reinterpret_cast<HANDLE>(file); }

// FILETIME counts 100 ns since 1601-01-01; the Unix epoch is this many later.
constexpr std::uint64_t kUnixEpochIn100ns = 116444736000000000ull;

}  // namespace

// The C runtime's copy of the environment, as the process started with it:
// reading it is no kernel32 call, so without a capture the library makes
// exactly the system calls it always made.
std::string readSetting(const char* variable) {
  const char* value = std::getenv(variable);
  return value == nullptr ? "" : value;
}

// Others may read it while it grows (Wireshark, a second process's capture),
// and move or delete it (the capture then goes on into the file it had).
// Only a file on disk is written: a pipe could hold a write until its reader
// reads, and a device (a port, the console) is no place for a capture.
File openForAppend(const char* path) {
  HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kNoFile;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return kNoFile;
  }
  return reinterpret_cast<File>(file);
}

bool writeAll(File file, const std::uint8_t* bytes, std::size_t count) {
  while (count != 0) {
    DWORD piece = count < 0x40000000u ? static_cast<DWORD>(count) : 0x40000000u;
    DWORD done = 0;
    if (!WriteFile(toHandle(file), bytes, piece, &done, nullptr) || done == 0) return false;
    bytes += done;
    count -= done;
  }
  return true;
}

void close(File file) { CloseHandle(toHandle(file)); }

// GetSystemTimeAsFileTime, which every Windows version has; its resolution is
// the system's timer tick on older systems, finer on newer ones and Wine.
std::uint64_t unixMicroseconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  std::uint64_t ticks = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  return ticks < kUnixEpochIn100ns ? 0 : (ticks - kUnixEpochIn100ns) / 10;
}

std::uint32_t processId() { return GetCurrentProcessId(); }

}  // namespace lanewire::capture_output
