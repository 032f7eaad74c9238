#include "line_settings.h"

#include <utility>
#include <vector>

namespace lanewire::tools {

std::string LineSettings::describe() const {
  static const char kParity[] = {'N', 'O', 'E', 'M', 'S'};
  static const char* const kStop[] = {"1", "1.5", "2"};
  static const char* const kFlow[] = {"", " rtscts", " xonxoff"};
  std::string text;
  // The trailing blank never ends the text: a given rate also makes framingGiven() true, so the
  // framing follows.
  if (baud) text = std::to_string(*baud) + " baud ";
  if (framingGiven()) {
    // With only --parity odd this gives "8O1"; with 9600 baud, 7 data bits and even parity the
    // whole text is "9600 baud 7E1".
    text += std::to_string(dataBits.value_or(8)) + kParity[static_cast<int>(parity.value_or(Parity::None))] +
            kStop[static_cast<int>(stopBits.value_or(StopBits::One))] + kFlow[static_cast<int>(flow.value_or(Flow::None))];
  }
  // The blank goes in only after earlier text, so --dtr on alone reads "DTR on".
  if (dtr) text += std::string(text.empty() ? "" : " ") + "DTR " + (*dtr ? "on" : "off");
  if (rts) text += std::string(text.empty() ? "" : " ") + "RTS " + (*rts ? "on" : "off");
  if (inputQueue) text += std::string(text.empty() ? "" : " ") + "input queue " + std::to_string(*inputQueue) + " bytes";
  return text;
}

namespace {

std::string parityWords(Parity parity) {
  static const char* const kWords[] = {"no parity", "odd parity", "even parity", "mark parity", "space parity"};
  return kWords[static_cast<int>(parity)];
}

std::string stopBitWords(StopBits stopBits) {
  static const char* const kWords[] = {"1 stop bit", "1.5 stop bits", "2 stop bits"};
  return kWords[static_cast<int>(stopBits)];
}

std::string flowWords(Flow flow) {
  static const char* const kWords[] = {"no flow control", "RTS/CTS flow control", "XON/XOFF flow control"};
  return kWords[static_cast<int>(flow)];
}

// Adds `kept` to `parts` when the port has it and it is not what was wanted.
template <class Value, class Words>
void compare(std::vector<std::string>& parts, const std::optional<Value>& wanted, const std::optional<Value>& kept,
             Words words) {
  // A value missing on either side is no mismatch: it was not asked for, or the system did not
  // report it.
  if (wanted && kept && *wanted != *kept) parts.push_back(words(*kept));
}

}  // namespace

std::string unmetSettings(const LineSettings& asked, const LineSettings& kept) {
  std::vector<std::string> parts;
  // The rate has no default: when it was not asked for, whatever the port runs at is accepted.
  compare(parts, asked.baud, kept.baud, [](std::uint32_t baud) { return std::to_string(baud) + " baud"; });
  if (asked.framingGiven()) {
    // Framing fields not given were asked as 8N1 without flow control.
    compare(parts, std::optional<std::uint8_t>(asked.dataBits.value_or(8)), kept.dataBits,
            [](std::uint8_t bits) { return std::to_string(bits) + " data bits"; });
    compare(parts, std::optional<Parity>(asked.parity.value_or(Parity::None)), kept.parity, parityWords);
    compare(parts, std::optional<StopBits>(asked.stopBits.value_or(StopBits::One)), kept.stopBits, stopBitWords);
    compare(parts, std::optional<Flow>(asked.flow.value_or(Flow::None)), kept.flow, flowWords);
  }
  compare(parts, asked.dtr, kept.dtr, [](bool on) { return std::string("DTR ") + (on ? "on" : "off"); });
  compare(parts, asked.rts, kept.rts, [](bool on) { return std::string("RTS ") + (on ? "on" : "off"); });
  if (parts.empty()) return {};
  std::string text = "the port kept ";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Three parts read "a, b and c", two read "a and b".
    if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
    text += parts[i];
  }
  return text;
}

std::optional<LineFault> LineSetup::setUp() {
  if (!settings_.anyGiven()) return std::nullopt;
  // Without a saved state the line is still set; only the restore is lost.
  saved_ = line_.save();
  std::string refused;
  if (!line_.apply(settings_, refused)) {
    // One wording whichever way the port refuses: what it kept, where the
    // line read back shows it, as when it takes a setting and drops a field;
    // the system's reason where the line cannot show it (a pty's DTR).
    std::string reason = line_.lastError();
    LineSettings kept;
    std::string unmet = line_.read(kept) ? unmetSettings(settings_, kept) : std::string();
    if (!unmet.empty()) return LineFault{settings_.describe(), unmet};
    return LineFault{refused, reason};
  }
  LineSettings kept;
  if (!line_.read(kept)) return LineFault{settings_.describe(), "cannot read the line back: " + line_.lastError()};
  std::string unmet = unmetSettings(settings_, kept);
  if (!unmet.empty()) return LineFault{settings_.describe(), unmet};
  return std::nullopt;
}

// An empty result covers both a line put back and nothing to put back; only a failed attempt gives
// a reason.
std::optional<std::string> LineSetup::restore() {
  if (!saved_ || settings_.keepOnExit) return std::nullopt;
  // Cleared before the attempt, so the line is put back at most once per setUp(). A second call
  // returns empty even when the first one failed.
  saved_ = false;
  if (line_.restore()) return std::nullopt;
  return line_.lastError();
}

}  // namespace lanewire::tools
