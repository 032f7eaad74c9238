#include "monitor_session.h"

#include <memory>

#include "exit_status.h"
#include "interactive_sender.h"
#include "line_signals.h"
#include "opened_line.h"
#include "piece_writes.h"
#include "reconnect.h"
#include "seconds_text.h"
#include "session_port.h"
#include "stall_watch.h"

namespace lanewire::tools {
namespace {

constexpr char kTool[] = "lanewire-monitor";

// The library's close: from channel 0 a port stays open while debug mode is
// on; from any other channel debug mode ends first and the port closes.
constexpr std::int32_t kCloseKeptInDebugMode = 0;
constexpr std::int32_t kCloseEndingDebugMode = 1;

// A run that ends while the line is gone (--reconnect still waiting for it)
// did not watch what it was asked to, unless the user stopped it.
int status(const MonitorSettings& settings, StopReason reason, bool lineGone) {
  if (reason == StopReason::LineLost) return kExitFailure;
  if (lineGone && reason == StopReason::TimeLimit) return kExitFailure;
  if (reason == StopReason::TimeLimit && settings.monitor.frameLimit.has_value()) return kExitTooFewFrames;
  return kExitSuccess;
}

// One session: the port opened through the library and its line set up, what
// was asked sent, the pumping watched until a limit, Ctrl-C or the line ends
// it (with --reconnect, the port opened again while the run's limits allow),
// the line put back, the port closed and the totals printed.
class MonitorSession {
 public:
  MonitorSession(const MonitorSettings& settings, MonitorSeam& seam, std::ostream& out, std::ostream& err,
                 StopTimes times)
      : settings_(settings),
        options_(settings.monitor),
        seam_(seam),
        link_(seam.link),
        out_(out),
        err_(err),
        notes_(options_.display == Display::Raw ? err : out),  // raw bytes on `out`: everything else on `err`
        times_(times) {
    times_.limitMs = settings.timeLimitMs;
  }

  SessionEnd run() {
    {
      // A line already being typed is kept below what the opening says, as
      // below the frames; the receive loop, which takes it too, starts after.
      TypingLine::Cleared typing(options_.typing);
      if (!openPort()) return {kExitFailure};
      seam_.stop.arm();
      if (!options_.quiet) {
        notes_ << "monitoring " << settings_.port << " through " << settings_.library << " (" << sizeof(void*) * 8
               << "-bit)" << (settings_.debug ? ", debug mode on" : "") << '\n';
      }
      sendBreak();
      notes_.flush();
    }
    // The receive loop first: it reads the device's answers between the pieces of a long --send.
    startReceiving();
    if (!sendAsked()) return {kExitFailure};
    notes_.flush();
    startWatching();
    StopOutcome outcome = runWatched(*monitor_, *policy_);
    while (settings_.reconnect && outcome.reason == StopReason::LineLost) {
      if (outcome.pumpStillInLibrary) {
        // A pump call still inside the library on the lost port is never
        // raced by a close: the monitor then ends as without --reconnect.
        monitor_->note("not reconnecting: a pump call still waits inside the library on the lost " + settings_.port);
        break;
      }
      std::optional<ReopenResult> reopened = reconnect();
      if (!reopened) return {kExitFailure};
      if (reopened->port == kNoPort) {
        outcome.reason = reopened->reason;
        break;
      }
      outcome = runWatched(*monitor_, *policy_);
    }
    return finish(outcome);
  }

 private:
  // The first open; false after saying why (and putting the line back).
  bool openPort() {
    // Read before the library's open, which makes the line raw: the line is put back as the user had it.
    if (!settings_.line.keepOnExit) found_ = seam_.ports.lineAsFound(settings_.port);
    if (settings_.debug) link_.setDebugMode(0, 1);
    std::int32_t handle = link_.createFile(0, settings_.port.c_str());
    if (handle == -1) {
      std::string reason = seam_.ports.lastErrorText();
      err_ << kTool << ": cannot open " << settings_.port << ": " << reason << '\n';
      if (std::string holder = seam_.ports.lineHolder(settings_.port); !holder.empty()) {
        err_ << kTool << ": " << settings_.port << " is held by " << holder << '\n';
      }
      return false;
    }
    if (std::string gap = seam_.ports.exclusionGap(); !gap.empty()) err_ << kTool << ": note: " << gap << '\n';
    port_ = std::make_unique<SessionPort>(settings_.port, portArgument(handle));
    open_ = true;
    return readyLine();
  }

