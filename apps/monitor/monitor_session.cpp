#include "monitor_session.h"

#include <memory>

#include "exit_status.h"
#include "interactive_sender.h"
#include "line_signals.h"
#include "stall_watch.h"

namespace lanewire::tools {
namespace {

constexpr char kTool[] = "lanewire-monitor";

// The reason is taken before anything is written: writing is itself a system
// call and would overwrite it.
void reportFailure(MonitorSeam& seam, std::ostream& err, const std::string& what) {
  std::string reason = seam.ports.lastErrorText();
  err << kTool << ": " << what << ": " << reason << '\n';
}

int status(const MonitorSettings& settings, StopReason reason) {
  if (reason == StopReason::LineLost) return kExitFailure;
  if (reason == StopReason::TimeLimit && settings.monitor.frameLimit.has_value()) return kExitTooFewFrames;
  return kExitSuccess;
}

}  // namespace

SessionEnd monitorSession(const MonitorSettings& settings, MonitorSeam& seam, std::ostream& out, std::ostream& err,
                          StopTimes times) {
  const LinkExports& link = seam.link;
  if (settings.debug) link.setDebugMode(0, 1);
  std::int32_t handle = link.createFile(0, settings.port.c_str());
  if (handle == -1) {
    reportFailure(seam, err, "cannot open " + settings.port);
    return {kExitFailure};
  }
  PortHandle port = portArgument(handle);
  if (!seam.ports.isSerialLine(port)) {
    reportFailure(seam, err, settings.port + " is not a serial port or terminal");
    link.closeHandle(0, port);
    return {kExitFailure};
  }
  PortLine line(seam.ports, port);
  LineSetup setup(line, settings.line);
  // Puts the line back as the monitor found it; false, after saying why, when it could not.
  auto putLineBack = [&] {
    std::optional<std::string> reason = setup.restore();
    if (!reason) return true;
    err << kTool << ": cannot put " << settings.port << " back as it was found: " << *reason << '\n';
    return false;
  };
  auto fail = [&](const std::string& what) {
    reportFailure(seam, err, what);
    putLineBack();
    link.closeHandle(0, port);
    return SessionEnd{kExitFailure};
  };
  if (std::optional<LineFault> fault = setup.setUp()) {
    err << kTool << ": cannot set " << settings.port << " to " << fault->what << ": " << fault->reason << '\n';
    putLineBack();
    link.closeHandle(0, port);
    return {kExitFailure};
  }
  if (settings.flush && !seam.ports.discardInput(port)) {
    return fail("cannot discard the input queued at " + settings.port);
  }
  seam.stop.arm();
  // With raw bytes on `out`, everything else goes to `err`.
  std::ostream& notes = settings.monitor.display == Display::Raw ? err : out;
  const MonitorOptions& options = settings.monitor;
  if (!options.quiet) {
    notes << "monitoring " << settings.port << " through " << settings.library << " (" << sizeof(void*) * 8
          << "-bit)" << (settings.debug ? ", debug mode on" : "") << '\n';
  }
  if (settings.breakMs) {
    // A port without a break is said so; the session goes on without it.
    if (auto fault = sendBreak(seam.ports, seam.clock, seam.stop, port, *settings.breakMs)) {
      notes.flush();
      err << kTool << ": no break sent on " << settings.port << ": " << *fault << '\n';
    } else if (!options.quiet) {
      notes << "sent a break of " << *settings.breakMs << " ms\n";
    }
  }
  for (const Bytes& bytes : settings.sends) {
    std::uint32_t written = 0;
    if (link.writeFile(0, port, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written) == 0) {
      notes.flush();
      return fail("cannot write to " + settings.port);
    }
    if (options.observer != nullptr) options.observer->sent(0, bytes);
    if (!options.quiet) notes << "sent " << written << (written == 1 ? " byte\n" : " bytes\n");
  }
  notes.flush();

  // On the heap: a pump call left waiting keeps using them after this returns.
  auto watch = std::make_unique<StallWatch>(seam.clock, settings.flush);
  auto pumping = std::make_unique<Monitor>(link, port, options, seam.clock, out, notes);
  Monitor& monitor = *pumping;
  monitor.watchPumps(*watch, [&seam] { return seam.ports.pumpMutex(); });
  times.limitMs = settings.timeLimitMs;
  StopVoice voice{[&monitor](const std::string& text) { monitor.note(text); },
                  [&out, &err](const std::string& text) {
                    out.flush();
                    err << kTool << ": " << text << '\n';
                  }};
  StopPolicy policy(seam, port, settings.port, times, *watch, voice);
  std::optional<ModemLineWatch> modemLines;
  if (settings.modemLines) modemLines.emplace(seam.ports, port, settings.port);
  std::optional<InteractiveSender> sender;
  if (settings.interactive && seam.typed != nullptr) {
    sender.emplace(seam, port, settings.port, *seam.typed, options.observer, voice, options.quiet);
  }
  policy.alsoEachWatch([&] {
    if (modemLines) {
      for (const std::string& text : modemLines->check()) voice.note(text);
    }
    if (sender) sender->sendTyped();
  });
  StopOutcome outcome = runWatched(monitor, policy);
  // A line that went away is not put back; nor one a pump call still uses.
  bool restored = outcome.reason == StopReason::LineLost || outcome.pumpLeft || putLineBack();
  if (outcome.pumpLeft) {
    watch.release();
    pumping.release();
    // A pump call cannot be cut short: the process ends around it, and the
    // system closes the port and lets the named mutex go.
    monitor.note("left a pump call waiting inside the library; the system closes " + settings.port);
  } else {
    // In debug mode the library keeps the port open against this close.
    link.closeHandle(0, port);
    if (!options.quiet) notes << (settings.debug ? "left open (debug mode): " : "closed: ") << settings.port << '\n';
  }
  monitor.printTotals(outcome.reason);
  out.flush();
  err.flush();
  int exit = status(settings, outcome.reason);
  if (!restored) exit = kExitFailure;
  if (sender && sender->writeFailed()) exit = kExitFailure;
  return {exit, outcome.pumpLeft};
}

}  // namespace lanewire::tools
