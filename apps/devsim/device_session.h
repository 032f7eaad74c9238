// The device's end of a link: sends frames, reads and shows what the host
// writes, and can answer it. Works through the tools' seam only.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "generated_load.h"
#include "script.h"
#include "tool_seam.h"

namespace lanewire::tools {

class DeviceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Ctrl-C, SIGINT or SIGTERM came while the device was writing.
class WriteInterrupted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "1 frame", "2 frames".
std::string counted(std::uint64_t count, const char* noun);

struct DeviceOptions {
  bool quiet = false;
  std::optional<std::uint32_t> echoChannel;  // every chunk received is sent back as a frame
};

class DeviceSession {
 public:
  DeviceSession(SimulatorSeam& seam, PortHandle port, std::string portName, DeviceOptions options, std::ostream& out);

  // Run-time faults are thrown as DeviceError naming `scriptName` and the line.
  void runScript(const Script& script, const std::string& scriptName);
  void runLoad(const LoadPlan& load);
  // Keeps receiving (and echoing) for `milliseconds`, or until interrupted when nullopt.
  void linger(std::optional<std::uint32_t> milliseconds);
  void printSummary() const;

 private:
  // Whether a frame sent is shown (a load's frames are only counted).
  enum class Shown { Yes, No };
  void send(const FrameStep& frame, const char* note, Shown shown = Shown::Yes);
  void receive(const ReceiveStep& step);
  // Reads what has arrived into the unclaimed bytes, echoing it when asked.
  void takeInput();
  // Waits until `until` (a nowMs value) while taking input.
  void waitUntil(std::uint64_t until);
  void showUnclaimed();
  void showReceived(const Bytes& bytes);
  void write(const Bytes& bytes);

  SimulatorSeam& seam_;
  PortHandle port_;
  std::string portName_;
  DeviceOptions options_;
  std::ostream& out_;
  Bytes unclaimed_;
  std::size_t unclaimedShown_ = 0;  // with --echo, bytes are shown as they arrive
  std::uint64_t framesSent_ = 0;
  std::uint64_t bytesSent_ = 0;
  std::uint64_t bytesReceived_ = 0;
  std::uint64_t startMs_;
};

}  // namespace lanewire::tools
