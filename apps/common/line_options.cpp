/*
 * Describes the serial line options as table rows: each holds a name, a value placeholder, help
 * text and a function that converts the option's text and stores it in a LineSettings. A row sees
 * one option at a time, so a rule that spans two options cannot live there. checkLineSettings
 * holds that rule and has to run once the last option has been stored. An option that is not given
 * leaves its field as it was.
 */
#include "line_options.h"

#include "numbers.h"
#include "option_values.h"

namespace lanewire::tools {
namespace {

// The cast to 32 bits loses nothing as long as `maximum` fits in them; the largest one passed here
// is UINT32_MAX.
std::uint32_t number(const std::string& option, const std::string& text, std::uint64_t minimum, std::uint64_t maximum,
                     const char* expected) {
  return static_cast<std::uint32_t>(parsedValue(
      option, text, [&](std::string_view value) { return parseUnsigned(value, minimum, maximum); }, expected));
}

}  // namespace

const std::vector<OptionRow<LineSettings>>& lineOptionRows() {
  // Built on the first call and shared from then on: every caller gets a reference to the same
  // table, which lives until the program ends.
  static const std::vector<OptionRow<LineSettings>> rows = {
      {"--baud", "N", "the line's rate (1 to 4294967295; the port may refuse it)",
       [](LineSettings& line, const std::string& text) {
         line.baud = number("--baud", text, 1, UINT32_MAX, "a rate from 1 to 4294967295 baud");
       }},
      {"--data-bits", "N", "5, 6, 7 or 8 (default once any of these is given: 8)",
       [](LineSettings& line, const std::string& text) {
         // The range 5 to 8 is what makes the narrowing to eight bits lossless; a wider range
         // would need a look at the field's type.
         line.dataBits = static_cast<std::uint8_t>(number("--data-bits", text, 5, 8, "5 to 8"));
       }},
      {"--parity", "P", "none|odd|even|mark|space (default none)",
       [](LineSettings& line, const std::string& text) {
         line.parity = choice<Parity>("--parity", text,
                              {{"none", Parity::None}, {"odd", Parity::Odd}, {"even", Parity::Even},
                               {"mark", Parity::Mark}, {"space", Parity::Space}});
       }},
      {"--stop-bits", "S", "1|1.5|2 (default 1)",
       [](LineSettings& line, const std::string& text) {
         line.stopBits =
             choice<StopBits>("--stop-bits", text, {{"1", StopBits::One}, {"1.5", StopBits::OneAndHalf}, {"2", StopBits::Two}});
       }},
      {"--flow", "F", "none|rtscts|xonxoff (default none)",
       [](LineSettings& line, const std::string& text) {
         line.flow = choice<Flow>("--flow", text, {{"none", Flow::None}, {"rtscts", Flow::RtsCts}, {"xonxoff", Flow::XonXoff}});
       }},
      {"--dtr", "on|off", "set or clear the DTR line",
       [](LineSettings& line, const std::string& text) { line.dtr = onOff("--dtr", text); }},
      {"--rts", "on|off", "set or clear the RTS line (not with --flow rtscts)",
       [](LineSettings& line, const std::string& text) { line.rts = onOff("--rts", text); }},
      {"--queue", "BYTES", "the driver's input queue (Windows; see docs/tools.md)",
       [](LineSettings& line, const std::string& text) {
         line.inputQueue = number("--queue", text, 16, 1u << 30, "16 bytes to 1 GiB");
       }},
      {"--no-reset", "", "leave the line as set on exit (default: put it back as found)",
       [](LineSettings& line, const std::string&) { line.keepOnExit = true; }},
  };
  return rows;
}

void checkLineSettings(const LineSettings& settings) {
  // `settings.rts` tests whether --rts was given, not its value, so --rts off is refused beside
  // --flow rtscts as well.
  if (settings.rts && settings.flow == Flow::RtsCts) throw UsageError("--rts and --flow rtscts do not go together");
}

}  // namespace lanewire::tools
