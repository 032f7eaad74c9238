// What the tools need from the operating system, in their own terms. Each
// build links one backend (os_win32.cpp on Windows, os_posix.cpp on Linux);
// everything else in apps/ is portable and includes no OS header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lanewire::os {

// A loaded library or an open port, at pointer width; 0 means none.
using Handle = std::uintptr_t;

// The system's reason for the last failed call on this thread, as text with
// its code, e.g. "The system cannot find the file specified. (error 2)" or
// "No such file or directory (errno 2)"; after a failed loadLibrary, the loader's.
std::string lastErrorText();

// The lanewire library for this program's bitness, beside the program or in its
// installed prefix's library folder (see locateLibrary).
std::string defaultLibraryPath();
// Loads a shared library by path; 0 on failure (see lastErrorText).
Handle loadLibrary(const std::string& path);
// The address of an exported function, or nullptr.
void* findExport(Handle library, const char* name);

// Opens a serial port by name for exclusive synchronous reads and writes of
// raw bytes (on Linux the line is made so), keeping its baud rate; 0 on failure.
Handle openPort(const std::string& name);
// Sets the baud rate and 8 data bits, no parity, one stop bit.
bool setLine(Handle port, std::uint32_t baud);
// Bytes received and not yet read, or -1 when the query fails.
long queuedInput(Handle port);
// Reads up to `count` bytes already received; returns how many arrived.
std::size_t readPort(Handle port, std::uint8_t* destination, std::size_t count);
// Writes every byte, blocking until the driver has taken them; false on failure.
bool writePort(Handle port, const std::uint8_t* source, std::size_t count);
void closePort(Handle port);

// Milliseconds from some fixed point, never going backwards.
std::uint64_t nowMs();
void sleepMs(std::uint32_t milliseconds);

// Catches Ctrl-C (and Ctrl-Break): the first sets the flag that interrupted()
// reports; a second ends the program at once with exit status 130.
void watchInterrupts();
bool interrupted();

// All of standard input, read in binary.
bool readStandardInput(std::vector<std::uint8_t>& bytes);

}  // namespace lanewire::os
