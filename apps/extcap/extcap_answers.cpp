/*
 * Builds the answers an extcap program gives Wireshark about its interfaces, link type and
 * settings, as lines of {key=value} fields. An interface is named by a fixed prefix and its port,
 * and portOfInterface undoes what interfaceName does. Text meant for display is altered to fit the
 * format, while a port whose name does not fit is left out. The functions share no state and
 * return or extend strings.
 */
#include "extcap_answers.h"

#include <algorithm>

#include "capture_file.h"
#include "extcap_request.h"

namespace lanewire::tools {
namespace {

// The sentence format has no escapes: braces in what the system says of a
// port would end a field early.
std::string fieldText(std::string text) {
  // Swapped one for one, so "Adapter {A}" becomes "Adapter (A)". A line break would end the
  // sentence early and becomes a space.
  std::replace(text.begin(), text.end(), '{', '(');
  std::replace(text.begin(), text.end(), '}', ')');
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return text;
}

// A name comes back from Wireshark to say which port to open, so it cannot be altered as display
// text can.
bool usableName(const std::string& port) {
  return !port.empty() && port.find_first_of("{}\r\n") == std::string::npos;
}

// A selector of the configuration: its values, the first one ("keep") the default.
struct Choice {
  const char* value;
  const char* display;
};

void addSelector(std::string& text, int number, const char* call, const char* display, const char* type,
                 const char* tooltip, std::initializer_list<Choice> choices) {
  // The number ties the value lines to their arg line, so it must be unique within the
  // configuration.
  const std::string arg = std::to_string(number);
  text += "arg {number=" + arg + "}{call=" + call + "}{display=" + display + "}{type=" + type +
          "}{tooltip=" + tooltip + "}{group=Line}\n";
  // With this as the default, a user who touches nothing leaves the setting as it is.
  text += "value {arg=" + arg + "}{value=" + kKeepSetting + "}{display=as the port has it}{default=true}\n";
  for (const Choice& choice : choices) {
    text += "value {arg=" + arg + "}{value=" + choice.value + "}{display=" + choice.display + "}{default=false}\n";
  }
}

}  // namespace

std::string interfaceName(const std::string& port) { return kInterfacePrefix + port; }

std::optional<std::string> portOfInterface(const std::string& name) {
  std::string_view prefix = kInterfacePrefix;
  // A name that is just the prefix is refused too, so a returned port is never empty.
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return name.substr(prefix.size());
}

std::vector<SerialPort> withExtraPorts(std::vector<SerialPort> listed, const std::string& extra) {
  // Runs up to and including the end of the text, so the last name needs no semicolon after it.
  // "COM7;;COM9" gives "COM7", an empty name that is skipped, and "COM9"; then start passes the
  // end and the loop stops.
  for (std::size_t start = 0; start <= extra.size();) {
    std::size_t end = std::min(extra.find(';', start), extra.size());
    std::string name = extra.substr(start, end - start);
    start = end + 1;
    // Names added by earlier rounds are searched as well, so one given twice is listed once. A
    // port already listed keeps its own description.
    bool known = std::any_of(listed.begin(), listed.end(), [&](const SerialPort& port) { return port.name == name; });
    if (!name.empty() && !known) listed.push_back({name, "named in LANEWIRE_EXTCAP_PORTS"});
  }
  return listed;
}

// With no ports the answer is still the version line.
std::string interfacesAnswer(const std::vector<SerialPort>& ports, const std::string& version) {
  std::string text = "extcap {version=" + fieldText(version) + "}\n";
  for (const SerialPort& port : ports) {
    if (!usableName(port.name)) continue;
    std::string display = "lanewire " + port.name + (port.description.empty() ? "" : ": " + port.description);
    text += "interface {value=" + interfaceName(port.name) + "}{display=" + fieldText(display) + "}\n";
  }
  return text;
}

std::string dltsAnswer() {
  // The number comes from the constant but the name USER0 is written out, so a change of link type
  // must change both.
  return "dlt {number=" + std::to_string(kCaptureLinkType) +
         "}{name=USER0}{display=lanewire payloads and writes (share/lanewire/lanewire.lua)}\n";
}

std::string configAnswer() {
  // The rate's pattern takes nothing, "keep", or 1 to 10 digits without a leading zero: "9600"
  // passes, "0" and "09600" do not.
  std::string text;
  // Any rate the port takes, typed in (Wireshark 4.0 has no editable selector).
  text += "arg {number=0}{call=--baud}{display=Baud rate}{type=string}{validation=^(|keep|[1-9][0-9]{0,9})$}"
          "{tooltip=the line's rate in baud; empty: as the port has it}{group=Line}\n";
  addSelector(text, 1, "--data-bits", "Data bits", "selector",
              "bits a character; once any line field is set, the others take 8N1 without flow control",
              {{"8", "8"}, {"7", "7"}, {"6", "6"}, {"5", "5"}});
  addSelector(text, 2, "--parity", "Parity", "selector", "the parity bit",
              {{"none", "none"}, {"odd", "odd"}, {"even", "even"}, {"mark", "mark"}, {"space", "space"}});
  addSelector(text, 3, "--stop-bits", "Stop bits", "selector", "stop bits (Linux lines have no 1.5)",
              {{"1", "1"}, {"1.5", "1.5"}, {"2", "2"}});
  addSelector(text, 4, "--flow", "Flow control", "selector", "flow control",
              {{"none", "none"}, {"rtscts", "RTS/CTS (hardware)"}, {"xonxoff", "XON/XOFF (software)"}});
  // A boolflag is passed as the bare option when ticked, without a value.
  text += "arg {number=5}{call=--flush}{display=Discard stale input}{type=boolflag}"
          "{tooltip=discard what the port received before the capture started}{group=Line}\n";
  // Its own group sets this field apart from those of the line.
  text += "arg {number=6}{call=--library}{display=lanewire library}{type=fileselect}{mustexist=true}"
          "{tooltip=the library lanewire-monitor loads; empty: the one it finds itself}{group=Library}\n";
  return text;
}

}  // namespace lanewire::tools
