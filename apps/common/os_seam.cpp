#include "os_seam.h"

#include "link_safety.h"
#include "os.h"

namespace lanewire::tools {

std::uint64_t SystemClock::nowMs() { return os::nowMs(); }
void SystemClock::sleepMs(std::uint32_t milliseconds) { os::sleepMs(milliseconds); }

void InterruptRequest::arm() { os::watchInterrupts(); }
bool InterruptRequest::requested() { return os::interrupted(); }

PortHandle SystemPorts::open(const std::string& name) { return os::openDevice(name); }
bool SystemPorts::takeLine(PortHandle port) { return os::takeLine(port); }
void SystemPorts::close(PortHandle port) { os::closePort(port); }
bool SystemPorts::isSerialLine(PortHandle port) { return os::isSerialLine(port); }
bool SystemPorts::configure(PortHandle port, const LineSettings& settings, std::string& refused) {
  return os::configureLine(port, settings, refused);
}
bool SystemPorts::readLine(PortHandle port, LineSettings& now) { return os::readLine(port, now); }
bool SystemPorts::saveLine(PortHandle port, std::vector<std::uint8_t>& state) {
  os::SavedLine saved;
  if (!os::saveLine(port, saved)) return false;
  state = std::move(saved.state);
  return true;
}
bool SystemPorts::restoreLine(PortHandle port, const std::vector<std::uint8_t>& state) {
  return os::restoreLine(port, os::SavedLine{state});
}
bool SystemPorts::discardInput(PortHandle port) { return os::discardInput(port); }
long SystemPorts::queuedInput(PortHandle port) { return os::queuedInput(port); }
std::size_t SystemPorts::read(PortHandle port, std::uint8_t* destination, std::size_t count) {
  return os::readPort(port, destination, count);
}
std::size_t SystemPorts::write(PortHandle port, const std::uint8_t* source, std::size_t count) {
  return os::writePort(port, source, count);
}
LineState SystemPorts::state(PortHandle port) { return os::lineState(port); }
bool SystemPorts::setBreak(PortHandle port, bool on) { return os::setBreak(port, on); }
bool SystemPorts::modemLines(PortHandle port, ModemLines& now) { return os::modemLines(port, now); }
PumpMutex SystemPorts::pumpMutex() { return os::pumpMutexState(); }
std::string SystemPorts::lineHolder(const std::string& name) { return os::lineHolder(name); }
std::string SystemPorts::exclusionGap() { return os::exclusionGap(); }
std::string SystemPorts::lastErrorText() { return os::lastErrorText(); }

}  // namespace lanewire::tools