  // Readies the port just opened (at the start, or back after --reconnect): a
  // serial line, set up as asked and read back, its stale input discarded with
  // --flush. On failure it says why, puts the line back and closes the port.
  // Each system reason is taken before anything is written.
  bool readyLine() {
    PortHandle port = port_->handle;
    // After a reconnect the line is as the library's open left it: it is put back as that.
    line_ = std::make_unique<OpenedLine>(seam_.ports, port, settings_.line, std::move(found_));
    if (!seam_.ports.isSerialLine(port)) {
      return giveUp(settings_.port + " is not a serial port or terminal: " + seam_.ports.lastErrorText());
    }
    if (std::optional<LineFault> fault = line_->setUp()) return giveUp(fault->words(settings_.port));
    if (settings_.flush && !seam_.ports.discardInput(port)) {
      return giveUp("cannot discard the input queued at " + settings_.port + ": " + seam_.ports.lastErrorText());
    }
    return true;
  }

  // Says `words`, puts the line back and closes the port; always false.
  bool giveUp(const std::string& words) {
    out_.flush();
    err_ << kTool << ": " << words << '\n';
    line_->putBack(kTool, settings_.port, err_);
    link_.closeHandle(kCloseKeptInDebugMode, port_->handle);
    open_ = false;
    return false;
  }

  // A port without a break is said so; the session goes on without it.
  void sendBreak() {
    if (!settings_.breakMs) return;
    if (auto fault = tools::sendBreak(seam_.ports, seam_.clock, seam_.stop, port_->handle, *settings_.breakMs)) {
      notes_.flush();
      err_ << kTool << ": no break sent on " << settings_.port << ": " << *fault << '\n';
    } else if (!options_.quiet) {
      notes_ << "sent a break of " << *settings_.breakMs << " ms\n";
    }
  }

  // --send, in order; false after a write that failed. The pump thread has
  // not started: between pieces this thread pumps what the device answered.
  bool sendAsked() {
    std::size_t piece = writePieceBytes(seam_.ports, port_->handle);
    auto pumpAnswers = [this] {
      while (!seam_.stop.requested() && monitor_->pollOnce()) {
      }
      return !seam_.stop.requested();
    };
    for (const Bytes& bytes : settings_.sends) {
      PiecesWritten pieces = writeInPieces(link_, port_->handle, bytes, piece, pumpAnswers);
      std::uint32_t written = pieces.written;
      if (pieces.refused) {
        std::string reason = seam_.ports.lastErrorText();
        notes_.flush();
        return giveUp("cannot write to " + settings_.port + ": " + reason);
      }
      if (options_.observer != nullptr) options_.observer->sent(0, bytes);
      if (!options_.quiet) {
        TypingLine::Cleared typing(options_.typing);
        notes_ << "sent " << written << (written == 1 ? " byte\n" : " bytes\n");
        notes_.flush();
      }
    }
    return true;
  }

  // The receive loop over the one session port, and its stall watch.
  void startReceiving() {
    watch_ = std::make_unique<StallWatch>(seam_.clock, settings_.flush);
    monitor_ = std::make_unique<Monitor>(link_, *port_, options_, seam_.clock, out_, notes_);
    monitor_->watchPumps(*watch_, [&seam = seam_] { return seam.ports.pumpMutex(); });
  }

  // What watches the receive loop and sends typed lines beside it.
  void startWatching() {
    Monitor& monitor = *monitor_;
    messages_ = {[&monitor](const std::string& text) { monitor.note(text); },
              [&out = out_, &err = err_, typing = options_.typing](const std::string& text) {
                TypingLine::Cleared cleared(typing);
                out.flush();
                err << kTool << ": " << text << '\n';
              }};
    policy_ = std::make_unique<StopPolicy>(seam_, *port_, times_, *watch_, messages_);
    if (settings_.modemLines) modemLines_.emplace(seam_.ports, *port_);
    if (settings_.interactive && seam_.typed != nullptr) {
      SendNotes notes = options_.quiet ? SendNotes::Untold : SendNotes::Told;
      sender_.emplace(seam_, *port_, *seam_.typed, options_.observer, messages_, notes);
    }
    policy_->atEachLook([this] {
      if (modemLines_) {
        for (const std::string& text : modemLines_->check()) messages_.note(text);
      }
      if (sender_) sender_->sendTyped();
    });
  }

