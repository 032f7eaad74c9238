#include "session_recording.h"

#include <cstdio>

namespace lanewire::tools {
namespace {

// Text runs shorter than this between binary bytes stay hex: `00 41 01` reads
// better than `00 "A" 01`.
constexpr std::size_t kShortestQuotedRun = 4;
constexpr std::size_t kHexBytesPerToken = 16;

bool isText(std::uint8_t byte) { return (byte >= 0x20 && byte < 0x7f) || byte == '\r' || byte == '\n' || byte == '\t'; }

void appendQuoted(std::string& out, const Bytes& bytes, std::size_t from, std::size_t to) {
  out += '"';
  for (std::size_t i = from; i < to; ++i) {
    switch (bytes[i]) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += static_cast<char>(bytes[i]);
    }
  }
  out += '"';
}

void appendHex(std::string& out, const Bytes& bytes, std::size_t from, std::size_t to) {
  static const char kDigits[] = "0123456789abcdef";
  for (std::size_t i = from; i < to; ++i) {
    if (i > from && (i - from) % kHexBytesPerToken == 0) out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0f];
  }
}

std::string seconds(std::uint64_t milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%03u", static_cast<unsigned long long>(milliseconds / 1000),
                static_cast<unsigned>(milliseconds % 1000));
  return text;
}

}  // namespace

std::string scriptBytes(const Bytes& bytes) {
  auto textRun = [&bytes](std::size_t from) {
    std::size_t to = from;
    while (to < bytes.size() && isText(bytes[to])) ++to;
    return to - from;
  };
  std::string out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (!out.empty()) out += ' ';
    std::size_t run = textRun(at);
    if (run >= kShortestQuotedRun || (run > 0 && run == bytes.size())) {
      appendQuoted(out, bytes, at, at + run);
      at += run;
      continue;
    }
    // Hex up to the next text run long enough to quote.
    std::size_t end = at;
    while (end < bytes.size() && (run = textRun(end)) < kShortestQuotedRun) end += run == 0 ? 1 : run;
    appendHex(out, bytes, at, end);
    at = end;
  }
  return out;
}

std::string SessionRecording::header(std::string_view portName, std::string_view startedAt) {
  return "# lanewire-monitor --record: what " + std::string(portName) + " delivered, from " +
         std::string(startedAt) + "\n# play it back with: lanewire-devsim PORT --script FILE\n";
}

std::string SessionRecording::received(std::int32_t channel, const Bytes& payload, std::uint64_t steadyMs) {
  std::string lines;
  if (!lastMs_) {
    lines = "# first payload " + seconds(steadyMs - startMs_) + " s after the monitor started\n";
  } else if (steadyMs > *lastMs_) {
    lines = "delay " + std::to_string(steadyMs - *lastMs_) + "ms\n";
  }
  lastMs_ = steadyMs;
  return lines + std::to_string(channel) + (payload.empty() ? "" : " ") + scriptBytes(payload) + '\n';
}

std::string SessionRecording::sent(std::int32_t channel, const Bytes& bytes) {
  return "# the host wrote " + std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes") +
         " on channel " + std::to_string(channel) + ": " + scriptBytes(bytes) + '\n';
}

}  // namespace lanewire::tools
