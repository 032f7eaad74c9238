// Walks a command line: options (--name VALUE or --name=VALUE) and positional
// arguments.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lanewire::tools {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A word as an error message quotes it: long ones (400 nines) cut short, and
// every byte but printable ASCII as \xHH, so no escape sequence reaches the terminal.
inline std::string clipped(std::string_view text) {
  constexpr std::size_t kLongest = 40;
  static const char kDigits[] = "0123456789abcdef";
  std::string shown;
  for (char character : text.substr(0, kLongest)) {
    auto byte = static_cast<unsigned char>(character);
    if (byte >= 0x20 && byte < 0x7f) {
      shown += static_cast<char>(byte);
    } else {
      shown += "\\x";
      shown += kDigits[byte >> 4];
      shown += kDigits[byte & 0x0f];
    }
  }
  return text.size() <= kLongest ? shown : shown + "...";
}

class Arguments {
 public:
  Arguments(int argc, char** argv) : words_(argv + 1, argv + argc) {}

  // Throws UsageError when the option just read was given "=VALUE" it did not take.
  bool done() {
    refuseUnusedValue();
    return next_ == words_.size();
  }
  // The next word; an option when it starts with "--". "--name=VALUE" comes
  // as "--name", its value kept for valueOf.
  const std::string& next() {
    refuseUnusedValue();
    current_ = words_[next_++];
    std::size_t equals = current_.find('=');
    if (current_.rfind("--", 0) == 0 && equals != std::string::npos) {
      inlineValue_ = current_.substr(equals + 1);
      current_.resize(equals);
    }
    return current_;
  }
  // The value of the option just read; throws UsageError when there is none.
  std::string valueOf(const std::string& option) {
    if (inlineValue_) {
      std::string value = std::move(*inlineValue_);
      inlineValue_.reset();
      return value;
    }
    if (next_ == words_.size()) throw UsageError(option + " needs a value");
    return words_[next_++];
  }

 private:
  void refuseUnusedValue() {
    if (inlineValue_) throw UsageError(current_ + " takes no value");
  }

  std::vector<std::string> words_;
  std::size_t next_ = 0;
  std::string current_;
  std::optional<std::string> inlineValue_;
};

}  // namespace lanewire::tools
