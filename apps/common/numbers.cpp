/*
 * Converts command-line text to numbers and formats rates for display. The parsers take the whole
 * text or nothing: a sign, a blank, a stray character or a value out of range gives an empty
 * optional, never a partial result.
 */
#include "numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace lanewire::tools {

std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t maximum) {
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // The largest 64-bit value has 20 decimal digits. A bare "0x" keeps its prefix, because of the
  // size test above, and then fails at the x.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    // digit > maximum first: maximum - digit must not wrap round.
    if (digit > maximum || value > (maximum - digit) / base) return std::nullopt;
    // The test above keeps this within `maximum`. With 255 and value 25, digit 5 passes, as 25 is
    // not above (255 - 5) / 10 = 25; digit 6 fails, as 25 is above 24.
    value = value * base + digit;
  }
  return value;
}

std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t minimum, std::uint64_t maximum) {
  auto value = parseUnsigned(text, maximum);
  if (value && *value < minimum) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> parseDurationMs(std::string_view text, TimeUnit bareUnit) {
  double scale = bareUnit == TimeUnit::Seconds ? 1000.0 : 1.0;
  // "ms" is tested first because it ends in 's' too: "5ms" is 5, "1.5s" is 1500.
  if (text.size() > 2 && text.substr(text.size() - 2) == "ms") {
    scale = 1.0;
    text.remove_suffix(2);
  } else if (!text.empty() && text.back() == 's') {
    scale = 1000.0;
    text.remove_suffix(1);
  }
  // Allowing only digits and one inner point keeps out the signs, exponents and "inf" that strtod
  // would accept.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos ||
      text.find('.') != text.rfind('.') || text.front() == '.' || text.back() == '.') {
    return std::nullopt;
  }
  // strtod, not stod: a number too large for a double (400 nines) comes back
  // as infinity, refused below, where stod throws.
  std::string digits(text);
  double milliseconds = std::strtod(digits.c_str(), nullptr) * scale;
  // The limit lies below 4294967295, so the rounded value fits 32 bits.
  if (!(milliseconds <= 4'000'000'000.0)) return std::nullopt;
  return static_cast<std::uint32_t>(std::llround(milliseconds));
}

std::string perSecond(std::uint64_t count, std::uint64_t milliseconds) {
  double rate = milliseconds == 0 ? 0.0 : static_cast<double>(count) * 1000.0 / static_cast<double>(milliseconds);
  // Rates below 1 get enough decimals for two significant digits: 1 in 30000 ms is 0.0333, its
  // log10 floors to -2, and 3 decimals show "0.033".
  int decimals = rate >= 1.0 || rate <= 0.0 ? 1 : 1 - static_cast<int>(std::floor(std::log10(rate)));
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, rate);
  std::string shown = text;
  while (decimals > 1 && shown.back() == '0' && shown[shown.size() - 2] != '.') shown.pop_back();
  return shown;
}

}  // namespace lanewire::tools
