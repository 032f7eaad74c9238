// --interactive: each line typed while the session runs is sent to the
// device, in the notation of --send (hex bytes and "quoted strings"), or is
// a command: `break` or `break MS` sends a break. Runs on the watching
// thread, beside the pump, as the library allows a write to.
#pragma once

#include <cstdint>
#include <string>

#include "session_observer.h"
#include "session_port.h"
#include "stop_policy.h"
#include "typed_lines.h"

namespace lanewire::tools {

inline constexpr std::uint32_t kTypedBreakMs = 250;  // a bare `break`

// Whether each line sent (and the end of standard input) is told as a note.
enum class SendNotes { Told, Untold };

class InteractiveSender {
 public:
  // What is written goes to `observer` (when there is one) as the host's; a
  // line sent is told through `messages.note` when `notes` says so, a fault
  // always through `messages.warn`.
  // Lines go to `port`, under whichever handle it has when they are sent
  // (lines typed while --reconnect waits go out on the port that came back).
  InteractiveSender(MonitorSeam& seam, const SessionPort& port, TypedLines& typed,
                    SessionObserver* observer, SessionMessages messages, SendNotes notes);

  // Sends every line typed since the last call, in order.
  void sendTyped();
  // A write failed or fell short: the session did not send all it was given.
  bool writeFailed() const { return writeFailed_; }

 private:
  void sendLine(const std::string& line);
  void write(const Bytes& bytes);
  void sendBreak(std::uint32_t milliseconds);

  MonitorSeam& seam_;
  const SessionPort& port_;
  TypedLines& typed_;
  SessionObserver* observer_;
  SessionMessages messages_;
  SendNotes notes_;
  std::uint64_t lineNumber_ = 0;
  bool endTold_ = false;
  bool writeFailed_ = false;
};

}  // namespace lanewire::tools
