#include "error_relay.h"

#include <string_view>

namespace lanewire::tools {

namespace {

// The monitor's word that it is stopping as asked: never an error, whoever asked.
bool isStopping(std::string_view line) { return line == "lanewire-monitor: stopping (Ctrl-C again quits at once)"; }

}  // namespace

void ErrorRelay::take(const char* bytes, std::size_t count) {
  if (stopped_) return;
  pending_.append(bytes, count);
  std::size_t start = 0;
  for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string_view line(pending_.data() + start, end - start);
    if (!isStopping(line)) out_ << line << '\n';
  }
  out_.flush();
  pending_.erase(0, start);
}

void ErrorRelay::finish() {
  if (!stopped_ && !pending_.empty() && !isStopping(pending_)) out_ << pending_ << '\n' << std::flush;
  pending_.clear();
}

}  // namespace lanewire::tools
