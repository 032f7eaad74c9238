// Everything a tool's core asks of the world outside it: the serial ports,
// the clock and the user's request to stop (and, for the monitor, the
// library's exports and standard input's lines). The programs pass the
// system's (system.h); the native tests pass fakes on a virtual clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "line_settings.h"
#include "link_exports.h"

namespace lanewire::tools {

// An open port at pointer width. kNoPort (all bits set, as the library's own
// seam has it) means none: 0 is a valid descriptor.
using PortHandle = std::uintptr_t;
inline constexpr PortHandle kNoPort = ~PortHandle{0};

// Whether a line is still there: HungUp when the other end or the device went
// away, Failed when the status query itself fails.
enum class LineState { Up, HungUp, Failed };

// Who holds the named mutex the library's pump takes, found without taking it.
// Held: held, by whom the system does not say.
enum class PumpMutex { Free, HeldHere, HeldElsewhere, Held, Unknown };

// The line's input signals from the device's end, as the port reports them.
struct ModemLines {
  bool cts = false;
  bool dsr = false;
  bool ri = false;
  bool dcd = false;
  bool operator==(const ModemLines&) const = default;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds from some fixed point, never going backwards.
  virtual std::uint64_t nowMs() = 0;
  // May end early when a stop is requested; callers look at the time again.
  virtual void sleepMs(std::uint32_t milliseconds) = 0;
};

// Ctrl-C, Ctrl-Break, SIGINT or SIGTERM: a request to stop soon and cleanly.
class StopRequest {
 public:
  virtual ~StopRequest() = default;
  // From now on Ctrl-C asks to stop instead of ending the program (a second
  // one still ends it at once). Until then, nothing can be left half done.
  virtual void arm() {}
  virtual bool requested() = 0;
};

// A line's state as one backend keeps it (a termios and the modem lines, a
// DCB), opaque to the tools.
class SavedLine {
 public:
  virtual ~SavedLine() = default;
};

// The ports, by handle, so that a tool can close one and open it again.
// Every call that fails leaves its reason for lastErrorText, on this thread.
class SerialPorts {
 public:
  virtual ~SerialPorts() = default;
  // A device opened by name by the tool itself; kNoPort on failure.
  virtual PortHandle open(const std::string& name) = 0;
  // The device's end of a serial line taken for the tool's own exclusive
  // reads and writes of raw bytes.
  virtual bool takeLine(PortHandle port) = 0;
  virtual void close(PortHandle port) = 0;
  virtual bool isSerialLine(PortHandle port) = 0;
  // Applies what `settings` gives; on failure `refused` names the setting.
  virtual bool configure(PortHandle port, const LineSettings& settings, std::string& refused) = 0;
  // What the line has now: every field the system reports (the rest unset).
  virtual bool readLine(PortHandle port, LineSettings& now) = 0;
  // The line's whole state as the system keeps it (null on failure), and that
  // state put back; `saved` comes from this object's own saveLine.
  virtual std::unique_ptr<SavedLine> saveLine(PortHandle port) = 0;
  virtual bool restoreLine(PortHandle port, const SavedLine& saved) = 0;
  // The line `name`'s whole state as it is before anything opens it for the
  // tool (the library's open makes a line raw), for restoreLine on the port
  // opened next; null when it cannot be read.
  virtual std::unique_ptr<SavedLine> lineAsFound(const std::string& /*name*/) { return nullptr; }
  virtual bool discardInput(PortHandle port) = 0;
  // The driver's output queue in bytes, or 0 when the system does not say.
  virtual std::size_t outputQueueBytes(PortHandle /*port*/) { return 0; }
  // Bytes received and not yet read, or -1 when the query fails.
  virtual long queuedInput(PortHandle port) = 0;
  // Up to `count` bytes already received; how many came.
  virtual std::size_t read(PortHandle port, std::uint8_t* destination, std::size_t count) = 0;
  // Every byte, blocking until the driver has taken them; fewer on failure
  // or when a stop is requested while it waits.
  virtual std::size_t write(PortHandle port, const std::uint8_t* source, std::size_t count) = 0;
  virtual LineState state(PortHandle port) = 0;
  // Holds the line in break (on) or lets it go (off); fails on a port without
  // a break of its own (a pty), which would otherwise drop it unsaid.
  virtual bool setBreak(PortHandle port, bool on) = 0;
  // CTS, DSR, RI and DCD now; fails on a port that has no such lines.
  virtual bool modemLines(PortHandle port, ModemLines& now) = 0;
  virtual PumpMutex pumpMutex() = 0;
  // Who holds the line `name` that the library refused, where the system tells.
  virtual std::string lineHolder(const std::string& /*name*/) { return {}; }
  // Why the library's pumps are not kept out of the user's other processes; empty when they are.
  virtual std::string exclusionGap() { return {}; }
  // The system's reason for the last failure on this thread, with its code.
  virtual std::string lastErrorText() = 0;
};

// One open port's line, for LineSetup: set up, read back and put back
// through the seam.
class PortLine : public LineControl {
 public:
  // `found`, when given, is what save() keeps: the line as it was before the port was opened.
  PortLine(SerialPorts& ports, PortHandle port, std::unique_ptr<SavedLine> found = nullptr)
      : ports_(ports), port_(port), saved_(std::move(found)) {}
  bool save() override {
    if (saved_ == nullptr) saved_ = ports_.saveLine(port_);
    return saved_ != nullptr;
  }
  bool apply(const LineSettings& settings, std::string& refused) override {
    return ports_.configure(port_, settings, refused);
  }
  bool read(LineSettings& now) override { return ports_.readLine(port_, now); }
  bool restore() override { return saved_ != nullptr && ports_.restoreLine(port_, *saved_); }
  std::string lastError() override { return ports_.lastErrorText(); }

 private:
  SerialPorts& ports_;
  PortHandle port_;
  std::unique_ptr<SavedLine> saved_;
};

// What lanewire-devsim's core runs over: the device's end of a line, with
// plain system calls.
struct SimulatorSeam {
  SerialPorts& ports;
  Clock& clock;
  StopRequest& stop;
};

class TypedLines;

// What lanewire-monitor's core runs over: the host's end, through the library.
struct MonitorSeam {
  LinkExports link;
  SerialPorts& ports;
  Clock& clock;
  StopRequest& stop;
  TypedLines* typed = nullptr;  // standard input's lines, with --interactive
};

}  // namespace lanewire::tools