  // The lost port closed and opened again until it is back (the session port
  // then has its new handle, its line set up) or a limit ends the waiting
  // (kNoPort). Nullopt when the port came back but could not be readied:
  // that was said, and the session is over.
  std::optional<ReopenResult> reconnect() {
    // The pump thread has returned, so nothing uses the port. In debug mode
    // a plain close would leave it open, and the reopen would give back the
    // dead handle: this close ends debug mode, set again once the port is back.
    std::uint64_t lostAtMs = seam_.clock.nowMs();
    link_.closeHandle(settings_.debug ? kCloseEndingDebugMode : kCloseKeptInDebugMode, port_->handle);
    open_ = false;
    monitor_->note("closed " + settings_.port + "; opening it again every " + secondsText(kReconnectIntervalMs) +
                   " s until it is back");
    if (options_.observer != nullptr) options_.observer->lineLost(policy_->lossReason());
    ReopenResult reopened = reopenPort(seam_, *policy_, settings_.port, lostAtMs);
    if (reopened.port == kNoPort) {
      monitor_->note(settings_.port + " was still gone after " + secondsText(reopened.goneMs) + " s");
      return reopened;
    }
    port_->handle = reopened.port;
    open_ = true;
    if (settings_.debug) link_.setDebugMode(0, 1);
    if (!readyLine()) {
      monitor_->printTotals(StopReason::LineLost);
      out_.flush();
      err_.flush();
      return std::nullopt;
    }
    monitor_->note(settings_.port + " is back after " + secondsText(reopened.goneMs) + " s; monitoring goes on");
    if (options_.observer != nullptr) options_.observer->lineBack(reopened.goneMs);
    return reopened;
  }

  SessionEnd finish(const StopOutcome& outcome) {
    Monitor& monitor = *monitor_;
    // The session's last words go where a line being typed was: it is never sent.
    if (options_.typing != nullptr) options_.typing->leave();
    // A line that went away is not put back; nor one a pump call still uses.
    bool restored = !open_ || outcome.reason == StopReason::LineLost || outcome.pumpStillInLibrary ||
                    line_->putBack(kTool, settings_.port, err_);
    if (outcome.pumpStillInLibrary) {
      // A pump call cannot be cut short: the process ends around it, and the
      // system closes the port and lets the named mutex go. What the call
      // uses is left to it.
      watch_.release();
      monitor_.release();
      port_.release();
      monitor.note("left a pump call waiting inside the library; the system closes " + settings_.port);
    } else if (open_) {
      // In debug mode the library keeps the port open against this close.
      link_.closeHandle(kCloseKeptInDebugMode, port_->handle);
      if (!options_.quiet) notes_ << (settings_.debug ? "left open (debug mode): " : "closed: ") << settings_.port << '\n';
    }
    monitor.printTotals(outcome.reason);
    out_.flush();
    err_.flush();
    int exit = status(settings_, outcome.reason, !open_);
    if (!restored) exit = kExitFailure;
    if (sender_ && sender_->writeFailed()) exit = kExitFailure;
    return {exit, outcome.pumpStillInLibrary};
  }

  const MonitorSettings& settings_;
  const MonitorOptions& options_;
  MonitorSeam& seam_;
  const LinkExports& link_;
  std::ostream& out_;
  std::ostream& err_;
  std::ostream& notes_;
  StopTimes times_;

  // On the heap: a pump call left waiting keeps using the port, the watch and
  // the monitor after the session returns.
  std::unique_ptr<SessionPort> port_;
  bool open_ = false;
  std::unique_ptr<SavedLine> found_;  // the line before the first open, until readyLine takes it
  std::unique_ptr<OpenedLine> line_;
  std::unique_ptr<StallWatch> watch_;
  std::unique_ptr<Monitor> monitor_;
  SessionMessages messages_;
  std::unique_ptr<StopPolicy> policy_;
  std::optional<ModemLineWatch> modemLines_;
  std::optional<InteractiveSender> sender_;
};

}  // namespace

SessionEnd monitorSession(const MonitorSettings& settings, MonitorSeam& seam, std::ostream& out, std::ostream& err,
                          StopTimes times) {
  return MonitorSession(settings, seam, out, err, times).run();
}

}  // namespace lanewire::tools
