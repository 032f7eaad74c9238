// --interactive: each line typed while the session runs is sent to the
// device, in the notation of --send (hex bytes and "quoted strings"), or is
// a command: `break` or `break MS` sends a break. Runs on the watching
// thread, beside the pump, as the library allows a write to.
#pragma once

#include <cstdint>
#include <string>

#include "session_observer.h"
#include "stop_policy.h"
#include "typed_lines.h"

namespace lanewire::tools {

inline constexpr std::uint32_t kTypedBreakMs = 250;  // a bare `break`

class InteractiveSender {
 public:
  // What is written goes to `observer` (when there is one) as the host's; a
  // line sent is told through `voice.note` unless `quiet`, a fault through
  // `voice.warn`.
  InteractiveSender(MonitorSeam& seam, PortHandle port, std::string portName, TypedLines& typed,
                    SessionObserver* observer, StopVoice voice, bool quiet);

  // Sends every line typed since the last call, in order.
  void sendTyped();
  // The line came back under a new handle (--reconnect); lines typed while
  // it was gone are sent on it.
  void reattach(PortHandle port) { port_ = port; }
  // A write failed or fell short: the session did not send all it was given.
  bool writeFailed() const { return writeFailed_; }

 private:
  void sendLine(const std::string& line);
  void write(const Bytes& bytes);
  void sendBreak(std::uint32_t milliseconds);

  MonitorSeam& seam_;
  PortHandle port_;
  std::string portName_;
  TypedLines& typed_;
  SessionObserver* observer_;
  StopVoice voice_;
  bool quiet_;
  std::uint64_t lineNumber_ = 0;
  bool endTold_ = false;
  bool writeFailed_ = false;
};

}  // namespace lanewire::tools
