// How an option's value is read, in the words both tools' errors use:
// "--parity: cannot use 'oddish' (none|odd|even|mark|space)".
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "arguments.h"

namespace lanewire::tools {

// One of a fixed set of names.
template <class Value>
Value choice(const std::string& option, const std::string& text,
             std::initializer_list<std::pair<const char*, Value>> names) {
  std::string known;
  for (const auto& [name, value] : names) {
    if (text == name) return value;
    known += known.empty() ? name : std::string("|") + name;
  }
  throw UsageError(option + ": cannot use '" + clipped(text) + "' (" + known + ")");
}

inline bool onOff(const std::string& option, const std::string& text) {
  return choice<bool>(option, text, {{"on", true}, {"off", false}});
}

// A number or duration read with `parse` (which gives an empty optional for
// a malformed or out-of-range value); `expected` says what it takes.
template <class Parse>
auto parsedValue(const std::string& option, const std::string& text, Parse parse, const char* expected = nullptr) {
  auto value = parse(text);
  if (!value) {
    throw UsageError(option + ": cannot use '" + clipped(text) + "'" +
                     (expected != nullptr ? std::string(" (") + expected + ")" : std::string()));
  }
  return *value;
}

}  // namespace lanewire::tools
