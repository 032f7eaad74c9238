#include "line_settings.h"

#include <array>
#include <utility>

#include "arguments.h"
#include "numbers.h"

namespace lanewire::tools {
namespace {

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
    "  --queue BYTES      the driver's input queue (Windows; see the README)\n";

bool takeLineOption(const std::string& option, Arguments& arguments, LineSettings& settings) {
  if (option == "--baud") {
    settings.baud = static_cast<std::uint32_t>(parsedValue(
        arguments, option, [](std::string_view text) { return parseUnsigned(text, 1, UINT32_MAX); },
        "a rate from 1 to 4294967295 baud"));
  } else if (option == "--data-bits") {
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
  } else {
    return false;
  }
  if (settings.rts && settings.flow == Flow::RtsCts) throw UsageError("--rts and --flow rtscts do not go together");
  return true;
}

std::string LineSettings::describe() const {
  static const char kParity[] = {'N', 'O', 'E', 'M', 'S'};
  static const char* const kStop[] = {"1", "1.5", "2"};
  static const char* const kFlow[] = {"", " rtscts", " xonxoff"};
  std::string text;
  if (baud) text = std::to_string(*baud) + " baud ";
  if (framingGiven()) {
    text += std::to_string(dataBits.value_or(8)) + kParity[static_cast<int>(parity.value_or(Parity::None))] +
            kStop[static_cast<int>(stopBits.value_or(StopBits::One))] + kFlow[static_cast<int>(flow.value_or(Flow::None))];
  }
  if (dtr) text += std::string(text.empty() ? "" : " ") + "DTR " + (*dtr ? "on" : "off");
  if (rts) text += std::string(text.empty() ? "" : " ") + "RTS " + (*rts ? "on" : "off");
  if (inputQueue) text += std::string(text.empty() ? "" : " ") + "input queue " + std::to_string(*inputQueue) + " bytes";
  return text;
}

}  // namespace lanewire::tools
