/*
 * Turns session events into lines of script text and hands them back as strings; received and
 * lineBack share lastMs_, the moment the next delay is counted from.
 */
#include "session_recording.h"

#include "seconds_text.h"

namespace lanewire::tools {
std::string SessionRecording::header(std::string_view portName, std::string_view startedAt) {
  return "# lanewire-monitor --record: what " + std::string(portName) + " delivered, from " +
         std::string(startedAt) + "\n# play it back with: lanewire-devsim PORT --script FILE\n";
}

std::string SessionRecording::received(std::int32_t channel, const Bytes& payload, std::uint64_t steadyMs) {
  std::string lines;
  if (!lastMs_) {
    lines = "# first payload " + secondsText(steadyMs - startMs_) + " s after the monitor started\n";
  } else if (steadyMs > *lastMs_) {
    // Payloads at 1500 and 1750 give "delay 250ms". Two in the same millisecond get no delay line.
    lines = "delay " + std::to_string(steadyMs - *lastMs_) + "ms\n";
  }
  lastMs_ = steadyMs;
  return lines + std::to_string(channel) + (payload.empty() ? "" : " ") + scriptBytes(payload) + '\n';
}

std::string SessionRecording::sent(std::int32_t channel, const Bytes& bytes) {
  return "# the host wrote " + std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes") +
         " on channel " + std::to_string(channel) + ": " + scriptBytes(bytes) + '\n';
}

std::string SessionRecording::lineLost(std::string_view reason) {
  return "# the line went away: " + std::string(reason) + '\n';
}

std::string SessionRecording::lineBack(std::uint64_t goneMs, std::uint64_t steadyMs) {
  // With a payload at 1000 and the line back at 9000, one at 9200 gets a delay of 200 ms, not
  // 8200. Before any payload lastMs_ stays empty, so the first still gets its comment.
  if (lastMs_) lastMs_ = steadyMs;
  return "# the line was back " + secondsText(goneMs) + " s later; the gap is not played back\n";
}

}  // namespace lanewire::tools
