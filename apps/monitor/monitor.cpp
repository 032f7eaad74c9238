#include "monitor.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "hex_dump.h"
#include "numbers.h"
#include "seconds_text.h"
#include "stall_watch.h"
#include "typing_line.h"

namespace lanewire::tools {
namespace {

constexpr std::uint32_t kIdleSleepMs = 1;
constexpr std::uint32_t kLargestTake = 1u << 20;

// The length of a valid UTF-8 sequence at `at` that shows as a character
// (not a C1 control, a surrogate or an overlong form), or 0.
std::size_t utf8Character(const Bytes& bytes, std::size_t at) {
  std::uint8_t lead = bytes[at];
  std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
  if (length == 0 || lead > 0xf4 || at + length > bytes.size()) return 0;
  std::uint32_t code = lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((bytes[at + i] & 0xc0) != 0x80) return 0;
    code = code << 6 | (bytes[at + i] & 0x3f);
  }
  static const std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  if (code <= 0x9f) return 0;  // C1 controls: a terminal may act on them
  return length;
}

}  // namespace

std::string escapedText(const Bytes& bytes) {
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    std::uint8_t byte = bytes[at];
    if (std::size_t length = byte >= 0x80 ? utf8Character(bytes, at) : 0) {
      text.append(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
      at += length - 1;
      continue;
    }
    switch (byte) {
      case '\r': text += "\\r"; break;
      case '\n': text += "\\n"; break;
      case '\t': text += "\\t"; break;
      case '\\': text += "\\\\"; break;
      default:
        if (byte >= 0x20 && byte < 0x7f) {
          text += static_cast<char>(byte);
        } else {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\x%02x", byte);
          text += escape;
        }
    }
  }
  return text;
}

Monitor::Monitor(const LinkExports& link, const SessionPort& port, MonitorOptions options, Clock& clock, std::ostream& out,
                 std::ostream& notes)
    : link_(link),
      port_(port.handle),
      options_(options),
      clock_(clock),
      out_(out),
      notes_(notes),
      startMs_(clock_.nowMs()) {}

void Monitor::watchPumps(StallWatch& watch, std::function<PumpMutex()> mutexState) {
  watch_ = &watch;
  mutexState_ = std::move(mutexState);
}

std::string Monitor::timestamp() {
  return options_.timestamps ? '[' + secondsText(clock_.nowMs() - startMs_) + "] " : std::string();
}

void Monitor::note(const std::string& text) {
  std::lock_guard<std::mutex> lock(shown_);
  TypingLine::Cleared typing(options_.typing);
  notes_ << timestamp() << text << '\n';
  notes_.flush();
}

bool Monitor::run(const std::atomic<bool>& stopping) {
  while (!stopping) {
    if (options_.frameLimit && totals_[0].frames + totals_[1].frames >= *options_.frameLimit) return true;
    if (!pollOnce()) clock_.sleepMs(kIdleSleepMs);
  }
  return false;
}

// A pump call takes in at most one frame, for either channel, and both
// buffers are emptied after every call: so whatever is buffered afterwards is
// exactly one payload. The pump's result gives its own channel's size; the
// other channel's is found with reads, which never pump.
bool Monitor::pollOnce() {
  std::int32_t asked = nextPumpChannel_;
  nextPumpChannel_ = 1 - nextPumpChannel_;
  if (watch_ != nullptr) watch_->pumpStarting(mutexState_());
  std::uint32_t size = link_.getReceiveSize(asked, port_);
  std::int32_t channel = asked;
  Bytes payload;
  if (size > 0) {
    payload = takeAll(asked, size);
  } else {
    channel = 1 - asked;
    payload = takeAll(channel, 0);
  }
  // An empty payload is no payload: the library appends nothing for it.
  bool brought = !payload.empty();
  if (watch_ != nullptr) {
    if (auto text = watch_->pumpEnded(brought)) note(*text);
  }
  if (brought) show(channel, payload);
  return brought;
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
  std::lock_guard<std::mutex> lock(shown_);
  totals_[channel].frames += 1;
  totals_[channel].bytes += payload.size();
  if (options_.observer != nullptr) options_.observer->received(channel, payload);
  if (options_.quiet) return;
  TypingLine::Cleared typing(options_.typing);
  if (options_.display == Display::Raw) {
    out_.write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
    out_.flush();
    return;
  }
  out_ << timestamp() << "ch" << channel << ' ' << payload.size() << (payload.size() == 1 ? " byte\n" : " bytes\n");
  if (options_.display == Display::Hex) out_ << hexDump(payload);
  else out_ << "  " << escapedText(payload) << '\n';
  out_.flush();
}

void Monitor::printTotals(StopReason reason) {
  static const char* const kReasons[] = {"frame limit reached", "time limit reached", "interrupted", "line lost"};
  std::lock_guard<std::mutex> lock(shown_);
  TypingLine::Cleared typing(options_.typing);
  std::uint64_t elapsed = clock_.nowMs() - startMs_;
  notes_ << "stopped: " << kReasons[static_cast<int>(reason)] << '\n';
  for (int channel : {0, 1}) {
    const ChannelTotals& total = totals_[channel];
    notes_ << "ch" << channel << " total: " << total.frames << (total.frames == 1 ? " frame, " : " frames, ")
           << total.bytes << (total.bytes == 1 ? " byte" : " bytes");
    if (options_.timestamps) {
      notes_ << " (" << perSecond(total.frames, elapsed) << " frames/s, " << perSecond(total.bytes, elapsed)
             << " bytes/s)";
    }
    notes_ << '\n';
  }
  if (options_.timestamps) notes_ << "elapsed: " << secondsText(elapsed) << " s\n";
  notes_.flush();
}

}  // namespace lanewire::tools
