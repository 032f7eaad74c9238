// The monitor's receive loop over the library: pumps the port, takes each
// payload out as it arrives and shows it, and keeps totals per channel.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>

#include "byte_syntax.h"
#include "link_exports.h"
#include "session_observer.h"

namespace lanewire::tools {

struct MonitorOptions {
  bool quiet = false;       // totals and rates only
  bool timestamps = true;   // off: nothing time-dependent is printed
  std::optional<std::uint64_t> frameLimit;
  std::optional<std::uint32_t> timeLimitMs;
  SessionObserver* observer = nullptr;  // told of every payload (--pcap, --record)
};

// What the loop needs from its surroundings, so it runs on a virtual clock in tests.
struct MonitorClock {
  std::function<std::uint64_t()> nowMs;
  std::function<void(std::uint32_t)> sleepMs;
  std::function<bool()> interrupted;
};

struct ChannelTotals {
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
};

enum class StopReason { FrameLimit, TimeLimit, Interrupted };

class Monitor {
 public:
  Monitor(const LinkExports& link, std::uintptr_t port, MonitorOptions options, MonitorClock clock,
          std::ostream& out);

  // Pumps until a limit is reached or the user interrupts.
  StopReason run();
  // One pump call; returns true when it brought a payload.
  bool pollOnce();
  void printTotals(StopReason reason) const;
  const ChannelTotals& totals(int channel) const { return totals_[channel]; }

 private:
  Bytes takeAll(std::int32_t channel, std::uint32_t knownSize);
  void show(std::int32_t channel, const Bytes& payload);

  LinkExports link_;
  std::uintptr_t port_;
  MonitorOptions options_;
  MonitorClock clock_;
  std::ostream& out_;
  std::uint64_t startMs_;
  std::int32_t nextPumpChannel_ = 0;
  ChannelTotals totals_[2];
};

}  // namespace lanewire::tools
