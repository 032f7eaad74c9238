// The operating system as the core sees it. Each build links exactly one
// implementation of these functions: kernel32 in the DLLs, termios in
// liblanewire.so, a scripted fake in the native unit tests. The core includes
// no OS header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lanewire::platform {

// A port or mutex handle at pointer width; all bits set means "no handle".
using Handle = std::uintptr_t;
inline constexpr Handle kInvalidHandle = ~Handle{0};

// Opens a serial port by name for synchronous exclusive read and write of
// bytes as they are (no line editing or translation). Returns kInvalidHandle
// when the system refuses.
Handle openPort(const char* name);

// Sets the DTR and RTS control lines to "enabled" and leaves every other line
// setting as the port has it. Failures are not reported.
void enableDtrAndRts(Handle port);

// Asks the driver how many received bytes it holds, clearing any line error.
// Returns false when the query fails.
bool queuedBytes(Handle port, std::size_t& count);

// Reads up to `count` bytes the driver holds into `destination`; returns how
// many bytes were delivered (0 when the read fails).
std::size_t readBytes(Handle port, std::uint8_t* destination, std::size_t count);

// One synchronous write; returns the system's own result (nonzero on success)
// and stores the number of bytes written through `written`.
std::int32_t writeBytes(Handle port, const void* source, std::uint32_t length,
                        std::uint32_t* written);

// Closes the handle; returns the system's own result (nonzero on success).
std::int32_t closePort(Handle port);

// Creates the named mutex, or opens it when it exists; kInvalidHandle on
// failure, which the lock and unlock then take as no mutex at all.
Handle createNamedMutex(const char* name);

// Waits, without a time-out, until this thread owns the mutex.
void lockMutex(Handle mutex);
void unlockMutex(Handle mutex);

// Waits up to 100 ms for more input on the port: returns early when input
// arrives where the system can wait for it (poll() on POSIX), and is a plain
// 100 ms sleep where it cannot (a synchronous Windows handle).
void waitForMoreInput(Handle port);

}  // namespace lanewire::platform
