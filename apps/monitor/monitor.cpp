#include "monitor.h"

#include <cstdio>
#include <string>

#include "hex_dump.h"

namespace lanewire::tools {
namespace {

constexpr std::uint32_t kIdleSleepMs = 1;
constexpr std::uint32_t kLargestTake = 1u << 20;

std::string seconds(std::uint64_t milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%03u", static_cast<unsigned long long>(milliseconds / 1000),
                static_cast<unsigned>(milliseconds % 1000));
  return text;
}

std::string perSecond(std::uint64_t count, std::uint64_t milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", milliseconds == 0 ? 0.0 : static_cast<double>(count) * 1000.0 / static_cast<double>(milliseconds));
  return text;
}

}  // namespace

Monitor::Monitor(const LinkExports& link, std::uintptr_t port, MonitorOptions options, MonitorClock clock,
                 std::ostream& out)
    : link_(link), port_(port), options_(options), clock_(std::move(clock)), out_(out), startMs_(clock_.nowMs()) {}

StopReason Monitor::run() {
  for (;;) {
    if (options_.frameLimit && totals_[0].frames + totals_[1].frames >= *options_.frameLimit) {
      return StopReason::FrameLimit;
    }
    if (clock_.interrupted()) return StopReason::Interrupted;
    if (options_.timeLimitMs && clock_.nowMs() - startMs_ >= *options_.timeLimitMs) return StopReason::TimeLimit;
    if (!pollOnce()) clock_.sleepMs(kIdleSleepMs);
  }
}

// A pump call takes in at most one frame, for either channel, and both
// buffers are emptied after every call: so whatever is buffered afterwards is
// exactly one payload. The pump's result gives its own channel's size; the
// other channel's is found with reads, which never pump.
bool Monitor::pollOnce() {
  std::int32_t asked = nextPumpChannel_;
  nextPumpChannel_ = 1 - nextPumpChannel_;
  std::uint32_t size = link_.getReceiveSize(asked, port_);
  if (size > 0) {
    show(asked, takeAll(asked, size));
    return true;
  }
  Bytes other = takeAll(1 - asked, 0);
  if (other.empty()) return false;
  show(1 - asked, other);
  return true;
}

// Takes everything buffered for `channel`. Without a known size, reads of
// growing then shrinking lengths find it: a read of more than is buffered
// takes nothing, so no byte is lost on the way.
Bytes Monitor::takeAll(std::int32_t channel, std::uint32_t knownSize) {
  Bytes bytes(knownSize);
  std::uint32_t taken = 0;
  if (knownSize > 0) {
    if (link_.readFile(channel, port_, bytes.data(), knownSize, &taken) != 1) bytes.clear();
    return bytes;
  }
  std::uint32_t length = 1;
  while (length > 0) {
    std::size_t old = bytes.size();
    bytes.resize(old + length);
    if (link_.readFile(channel, port_, bytes.data() + old, length, &taken) == 1) {
      bytes.resize(old + taken);
      if (length < kLargestTake) length *= 2;
    } else {
      bytes.resize(old);
      length /= 2;
    }
  }
  return bytes;
}

void Monitor::show(std::int32_t channel, const Bytes& payload) {
  totals_[channel].frames += 1;
  totals_[channel].bytes += payload.size();
  if (options_.observer != nullptr) options_.observer->received(channel, payload);
  if (options_.quiet) return;
  if (options_.timestamps) out_ << '[' << seconds(clock_.nowMs() - startMs_) << "] ";
  out_ << "ch" << channel << ' ' << payload.size() << (payload.size() == 1 ? " byte\n" : " bytes\n")
       << hexDump(payload);
  out_.flush();
}

void Monitor::printTotals(StopReason reason) const {
  static const char* const kReasons[] = {"frame limit reached", "time limit reached", "interrupted"};
  std::uint64_t elapsed = clock_.nowMs() - startMs_;
  out_ << "stopped: " << kReasons[static_cast<int>(reason)] << '\n';
  for (int channel : {0, 1}) {
    const ChannelTotals& total = totals_[channel];
    out_ << "ch" << channel << " total: " << total.frames << " frames, " << total.bytes << " bytes";
    if (options_.timestamps) {
      out_ << " (" << perSecond(total.frames, elapsed) << " frames/s, " << perSecond(total.bytes, elapsed)
           << " bytes/s)";
    }
    out_ << '\n';
  }
  if (options_.timestamps) out_ << "elapsed: " << seconds(elapsed) << " s\n";
  out_.flush();
}

}  // namespace lanewire::tools
