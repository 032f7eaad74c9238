// Walks a command line: options (--name VALUE) and positional arguments.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace lanewire::tools {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Arguments {
 public:
  Arguments(int argc, char** argv) : words_(argv + 1, argv + argc) {}

  bool done() const { return next_ == words_.size(); }
  // The next word; an option when it starts with "--".
  const std::string& next() { return words_[next_++]; }
  // The value of the option just read; throws UsageError when there is none.
  const std::string& valueOf(const std::string& option) {
    if (done()) throw UsageError(option + " needs a value");
    return next();
  }

 private:
  std::vector<std::string> words_;
  std::size_t next_ = 0;
};

// Reads the value as a number or duration with `parse`; throws UsageError
// naming the option when it does not parse.
template <class Parse>
auto parsedValue(Arguments& arguments, const std::string& option, Parse parse) {
  const std::string& text = arguments.valueOf(option);
  auto value = parse(text);
  if (!value) throw UsageError(option + ": cannot use '" + text + "'");
  return *value;
}

}  // namespace lanewire::tools
