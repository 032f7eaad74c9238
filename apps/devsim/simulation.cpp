/*
 * Takes one run from opening the port to the exit status. A failure before the session starts is
 * reported and ends the run at once. From then on the session's own exceptions are caught here, so
 * an interrupted or failed run still prints its summary, puts the line back and closes the port,
 * in that order.
 */
#include "simulation.h"

#include <memory>
#include <utility>

#include "device_session.h"
#include "exit_status.h"
#include "opened_line.h"

namespace lanewire::tools {
namespace {

constexpr char kTool[] = "lanewire-devsim";

}  // namespace

int simulate(const DevsimSettings& settings, const std::optional<Script>& script, SimulatorSeam& seam, std::ostream& out,
             std::ostream& err) {
  PortHandle port = seam.ports.open(settings.port);
  if (port == kNoPort) {
    std::string reason = seam.ports.lastErrorText();
    err << kTool << ": cannot open " << settings.port << ": " << reason << '\n';
    return kExitFailure;
  }
  // Worded as the monitor words it, which finds the same through the library's open.
  auto refuse = [&](const std::string& what) {
    // Read before the port is closed, since closing can replace the last error.
    std::string reason = seam.ports.lastErrorText();
    err << kTool << ": " << what << ": " << reason << '\n';
    seam.ports.close(port);
    return kExitFailure;
  };
  if (!seam.ports.isSerialLine(port)) return refuse(settings.port + " is not a serial port or terminal");
  // Read before takeLine makes the line raw: it goes back as the user had it.
  std::unique_ptr<SavedLine> found = settings.line.keepOnExit ? nullptr : seam.ports.saveLine(port);
  if (!seam.ports.takeLine(port)) return refuse("cannot open " + settings.port);
  // Takes over the saved settings; with keepOnExit there are none.
  OpenedLine line(seam.ports, port, settings.line, std::move(found));
  if (std::optional<LineFault> fault = line.setUp()) {
    err << kTool << ": " << fault->words(settings.port) << '\n';
    // Setting up may have stopped halfway, so the line is put back while the port is still open.
    line.putBack(kTool, settings.port, err);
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
    // A script or load without --linger ends with a linger of 0, which still reads and shows what
    // is waiting; "--linger 2s" keeps its 2000 ms.
    if ((script || settings.load) && !lingerMs) lingerMs = 0;
    session.linger(lingerMs);
  } catch (const WriteInterrupted& error) {
    // The user asked for the stop, so it is reported but the status stays a success.
    err << kTool << ": " << error.what() << '\n';
  } catch (const DeviceError& error) {
    err << kTool << ": " << error.what() << '\n';
    status = kExitFailure;
  }
  session.printSummary();
  // A line that cannot be put back makes even a good run a failure.
  if (!line.putBack(kTool, settings.port, err)) status = kExitFailure;
  seam.ports.close(port);
  return status;
}

}  // namespace lanewire::tools
