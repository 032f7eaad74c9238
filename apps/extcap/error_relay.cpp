/*
 * Holds back an unfinished last line between calls, so that take() passes on whole lines only;
 * after stopAsked(), finish() just drops what is held.
 */
#include "error_relay.h"

namespace lanewire::tools {

void ErrorRelay::take(const char* bytes, std::size_t count) {
  if (stopped_) return;
  pending_.append(bytes, count);
  std::size_t end = pending_.rfind('\n');
  if (end == std::string::npos) return;
  out_.write(pending_.data(), static_cast<std::streamsize>(end + 1));
  out_.flush();
  pending_.erase(0, end + 1);
}

void ErrorRelay::finish() {
  if (!stopped_ && !pending_.empty()) out_ << pending_ << '\n' << std::flush;
  pending_.clear();
}

}  // namespace lanewire::tools
