// The tools' seam (tool_seam.h) as the operating system gives it, through os.h.
#pragma once

#include "tool_seam.h"

namespace lanewire::tools {

// Measure waits with nowMs rather than by adding up sleeps: on Linux a signal ends sleepMs early.
class SystemClock : public Clock {
 public:
  std::uint64_t nowMs() override;
  void sleepMs(std::uint32_t milliseconds) override;
};

// Ctrl-C and the signals os::watchInterrupts catches.
class InterruptRequest : public StopRequest {
 public:
  void arm() override;
  // Stays false until arm() has run and a signal has come; once true it is never reset.
  bool requested() override;
};

class SystemPorts : public SerialPorts {
 public:
  PortHandle open(const std::string& name) override;
  bool takeLine(PortHandle port) override;
  void close(PortHandle port) override;
  bool isSerialLine(PortHandle port) override;
  bool configure(PortHandle port, const LineSettings& settings, std::string& refused) override;
  bool readLine(PortHandle port, LineSettings& now) override;
  bool saveLine(PortHandle port, std::vector<std::uint8_t>& state) override;
  bool restoreLine(PortHandle port, const std::vector<std::uint8_t>& state) override;
  bool discardInput(PortHandle port) override;
  long queuedInput(PortHandle port) override;
  std::size_t read(PortHandle port, std::uint8_t* destination, std::size_t count) override;
  std::size_t write(PortHandle port, const std::uint8_t* source, std::size_t count) override;
  LineState state(PortHandle port) override;
  bool setBreak(PortHandle port, bool on) override;
  bool modemLines(PortHandle port, ModemLines& now) override;
  PumpMutex pumpMutex() override;
  std::string lineHolder(const std::string& name) override;
  std::string exclusionGap() override;
  std::string lastErrorText() override;
};

}  // namespace lanewire::tools
