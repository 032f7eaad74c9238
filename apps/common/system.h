// The tools' seam (tool_seam.h) as the operating system gives it, and the few
// process-wide calls a program's main() makes around it. Each build links one
// backend: apps/posix/system_posix.cpp (termios, dlopen, signals) or
// apps/win32/system_win32.cpp (kernel32).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "link_exports.h"
#include "tool_seam.h"

namespace lanewire::tools {

// Milliseconds of the system's monotonic clock; a sleep that a signal cuts
// short returns early (every caller looks at the time and the stop again).
class SystemClock final : public Clock {
 public:
  std::uint64_t nowMs() override;
  void sleepMs(std::uint32_t milliseconds) override;
};

// Ctrl-C and Ctrl-Break (on Linux SIGINT and SIGTERM): once armed, the first
// is a request to stop; a second ends the program at once with status 130.
// A port write that waits gives up when the request comes.
class InterruptRequest final : public StopRequest {
 public:
  void arm() override;
  bool requested() override;
};

// The system's serial ports: a handle is a descriptor on Linux, a HANDLE on
// Windows. Opened for synchronous reads and writes.
class SystemPorts final : public SerialPorts {
 public:
  PortHandle open(const std::string& name) override;
  bool takeLine(PortHandle port) override;
  void close(PortHandle port) override;
  bool isSerialLine(PortHandle port) override;
  bool configure(PortHandle port, const LineSettings& settings, std::string& refused) override;
  bool readLine(PortHandle port, LineSettings& now) override;
  std::unique_ptr<SavedLine> saveLine(PortHandle port) override;
  std::unique_ptr<SavedLine> lineAsFound(const std::string& name) override;
  std::size_t outputQueueBytes(PortHandle port) override;
  bool restoreLine(PortHandle port, const SavedLine& saved) override;
  bool discardInput(PortHandle port) override;
  long queuedInput(PortHandle port) override;
  std::size_t read(PortHandle port, std::uint8_t* destination, std::size_t count) override;
  std::size_t write(PortHandle port, const std::uint8_t* source, std::size_t count) override;
  LineState state(PortHandle port) override;
  bool setBreak(PortHandle port, bool on) override;
  bool modemLines(PortHandle port, ModemLines& now) override;
  PumpMutex pumpMutex() override;
  // link_safety_*.cpp: what the library's exclusion does not say itself.
  std::string lineHolder(const std::string& name) override;
  std::string exclusionGap() override;
  std::string lastErrorText() override;
};

// The system's reason for the last failed call on this thread, as text with
// its code, e.g. "The system cannot find the file specified. (error 2)" or
// "No such file or directory (errno 2)".
std::string systemErrorText();

// The lanewire library for this program's bitness, beside the program or in its
// installed prefix's library folder (see locateLibrary).
std::string defaultLibraryPath();

// The library loaded by path, as a host tool loads it, with its six exports
// resolved; on failure false with the loader's reason (or the missing
// export) in `error`. `version` is its version resource on Windows, the
// version its file name carries on Linux (liblanewire.so.1.0.0); "unknown"
// without one. The library stays loaded until the process ends.
bool loadLinkExports(const std::string& path, LinkExports& exports, std::string& error);
bool loadLibraryVersion(const std::string& path, std::string& version, std::string& error);

// All of standard input, read in binary.
bool readStandardInput(std::vector<std::uint8_t>& bytes);
// Up to `count` bytes of standard input as they come, waiting for the
// first; 0 at its end or on failure. Binary: line ends arrive as they are.
std::size_t readSomeStandardInput(std::uint8_t* destination, std::size_t count);
// Standard input's terminal handed to the tool, which echoes and edits what
// is typed itself (typing_line.h): the terminal's own line editing and echo
// are off while one lives (Ctrl-C still signals). Put back when it goes, and
// by every exit the process takes (endProcess, a second Ctrl-C). Not taken
// when standard input or standard error (where the line is drawn) is no
// terminal (on Windows a console).
class TypedInputTerminal {
 public:
  TypedInputTerminal();
  ~TypedInputTerminal();
  TypedInputTerminal(const TypedInputTerminal&) = delete;
  TypedInputTerminal& operator=(const TypedInputTerminal&) = delete;
  bool taken() const { return taken_; }

 private:
  bool taken_ = false;
};
// Takes the line being typed off `screen` (standard error, where
// TypedInputTerminal has the line drawn): back to the line's start, the line
// erased. A terminal's sequence on Linux; the console's own calls on Windows.
void clearTypedLine(std::ostream& screen);
// Standard output without newline translation, for raw payload bytes.
void binaryStandardOutput();
// Ends the process with `status` at once, without unloading libraries or
// running destructors: for when a thread is still inside the library.
[[noreturn]] void endProcess(int status);

}  // namespace lanewire::tools
