#include "typing_line.h"

namespace lanewire::tools {
namespace {

bool isContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xc0) == 0x80; }

}  // namespace

std::vector<std::string> TypingLine::type(const std::uint8_t* bytes, std::size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> ended;
  for (std::size_t i = 0; i < count && !endTyped_; ++i) {
    char byte = static_cast<char>(bytes[i]);
    // Ctrl-D ends the input, and Ctrl-Z as a Windows console user types it
    // (on a terminal Ctrl-Z suspends the program and never arrives).
    if (byte == '\x04' || byte == '\x1a') {
      endTyped_ = true;
      if (!partial_.empty()) screen_ << '\n';
      if (!partial_.empty()) ended.push_back(std::move(partial_));
      partial_.clear();
    } else if (byte == '\r' || byte == '\n') {
      // CR LF (a terminal set to send both) ends one line. The terminal's output
      // translation, as for everything the monitor prints, makes LF its CR LF.
      if (byte == '\n' && i > 0 && bytes[i - 1] == '\r') continue;
      screen_ << '\n';
      ended.push_back(std::move(partial_));
      partial_.clear();
    } else if (byte == '\x7f' || byte == '\b') {
      eraseLastCharacter();
    } else if (static_cast<unsigned char>(byte) < 0x20 && byte != '\t') {
      // Another control (Ctrl-U, an arrow key's escape): echoed it would move
      // the cursor, and no line of --send's notation holds one.
    } else {
      partial_ += byte;
      screen_ << byte;
    }
  }
  screen_.flush();
  return ended;
}

void TypingLine::leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!partial_.empty()) erase();
  screen_.flush();
  partial_.clear();
  endTyped_ = true;
}

bool TypingLine::endTyped() {
  std::lock_guard<std::mutex> lock(mutex_);
  return endTyped_;
}

// A multi-byte UTF-8 character goes as one, as the terminal shows it as one.
void TypingLine::eraseLastCharacter() {
  if (partial_.empty()) return;
  while (partial_.size() > 1 && isContinuation(partial_.back())) partial_.pop_back();
  partial_.pop_back();
  // Redrawn whole rather than backed over: a tab or a wide character is more than one cell.
  erase();
  screen_ << partial_;
}

void TypingLine::erase() { clear_(screen_); }

TypingLine::Cleared::Cleared(TypingLine* line) : line_(line) {
  if (line_ == nullptr) return;
  line_->mutex_.lock();
  if (!line_->partial_.empty()) {
    line_->erase();
    line_->screen_.flush();
  }
}

TypingLine::Cleared::~Cleared() {
  if (line_ == nullptr) return;
  if (!line_->partial_.empty()) {
    line_->screen_ << line_->partial_;
    line_->screen_.flush();
  }
  line_->mutex_.unlock();
}

}  // namespace lanewire::tools
