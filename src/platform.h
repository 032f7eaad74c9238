// The operating system as the core sees it. Each build links exactly one
// implementation of these functions: kernel32 in the DLLs, termios in
// liblanewire.so, a scripted fake in the native unit tests. The core includes
// no OS header.
#pragma once

#include <chrono>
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

// Whether bytes that queuedBytes counted stay queued until this process reads
// them, so that reading bytes already counted needs no query first: true over
// termios, where only a read takes bytes from a tty's queue; false over
// Windows handles, where each read of the pump follows a query of its own.
bool countedBytesStayQueued();

// Whether the pump may read ahead: take all the bytes the driver holds into
// the process's own buffer and serve the next frames from there. Needs counted
// bytes to stay queued, so that a read of them never waits: true over
// termios; false over Windows handles, whose pump keeps its calls per frame.
bool readsAhead();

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

// How a wait for more input went: how long it really waited (microseconds,
// because waits that end at each of many bytes must still add up to their
// time), and the bytes it found queued as it ended, where it asked (0 where
// it did not: the caller then asks itself).
struct Waited {
  std::chrono::microseconds time{0};
  std::size_t queued = 0;
};

// Waits up to `interval` for more input on the port. Where the system can
// wait for input (poll() on POSIX) it returns early once bytes are queued;
// where it cannot (a synchronous Windows handle) it is a plain sleep of the
// whole interval.
Waited waitForMoreInput(Handle port, std::chrono::milliseconds interval);

}  // namespace lanewire::platform
