#include "simulation.h"

#include "device_session.h"
#include "exit_status.h"

namespace lanewire::tools {
namespace {

constexpr char kTool[] = "lanewire-devsim";

}  // namespace

int simulate(const DevsimSettings& settings, const std::optional<Script>& script, ToolSeam& seam, std::ostream& out,
             std::ostream& err) {
  PortHandle port = seam.ports.open(settings.port);
  if (port == kNoPort) {
    std::string reason = seam.ports.lastErrorText();
    err << kTool << ": cannot open " << settings.port << ": " << reason << '\n';
    return kExitFailure;
  }
  std::string refused;
  if (!seam.ports.configure(port, settings.line, refused)) {
    std::string reason = seam.ports.lastErrorText();
    err << kTool << ": cannot set " << settings.port << " to " << refused << ": " << reason << '\n';
    seam.ports.close(port);
    return kExitFailure;
  }
  seam.stop.arm();
  if (!settings.device.quiet) out << "device on " << settings.port << '\n' << std::flush;
  DeviceSession session(seam, port, settings.port, settings.device, out);
  int status = kExitSuccess;
  try {
    if (script) session.runScript(*script, settings.scriptPath == "-" ? "standard input" : settings.scriptPath);
    if (settings.load) session.runLoad(*settings.load);
    // Without frames to send, the device only listens: until Ctrl-C unless --linger bounds it.
    std::optional<std::uint32_t> lingerMs = settings.lingerMs;
    if ((script || settings.load) && !lingerMs) lingerMs = 0;
    session.linger(lingerMs);
  } catch (const WriteInterrupted& error) {
    err << kTool << ": " << error.what() << '\n';
  } catch (const DeviceError& error) {
    err << kTool << ": " << error.what() << '\n';
    status = kExitFailure;
  }
  session.printSummary();
  seam.ports.close(port);
  return status;
}

}  // namespace lanewire::tools
