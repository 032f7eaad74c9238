/*
 * Holds a timed break on a port and turns modem line states into notes. sendBreak raises the
 * break, measures it on the clock it is given and lowers it, returning a reason when either port
 * call fails. ModemLineWatch compares each look with the last one it kept, so a line that changes
 * and changes back between two calls of check goes unreported.
 */
#include "line_signals.h"

#include <algorithm>

#include "numbers.h"

namespace lanewire::tools {
namespace {

constexpr std::uint64_t kBreakStepMs = 10;

std::string shown(const ModemLines& lines) {
  auto state = [](const char* name, bool on) { return std::string(name) + (on ? " on" : " off"); };
  return state("CTS", lines.cts) + ", " + state("DSR", lines.dsr) + ", " + state("RI", lines.ri) + ", " +
         state("DCD", lines.dcd);
}

}  // namespace

std::optional<std::uint32_t> parseBreakMs(std::string_view text) {
  std::optional<std::uint32_t> ms = parseDurationMs(text, TimeUnit::Milliseconds);
  // Zero is refused like unreadable text, while the limit itself is allowed: 10000 passes and
  // 10001 does not.
  if (!ms || *ms == 0 || *ms > kLongestBreakMs) return std::nullopt;
  return ms;
}

std::optional<std::string> sendBreak(SerialPorts& ports, Clock& clock, StopRequest& stop, PortHandle port,
                                     std::uint32_t milliseconds) {
  if (!ports.setBreak(port, true)) return ports.lastErrorText();
  // Taken once the break is on, so the time setBreak needs does not shorten it.
  std::uint64_t start = clock.nowMs();
  // In short steps: a stop request does not cut every system's sleep short,
  // and a sleep that ends early is made up.
  for (std::uint64_t held = 0; held < milliseconds && !stop.requested(); held = clock.nowMs() - start) {
    // The loop condition keeps held below milliseconds here, so the subtraction cannot wrap. With
    // exact sleeps a 25 ms break sleeps 10, 10 and 5.
    clock.sleepMs(static_cast<std::uint32_t>(std::min<std::uint64_t>(milliseconds - held, kBreakStepMs)));
  }
  // A line left in break would look to the device as if it were cut.
  if (!ports.setBreak(port, false)) return "the break could not be ended: " + ports.lastErrorText();
  return std::nullopt;
}

ModemLineWatch::ModemLineWatch(SerialPorts& ports, const SessionPort& port) : ports_(ports), port_(port) {}

std::vector<std::string> ModemLineWatch::check() {
  if (givenUp_) return {};
  ModemLines now;
  if (!ports_.modemLines(port_.handle, now)) {
    // Latched at the first failure, so the fault is told once and not again at each look.
    givenUp_ = true;
    std::string reason = ports_.lastErrorText();
    // An empty last_ means no look has succeeded yet, which tells a port without modem lines from
    // one that stopped reporting them.
    if (!last_) return {port_.name + " reports no modem lines (CTS, DSR, RI, DCD) to watch: " + reason};
    return {port_.name + " stopped reporting its modem lines: " + reason + "; no longer watching them"};
  }
  if (!last_) {
    last_ = now;
    return {"modem lines: " + shown(now)};
  }
  std::vector<std::string> notes;
  auto compare = [&notes](const char* name, bool was, bool is) {
    if (was != is) notes.push_back(std::string(name) + (is ? " went on" : " went off"));
  };
  compare("CTS", last_->cts, now.cts);
  compare("DSR", last_->dsr, now.dsr);
  compare("RI", last_->ri, now.ri);
  compare("DCD", last_->dcd, now.dcd);
  last_ = now;
  return notes;
}

}  // namespace lanewire::tools
