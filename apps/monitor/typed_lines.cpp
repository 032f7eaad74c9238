/*
 * Reads input on a detached thread and queues finished lines until the session takes them. Thread
 * and owner hold the same Shared, guarded by its mutex. Without a TypingLine, add splits the raw
 * bytes; with one, it does the splitting and addLines only queues.
 */
#include "typed_lines.h"

#include <mutex>
#include <thread>

namespace lanewire::tools {

// Shared with the reading thread, which outlives the session.
struct StandardInputLines::Shared {
  std::mutex mutex;
  std::vector<std::string> lines;
  // Carries an unfinished line from one chunk to the next: "ab" and then "c\n" give "abc".
  std::string partial;
  bool ended = false;

  void add(const std::uint8_t* bytes, std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex);
    for (std::size_t i = 0; i < count; ++i) {
      if (bytes[i] != '\n') {
        partial += static_cast<char>(bytes[i]);
        continue;
      }
      // A terminal or a file written on Windows ends its lines with CR LF.
      if (!partial.empty() && partial.back() == '\r') partial.pop_back();
      lines.push_back(std::move(partial));
      partial.clear();
    }
  }
  void addLines(std::vector<std::string> ended) {
    std::lock_guard<std::mutex> lock(mutex);
    for (std::string& line : ended) lines.push_back(std::move(line));
  }
  void end() {
    std::lock_guard<std::mutex> lock(mutex);
    // Input that stops without a final line end still yields its last line.
    if (!partial.empty()) lines.push_back(std::move(partial));
    partial.clear();
    ended = true;
  }
};

// The thread keeps using typing after this object is gone, so it must live as long as the reading
// does.
StandardInputLines::StandardInputLines(ReadSome readSome, TypingLine* typing) : shared_(std::make_shared<Shared>()) {
  std::thread([shared = shared_, readSome = std::move(readSome), typing] {
    std::uint8_t chunk[4096];
    while (std::size_t got = readSome(chunk, sizeof chunk)) {
      if (typing == nullptr) {
        shared->add(chunk, got);
        continue;
      }
      // Queued before the end is tested, so a line finished by Ctrl-D is not lost.
      shared->addLines(typing->type(chunk, got));
      if (typing->endTyped()) break;
    }
    shared->end();
  }).detach();
}

std::vector<std::string> StandardInputLines::take() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  std::vector<std::string> taken;
  taken.swap(shared_->lines);
  return taken;
}

bool StandardInputLines::ended() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // Stays false while lines are still queued, even after input has ended.
  return shared_->ended && shared_->lines.empty();
}

}  // namespace lanewire::tools
