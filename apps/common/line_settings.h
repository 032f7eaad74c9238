// A serial line's setup as both tools' command lines give it: rate, framing,
// flow control, the modem lines and (on Windows) the driver's input queue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace lanewire::tools {

enum class Parity { None, Odd, Even, Mark, Space };
enum class StopBits { One, OneAndHalf, Two };
enum class Flow { None, RtsCts, XonXoff };

// Unset fields keep what the port has. Once any framing field is given, the
// others of rate aside take 8N1 without flow control, so a line is never left
// half set by an earlier program.
struct LineSettings {
  std::optional<std::uint32_t> baud;
  std::optional<std::uint8_t> dataBits;
  std::optional<Parity> parity;
  std::optional<StopBits> stopBits;
  std::optional<Flow> flow;
  std::optional<bool> dtr;
  std::optional<bool> rts;
  std::optional<std::uint32_t> inputQueue;  // bytes; Windows only
  // --no-reset: the line stays as set when the tool ends, instead of going
  // back to what the tool found.
  bool keepOnExit = false;

  bool framingGiven() const { return baud || dataBits || parity || stopBits || flow; }
  bool anyGiven() const { return framingGiven() || dtr || rts || inputQueue; }
  // "115200 baud 8N1", "9600 baud 7E2 rtscts": what the port was asked for.
  std::string describe() const;
};

// Where the port fell short of what `asked` gives, from `kept` (the line as
// read back; a field the system did not report is not judged):
// "the port kept 8 data bits and no parity", or empty when it took everything.
std::string unmetSettings(const LineSettings& asked, const LineSettings& kept);

// The line calls a tool makes on its port, so that setting up, checking and
// putting back run over a fake in tests.
class LineControl {
 public:
  virtual ~LineControl() = default;
  // Remembers the line's whole state as it is now, for restore().
  virtual bool save() = 0;
  // Applies `settings`; on failure `refused` names the setting.
  virtual bool apply(const LineSettings& settings, std::string& refused) = 0;
  // What the line has now, every field the system reports.
  virtual bool read(LineSettings& now) = 0;
  // Puts back what save() remembered.
  virtual bool restore() = 0;
  // The system's reason for the last failed call.
  virtual std::string lastError() = 0;
};

// A setting the port refused or did not keep: "cannot set PORT to <what>: <reason>".
struct LineFault {
  std::string what;
  std::string reason;
  // Both tools' words for it.
  std::string words(const std::string& port) const { return "cannot set " + port + " to " + what + ": " + reason; }
};

// Sets a line up as the command line asks, reads it back to see that the
// port took every field, and puts it back as it was found when the tool ends.
class LineSetup {
 public:
  LineSetup(LineControl& line, LineSettings settings) : line_(line), settings_(std::move(settings)) {}
  // Nothing when the port has all that was asked (or nothing was asked).
  std::optional<LineFault> setUp();
  // Puts the line back as setUp() found it: not when nothing was asked, with
  // --no-reset, or when the state could not be saved. A failure's reason.
  std::optional<std::string> restore();
  // restore(), with both tools' words when it fails: "cannot put PORT back as it was found: REASON".
  std::optional<std::string> putBack(const std::string& port) {
    std::optional<std::string> reason = restore();
    if (!reason) return std::nullopt;
    return "cannot put " + port + " back as it was found: " + *reason;
  }

 private:
  LineControl& line_;
  LineSettings settings_;
  bool saved_ = false;
};

}  // namespace lanewire::tools
