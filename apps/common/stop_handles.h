// How lanewire-extcap asks the monitor it runs to stop on Windows, where no
// signal can: two handles the monitor inherits, named in its environment.
// One is an event the extcap sets to ask a stop (and sets again for the
// user's second Ctrl-C, which quits at once); the other is the extcap's own
// process, whose end is a stop too (Wireshark may end the extcap outright).
// The text is the two handle values in decimal, "REQUEST:ASKER".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lanewire::tools {

inline constexpr char kStopHandlesVariable[] = "LANEWIRE_MONITOR_STOP";

struct StopHandles {
  std::uint64_t request = 0;  // the event that asks a stop
  std::uint64_t asker = 0;    // the process whose end is a stop
};

std::string stopHandlesText(const StopHandles& handles);
// nullopt unless `text` is two non-zero decimal values joined by one colon.
std::optional<StopHandles> parseStopHandles(std::string_view text);

}  // namespace lanewire::tools
