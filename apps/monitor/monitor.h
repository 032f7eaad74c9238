// The monitor's receive loop over the library: pumps the port, takes each
// payload out as it arrives and shows it, and keeps totals per channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "bytes.h"
#include "link_exports.h"
#include "monitor_settings.h"
#include "session_observer.h"
#include "session_port.h"
#include "tool_seam.h"

namespace lanewire::tools {

class StallWatch;

// A payload's bytes as text: printable ASCII and valid UTF-8 characters as
// they are, \r \n \t \\ and \xHH for the rest (controls, C1 controls,
// malformed sequences); one line.
std::string escapedText(const Bytes& bytes);

struct ChannelTotals {
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
};

enum class StopReason { FrameLimit, TimeLimit, Interrupted, LineLost };

class Monitor {
 public:
  // Payloads go to `out`; notes (a stall, a dropped frame) to `notes`, which
  // is `out` unless raw bytes go there.
  // Pumps `port`, under whichever handle it has when a run() starts.
  Monitor(const LinkExports& link, const SessionPort& port, MonitorOptions options, Clock& clock, std::ostream& out,
          std::ostream& notes);

  // Pumps until the frame limit is reached (true) or `stopping` turns true
  // (false). Every other limit is the stop policy's (stop_policy.h).
  bool run(const std::atomic<bool>& stopping);
  // One pump call; returns true when it brought a payload.
  bool pollOnce();
  void printTotals(StopReason reason);
  // Shows a note, as a line of its own, between payloads.
  void note(const std::string& text);
  // Reports every pump call to `watch` (which then tells of stalls and drops).
  void watchPumps(StallWatch& watch, std::function<PumpMutex()> mutexState);

 private:
  Bytes takeAll(std::int32_t channel, std::uint32_t knownSize);
  void show(std::int32_t channel, const Bytes& payload);
  std::string timestamp();

  LinkExports link_;
  const std::atomic<PortHandle>& port_;
  MonitorOptions options_;
  Clock& clock_;
  std::ostream& out_;
  std::ostream& notes_;
  std::uint64_t startMs_;
  std::int32_t nextPumpChannel_ = 0;
  std::mutex shown_;  // the output and the totals, shared with a watching thread
  ChannelTotals totals_[2];
  StallWatch* watch_ = nullptr;
  std::function<PumpMutex()> mutexState_;
};

}  // namespace lanewire::tools
