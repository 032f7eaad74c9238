// What the library's own capture needs of the operating system, apart from
// the link's seam (platform.h) so that a capture never adds a call to the
// link's: the setting that names the file, the file itself, the wall clock
// and the process id. Each build links one implementation: kernel32 in the
// DLLs, POSIX in liblanewire.so, a scripted fake in the native unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lanewire::capture_output {

inline constexpr char kCaptureVariable[] = "LANEWIRE_CAPTURE";

using File = std::uintptr_t;
inline constexpr File kNoFile = ~File{0};

// The environment variable's value; empty when it is unset or empty.
std::string readSetting(const char* variable);

// Opens the file for appending, creating it when missing; kNoFile on failure.
File openForAppend(const char* path);

// Writes all `count` bytes at the file's end; false when any is not written.
bool writeAll(File file, const std::uint8_t* bytes, std::size_t count);

void close(File file);

// Microseconds since 1970-01-01 UTC, from the system clock.
std::uint64_t unixMicroseconds();

std::uint32_t processId();

}  // namespace lanewire::capture_output
