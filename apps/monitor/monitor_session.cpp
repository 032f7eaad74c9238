#include "monitor_session.h"

#include <memory>

#include "exit_status.h"
#include "reconnect.h"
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

// A run that ends while the line is gone (--reconnect still waiting for it)
// did not watch what it was asked to, unless the user stopped it.
int status(const MonitorSettings& settings, StopReason reason, bool lineGone) {
  if (reason == StopReason::LineLost) return kExitFailure;
  if (lineGone && reason == StopReason::TimeLimit) return kExitFailure;
  if (reason == StopReason::TimeLimit && settings.monitor.frameLimit.has_value()) return kExitTooFewFrames;
  return kExitSuccess;
}

// An open port's line and its setup, which puts it back as it was found.
struct PreparedLine {
  PreparedLine(SerialPorts& ports, PortHandle port, const LineSettings& settings)
      : line(ports, port), setup(line, settings) {}
  PortLine line;
  LineSetup setup;
};

// Readies a port just opened (at the start, or back after --reconnect): a
// serial line, set up as asked and read back, its stale input discarded with
// --flush. On failure the words to print; the caller puts the line back and
// closes the port. Each system reason is taken before anything is written.
std::optional<std::string> readyPort(const MonitorSettings& settings, MonitorSeam& seam, PortHandle port,
                                     LineSetup& setup) {
  if (!seam.ports.isSerialLine(port)) {
    return settings.port + " is not a serial port or terminal: " + seam.ports.lastErrorText();
  }
  if (std::optional<LineFault> fault = setup.setUp()) {
    return fault->words(settings.port);
  }
  if (settings.flush && !seam.ports.discardInput(port)) {
    return "cannot discard the input queued at " + settings.port + ": " + seam.ports.lastErrorText();
  }
  return std::nullopt;
}

}  // namespace

SessionEnd monitorSession(const MonitorSettings& settings, MonitorSeam& seam, std::ostream& out, std::ostream& err,
                          StopTimes times) {
  const LinkExports& link = seam.link;
  if (settings.debug) link.setDebugMode(0, 1);
  std::int32_t handle = link.createFile(0, settings.port.c_str());
  if (handle == -1) {
    reportFailure(seam, err, "cannot open " + settings.port);
    if (std::string holder = seam.ports.lineHolder(settings.port); !holder.empty()) {
      err << kTool << ": " << settings.port << " is held by " << holder << '\n';
    }
    return {kExitFailure};
  }
  if (std::string gap = seam.ports.exclusionGap(); !gap.empty()) err << kTool << ": note: " << gap << '\n';
  PortHandle port = portArgument(handle);
  auto prepared = std::make_unique<PreparedLine>(seam.ports, port, settings.line);
  // Puts the line back as the monitor found it; false, after saying why, when it could not.
  auto putLineBack = [&] {
    std::optional<std::string> failed = prepared->setup.putBack(settings.port);
    if (failed) err << kTool << ": " << *failed << '\n';
    return !failed;
  };
  if (std::optional<std::string> error = readyPort(settings, seam, port, prepared->setup)) {
    err << kTool << ": " << *error << '\n';
    putLineBack();
    link.closeHandle(0, port);
    return {kExitFailure};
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
      reportFailure(seam, err, "cannot write to " + settings.port);
      putLineBack();
      link.closeHandle(0, port);
      return {kExitFailure};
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
  bool open = true;
  // A pump call still inside the library on the lost port is never raced by
  // a close: the monitor then ends as without --reconnect.
  if (settings.reconnect && outcome.reason == StopReason::LineLost && outcome.pumpLeft) {
    monitor.note("not reconnecting: a pump call still waits inside the library on the lost " + settings.port);
  }
  while (settings.reconnect && outcome.reason == StopReason::LineLost && !outcome.pumpLeft) {
    // The pump thread has returned, so nothing uses the port. In debug mode
    // a close from channel 0 would leave it open, and the reopen would give
    // back the dead handle: channel 1 closes it (and ends debug mode, which
    // is set again once the port is back).
    std::uint64_t lostAtMs = seam.clock.nowMs();
    link.closeHandle(settings.debug ? 1 : 0, port);
    open = false;
    monitor.note("closed " + settings.port + "; opening it again every " + gapSeconds(kReconnectIntervalMs) +
                 " until it is back");
    if (options.observer != nullptr) options.observer->lineLost(policy.lossReason());
    Reopened back = reopenPort(seam, policy, settings.port, lostAtMs);
    if (back.port == kNoPort) {
      outcome.reason = back.reason;
      monitor.note(settings.port + " was still gone after " + gapSeconds(back.goneMs));
      break;
    }
    port = back.port;
    open = true;
    if (settings.debug) link.setDebugMode(0, 1);
    prepared = std::make_unique<PreparedLine>(seam.ports, port, settings.line);
    if (std::optional<std::string> error = readyPort(settings, seam, port, prepared->setup)) {
      out.flush();
      err << kTool << ": " << *error << '\n';
      putLineBack();
      link.closeHandle(0, port);
      monitor.printTotals(StopReason::LineLost);
      out.flush();
      err.flush();
      return {kExitFailure};
    }
    monitor.reattach(port);
    policy.watchPort(port);
    if (modemLines) modemLines->reattach(port);
    if (sender) sender->reattach(port);
    monitor.note(settings.port + " is back after " + gapSeconds(back.goneMs) + "; monitoring goes on");
    if (options.observer != nullptr) options.observer->lineBack(back.goneMs);
    outcome = runWatched(monitor, policy);
  }
  // A line that went away is not put back; nor one a pump call still uses.
  bool restored = !open || outcome.reason == StopReason::LineLost || outcome.pumpLeft || putLineBack();
  if (outcome.pumpLeft) {
    watch.release();
    pumping.release();
    // A pump call cannot be cut short: the process ends around it, and the
    // system closes the port and lets the named mutex go.
    monitor.note("left a pump call waiting inside the library; the system closes " + settings.port);
  } else if (open) {
    // In debug mode the library keeps the port open against this close.
    link.closeHandle(0, port);
    if (!options.quiet) notes << (settings.debug ? "left open (debug mode): " : "closed: ") << settings.port << '\n';
  }
  monitor.printTotals(outcome.reason);
  out.flush();
  err.flush();
  int exit = status(settings, outcome.reason, !open);
  if (!restored) exit = kExitFailure;
  if (sender && sender->writeFailed()) exit = kExitFailure;
  return {exit, outcome.pumpLeft};
}

}  // namespace lanewire::tools
