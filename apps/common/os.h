// What the tools need from the operating system, in their own terms. Each
// build links one backend (os_win32.cpp on Windows, os_posix.cpp on Linux);
// everything else in apps/ is portable and includes no OS header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "line_settings.h"
#include "tool_seam.h"

namespace lanewire::os {

// A loaded library or an open port, at pointer width. kNoHandle (all bits
// set, as the library's own seam has it) means none: 0 is a valid descriptor.
using Handle = tools::PortHandle;
inline constexpr Handle kNoHandle = tools::kNoPort;

// The system's reason for the last failed call on this thread, as text with
// its code, e.g. "The system cannot find the file specified. (error 2)" or
// "No such file or directory (errno 2)"; after a failed loadLibrary, the loader's.
std::string lastErrorText();

// The lanewire library for this program's bitness, beside the program or in its
// installed prefix's library folder (see locateLibrary).
std::string defaultLibraryPath();
// Loads a shared library by path; kNoHandle on failure (see lastErrorText).
Handle loadLibrary(const std::string& path);
// The address of an exported function, or nullptr.
void* findExport(Handle library, const char* name);
// The loaded library's version: its version resource on Windows, the version
// its file name carries on Linux (liblanewire.so.1.0.0); "unknown" without one.
std::string libraryVersion(Handle library);

// Opens a device by name for synchronous reads and writes; kNoHandle on failure.
Handle openDevice(const std::string& name);
// Takes an open serial line for the simulator's own exclusive reads and
// writes of raw bytes (on Linux the line is made so), keeping its baud rate.
bool takeLine(Handle port);
// False, with the system's reason, for a handle that is no serial line or
// terminal (a regular file, /dev/null).
bool isSerialLine(Handle port);
// Applies what `settings` gives (the rest as the port has it). On failure
// returns false with `refused` naming the setting and lastErrorText the reason.
bool configureLine(Handle port, const tools::LineSettings& settings, std::string& refused);
// What the line has now: rate, framing and flow control, and DTR and RTS
// where the system reports them (unset where it does not).
bool readLine(Handle port, tools::LineSettings& now);
// The line's whole state as the system keeps it, opaque to the tools.
struct SavedLine {
  std::vector<std::uint8_t> state;
};
bool saveLine(Handle port, SavedLine& saved);
bool restoreLine(Handle port, const SavedLine& saved);

// Throws away what the line has received and not yet been read.
bool discardInput(Handle port);
// Bytes received and not yet read, or -1 when the query fails.
long queuedInput(Handle port);

using tools::LineState;
// Whether the line is still there (see lastErrorText when Failed).
LineState lineState(Handle port);

// A break held (on) or let go (off); false on a port without one (a pty).
bool setBreak(Handle port, bool on);
// The line's CTS, DSR, RI and DCD; false on a port without them.
bool modemLines(Handle port, tools::ModemLines& now);

using tools::PumpMutex;
PumpMutex pumpMutexState();
// Reads up to `count` bytes already received; returns how many arrived.
std::size_t readPort(Handle port, std::uint8_t* destination, std::size_t count);
// Writes every byte, blocking until the driver has taken them; returns how
// many it took: fewer on failure, or when interrupted() turns true while the
// write waits.
std::size_t writePort(Handle port, const std::uint8_t* source, std::size_t count);
void closePort(Handle port);

// Milliseconds from some fixed point, never going backwards.
std::uint64_t nowMs();
void sleepMs(std::uint32_t milliseconds);

// Catches Ctrl-C (and Ctrl-Break; on Linux SIGINT and SIGTERM): the first sets
// the flag that interrupted() reports; a second ends the program at once with
// exit status 130.
void watchInterrupts();
bool interrupted();

// All of standard input, read in binary.
bool readStandardInput(std::vector<std::uint8_t>& bytes);
// Up to `count` bytes of standard input as they come, waiting for the
// first; 0 at its end or on failure. Binary: line ends arrive as they are.
std::size_t readSomeStandardInput(std::uint8_t* destination, std::size_t count);
// Standard output without newline translation, for raw payload bytes.
void binaryStandardOutput();
// Ends the process with `status` at once, without unloading libraries or
// running destructors: for when a thread is still inside the library.
[[noreturn]] void endProcess(int status);

}  // namespace lanewire::os
