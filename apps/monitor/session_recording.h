// A monitor session as a device script (the notation of apps/devsim/script.h)
// that `lanewire-devsim --script` plays back: every payload received as a
// frame on its channel, with the gaps measured between them as delays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "byte_syntax.h"

namespace lanewire::tools {

class SessionRecording {
 public:
  // The script's opening comment lines.
  static std::string header(std::string_view portName, std::string_view startedAt);
  // The lines for a payload that arrived at `steadyMs` (a monotonic clock):
  // the gap since the previous payload as a delay, then the frame. The first
  // payload gets no delay, only a comment with its time since `startMs`.
  std::string received(std::int32_t channel, const Bytes& payload, std::uint64_t steadyMs);
  // A write of the host's, as a comment: the device plays it no part.
  static std::string sent(std::int32_t channel, const Bytes& bytes);
  // The line went away and came back at `steadyMs`, `goneMs` later: a
  // comment, and the next payload's delay counts from the line's return, so
  // a playback does not wait through the gap.
  static std::string lineLost(std::string_view reason);
  std::string lineBack(std::uint64_t goneMs, std::uint64_t steadyMs);

  explicit SessionRecording(std::uint64_t startMs) : startMs_(startMs) {}

 private:
  std::uint64_t startMs_;
  std::optional<std::uint64_t> lastMs_;
};

}  // namespace lanewire::tools
