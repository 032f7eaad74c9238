/*
 * Carries a line's setup from the command line to the port and back again. takeLineOption fills a
 * LineSettings one option at a time; LineSetup::setUp saves the line, applies the settings and
 * reads them back, and unmetSettings words the differences; LineSetup::restore undoes the change.
 * An empty optional means "not asked", but once one framing field is given, describe and
 * unmetSettings both fill in the missing framing fields with the same defaults. The word tables
 * are indexed by enum value, so their order must follow the enum declarations.
 */
#include "line_settings.h"

#include <array>
#include <utility>
#include <vector>

#include "arguments.h"
#include "numbers.h"

namespace lanewire::tools {
namespace {

// Compares the option's value with each name in turn, exactly and with case. By the time it
// throws, `known` has collected every name, so --flow with an unknown value ends in
// "(none|rtscts|xonxoff)".
template <class Value, std::size_t N>
Value choice(Arguments& arguments, const std::string& option,
             const std::array<std::pair<const char*, Value>, N>& names) {
  const std::string& text = arguments.valueOf(option);
  std::string known;
  for (const auto& [name, value] : names) {
    if (text == name) return value;
    known += known.empty() ? name : std::string("|") + name;
  }
  throw UsageError(option + ": cannot use '" + clipped(text) + "' (" + known + ")");
}

bool onOff(Arguments& arguments, const std::string& option) {
  return choice(arguments, option, std::array<std::pair<const char*, bool>, 2>{{{"on", true}, {"off", false}}});
}

}  // namespace

const char kLineOptionsUsage[] =
    "  --baud N           the line's rate (1 to 4294967295; the port may refuse it)\n"
    "  --data-bits N      5, 6, 7 or 8 (default once any of these is given: 8)\n"
    "  --parity P         none|odd|even|mark|space (default none)\n"
    "  --stop-bits S      1|1.5|2 (default 1)\n"
    "  --flow F           none|rtscts|xonxoff (default none)\n"
    "  --dtr on|off       set or clear the DTR line\n"
    "  --rts on|off       set or clear the RTS line (not with --flow rtscts)\n"
    "  --queue BYTES      the driver's input queue (Windows; see the README)\n"
    "  --no-reset         leave the line as set on exit (default: put it back as found)\n";

// Returns false before reading anything from `arguments` when the option is not one of these, so
// the caller can still try it against its own options. --no-reset asks for no value; one given as
// "--no-reset=x" stays pending and makes the next call of Arguments::next or done throw.
bool takeLineOption(const std::string& option, Arguments& arguments, LineSettings& settings) {
  if (option == "--baud") {
    settings.baud = static_cast<std::uint32_t>(parsedValue(
        arguments, option, [](std::string_view text) { return parseUnsigned(text, 1, UINT32_MAX); },
        "a rate from 1 to 4294967295 baud"));
  } else if (option == "--data-bits") {
    // The value is known to lie between 5 and 8 before it is narrowed to eight bits.
    settings.dataBits = static_cast<std::uint8_t>(parsedValue(
        arguments, option, [](std::string_view text) { return parseUnsigned(text, 5, 8); }, "5 to 8"));
  } else if (option == "--parity") {
    settings.parity = choice(arguments, option,
                             std::array<std::pair<const char*, Parity>, 5>{{{"none", Parity::None},
                                                                            {"odd", Parity::Odd},
                                                                            {"even", Parity::Even},
                                                                            {"mark", Parity::Mark},
                                                                            {"space", Parity::Space}}});
  } else if (option == "--stop-bits") {
    settings.stopBits = choice(arguments, option,
                               std::array<std::pair<const char*, StopBits>, 3>{
                                   {{"1", StopBits::One}, {"1.5", StopBits::OneAndHalf}, {"2", StopBits::Two}}});
  } else if (option == "--flow") {
    settings.flow = choice(arguments, option,
                           std::array<std::pair<const char*, Flow>, 3>{
                               {{"none", Flow::None}, {"rtscts", Flow::RtsCts}, {"xonxoff", Flow::XonXoff}}});
  } else if (option == "--dtr") {
    settings.dtr = onOff(arguments, option);
  } else if (option == "--rts") {
    settings.rts = onOff(arguments, option);
  } else if (option == "--queue") {
    settings.inputQueue = static_cast<std::uint32_t>(parsedValue(
        arguments, option, [](std::string_view text) { return parseUnsigned(text, 16, 1u << 30); },
        "16 bytes to 1 GiB"));
  } else if (option == "--no-reset") {
    settings.keepOnExit = true;
  } else {
    return false;
  }
  // Runs after every accepted option, so the pair is refused in whichever order it comes. It tests
  // that --rts was given, not its value: --rts off conflicts too.
  if (settings.rts && settings.flow == Flow::RtsCts) throw UsageError("--rts and --flow rtscts do not go together");
  return true;
}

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
  // With nothing asked the port is not touched, and `saved_` stays false, so a later restore()
  // does nothing either.
  if (!settings_.anyGiven()) return std::nullopt;
  // Without a saved state the line is still set; only the restore is lost.
  saved_ = line_.save();
  std::string refused;
  // lastError() speaks for the last failed call, so it is fetched before any other call on the
  // line.
  if (!line_.apply(settings_, refused)) return LineFault{refused, line_.lastError()};
  LineSettings kept;
  // From here on the settings are applied. A fault does not undo them; `saved_` stays set, and the
  // caller puts the line back through restore().
  if (!line_.read(kept)) return LineFault{settings_.describe(), "cannot read the line back: " + line_.lastError()};
  // A successful apply is not taken as proof: the port may accept a request and still hold other
  // values, which only the comparison shows.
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
