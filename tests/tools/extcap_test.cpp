// lanewire-extcap's own logic: Wireshark's calls read, the monitor's command
// line made from them, the interfaces and configuration it answers, its
// relay of the monitor's errors, and the Windows command line of the monitor.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "arguments.h"
#include "error_relay.h"
#include "extcap_answers.h"
#include "extcap_request.h"
#include "windows_command_line.h"

namespace lanewire::tools {
namespace {

using Words = std::vector<std::string>;

// Adds the configuration after the words a capture call needs, so its last word also ends the
// line: an option put there without its value has nothing after it to take for one.
Words captureCall(Words configuration) {
  Words words{"--capture", "--extcap-interface", "lanewire-COM5", "--fifo", "/tmp/wireshark_extcap_x"};
  words.insert(words.end(), configuration.begin(), configuration.end());
  return words;
}

// The calls as Debian's Wireshark 4.0 makes them.
TEST(ExtcapRequest, ReadsWiresharksCalls) {
  // The version word comes along with another query and gives way to it in either order; alone it
  // is the query itself.
  ExtcapRequest listing = parseExtcapRequest({"--extcap-interfaces", "--extcap-version=4.0"});
  EXPECT_EQ(listing.query, ExtcapQuery::Interfaces);
  EXPECT_EQ(parseExtcapRequest({"--extcap-version=4.0", "--extcap-interfaces"}).query, ExtcapQuery::Interfaces);
  EXPECT_EQ(parseExtcapRequest({"--extcap-version"}).query, ExtcapQuery::Version);

  ExtcapRequest config = parseExtcapRequest({"--extcap-config", "--extcap-interface", "lanewire-/dev/ttyUSB0"});
  EXPECT_EQ(config.query, ExtcapQuery::Config);
  EXPECT_EQ(config.extcapInterface, "lanewire-/dev/ttyUSB0");

  // Values are read both as a following word and after an equals sign. --flush takes none, so the
  // --library behind it must stay an option of its own.
  ExtcapRequest capture = parseExtcapRequest(captureCall(
      {"--baud", "9600", "--parity=even", "--flush", "--library", "C:\\lw\\lanewire64.dll", "--extcap-control-in",
       "\\\\.\\pipe\\in", "--extcap-control-out", "\\\\.\\pipe\\out", "--extcap-capture-filter", ""}));
  EXPECT_EQ(capture.query, ExtcapQuery::Capture);
  EXPECT_EQ(capture.fifo, "/tmp/wireshark_extcap_x");
  EXPECT_EQ(capture.setup.baud, "9600");
  EXPECT_EQ(capture.setup.parity, "even");
  EXPECT_TRUE(capture.setup.flush);
  EXPECT_EQ(capture.setup.library, "C:\\lw\\lanewire64.dll");
  EXPECT_EQ(capture.controlIn, "\\\\.\\pipe\\in");
  EXPECT_EQ(capture.controlOut, "\\\\.\\pipe\\out");
}

TEST(ExtcapRequest, RefusesWhatItCannotDo) {
  // The rate bounds are those of an unsigned 32-bit number without zero: 4294967295 is the
  // largest, and 4294967296 is one past it. Each text need only be part of the message.
  const std::pair<Words, const char*> cases[] = {
      {{"--capture", "--fifo", "f"}, "no --extcap-interface given"},
      {{"--extcap-dlts"}, "no --extcap-interface given"},
      {{"--capture", "--extcap-interface", "lanewire-COM5"}, "--capture needs --fifo"},
      {captureCall({"--baud"}), "--baud needs a value"},
      // The monitor refuses what is no rate; Wireshark's field takes these words.
      {captureCall({"--baud", "0"}), "the baud rate must be a number from 1 to 4294967295"},
      {captureCall({"--baud", "4294967296"}), "the baud rate must be a number from 1 to 4294967295"},
      {captureCall({"--baud", "fast"}), "the baud rate must be a number from 1 to 4294967295"},
      {captureCall({"--flush=yes"}), "--flush takes no value"},
      {captureCall({"--extcap-capture-filter", "tcp"}), "a capture filter cannot be applied"},
      {captureCall({"--dtr", "on"}), "unexpected argument --dtr"},
      {{"--extcap-interfaces", "--extcap-config", "--extcap-interface", "x"}, "more than one of"},
  };
  for (const auto& [words, message] : cases) {
    try {
      parseExtcapRequest(words);
      ADD_FAILURE() << "accepted: " << words.back();
    } catch (const UsageError& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
}

TEST(ExtcapRequest, MonitorCommandLineLeavesKeptFieldsOut) {
  CaptureSetup setup;
  setup.baud = "115200";
  setup.dataBits = kKeepSetting;
  setup.parity = "odd";
  setup.stopBits = "";
  setup.flow = "rtscts";
  setup.library = "/opt/lw/liblanewire.so.1";
  setup.flush = true;
  EXPECT_EQ(monitorArguments("/dev/ttyUSB0", "/tmp/fifo", setup),
            (Words{"/dev/ttyUSB0", "--pcap", "/tmp/fifo", "--quiet", "--baud", "115200", "--parity", "odd", "--flow",
                   "rtscts", "--library", "/opt/lw/liblanewire.so.1", "--flush"}));
  // With nothing set four words remain, the count the configuration test uses to tell that a value
  // left the port alone.
  EXPECT_EQ(monitorArguments("COM5", "\\\\.\\pipe\\p", CaptureSetup{}),
            (Words{"COM5", "--pcap", "\\\\.\\pipe\\p", "--quiet"}));
}

TEST(ExtcapInterfaces, NameStandsForItsPort) {
  for (const char* port : {"COM5", "\\\\.\\COM12", "/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_A1-if00-port0"}) {
    // The name has to give the port back unchanged, slashes and backslashes included, because a
    // capture call identifies the port by this name alone.
    EXPECT_EQ(portOfInterface(interfaceName(port)), port);
  }
  for (const char* foreign : {"COM5", "lanewire-", "eth0", "xlanewire-COM5"}) {
    EXPECT_EQ(portOfInterface(foreign), std::nullopt) << foreign;
  }
}

TEST(ExtcapInterfaces, OneLinePerPortWithExtraPortsAfterTheListed) {
  // Braces delimit the fields of an answer line. Those in a description become parentheses, but a
  // port's name has to come back as it is, so bad}name gets no line instead of a changed name.
  std::vector<SerialPort> listed{{"COM1", "\\Device\\Serial0"}, {"COM5", "made {by} Wine"}, {"bad}name", "x"}};
  // The empty item and the COM5 already listed add nothing, so three listed and two extra ports
  // make five. bad}name is still among them and drops out only in interfacesAnswer.
  std::vector<SerialPort> ports = withExtraPorts(listed, "/tmp/lw-host;;COM5;/tmp/other");
  ASSERT_EQ(ports.size(), 5u);
  EXPECT_EQ(ports[3].name, "/tmp/lw-host");
  EXPECT_EQ(ports[4].name, "/tmp/other");
  EXPECT_EQ(interfacesAnswer(ports, "1.0.0"),
            "extcap {version=1.0.0}\n"
            "interface {value=lanewire-COM1}{display=lanewire COM1: \\Device\\Serial0}\n"
            "interface {value=lanewire-COM5}{display=lanewire COM5: made (by) Wine}\n"
            "interface {value=lanewire-/tmp/lw-host}{display=lanewire /tmp/lw-host: named in LANEWIRE_EXTCAP_PORTS}\n"
            "interface {value=lanewire-/tmp/other}{display=lanewire /tmp/other: named in LANEWIRE_EXTCAP_PORTS}\n");
}

// Every option the dialog offers, with each of its values, is one a capture
// call takes, and a selector's default leaves the port's setting alone.
TEST(ExtcapConfig, EveryOfferedValueIsTakenByACapture) {
  const std::string config = configAnswer();
  // The groups are the argument's number, its option and its type; a value line's are the argument
  // it belongs to, the value and whether it is the default. [^}]* ends the value at its closing
  // brace.
  std::regex argLine(R"(^arg \{number=(\d+)\}\{call=(--[a-z-]+)\}.*\{type=([a-z]+)\})");
  std::regex valueLine(R"(^value \{arg=(\d+)\}\{value=([^}]*)\}.*\{default=(true|false)\}$)");
  std::map<std::string, std::string> calls;
  std::map<std::string, std::string> defaults;
  std::istringstream lines(config);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, argLine)) {
      calls[match[1]] = match[2];
      Words configuration{match[2]};
      // A boolflag takes no value. A string field gets a number because --baud refuses other text;
      // the remaining types get a word that only shows a value is taken, and a selector's own
      // values are tried on its value lines.
      if (match[3] != "boolflag") configuration.push_back(match[3] == "string" ? "9600" : "lanewire.dll");
      EXPECT_NO_THROW(parseExtcapRequest(captureCall(configuration))) << line;
    } else if (std::regex_search(line, match, valueLine)) {
      // A value line finds its option through the number read from an earlier arg line, so the arg
      // has to come first.
      ASSERT_TRUE(calls.count(match[1])) << line;
      if (match[3] == "true") defaults[match[1]] = match[2];
      ExtcapRequest request = parseExtcapRequest(captureCall({calls[match[1]], match[2]}));
      Words monitor = monitorArguments("COM5", "f", request.setup);
      // Only one field is set, so the monitor's line is either the four fixed words or ends in the
      // value just chosen.
      if (match[2] == kKeepSetting) EXPECT_EQ(monitor.size(), 4u) << line;
      else EXPECT_EQ(monitor.back(), match[2].str()) << line;
    } else {
      ADD_FAILURE() << "not an arg or value sentence: " << line;
    }
  }
  std::set<std::string> offered;
  for (const auto& [number, call] : calls) offered.insert(call);
  EXPECT_EQ(offered, (std::set<std::string>{"--baud", "--data-bits", "--parity", "--stop-bits", "--flow", "--flush",
                                            "--library"}));
  for (const char* selector : {"1", "2", "3", "4"}) EXPECT_EQ(defaults[selector], kKeepSetting) << selector;
}

TEST(ExtcapErrorRelay, PassesWholeLinesUntilTheStop) {
  std::ostringstream out;
  ErrorRelay relay(out);
  // Text without a line end is held back until the rest of its line comes. The second number is
  // the count of characters passed, so it has to change with the text.
  relay.take("lanewire-monitor: cannot open", 29);
  EXPECT_EQ(out.str(), "");
  relay.take(" COM5: denied\nsecond", 20);
  EXPECT_EQ(out.str(), "lanewire-monitor: cannot open COM5: denied\n");
  // Every whole line of a chunk goes on at once, not only its first: one
  // held back would be dropped by a stop that comes next.
  relay.take(" line\nthird\nfou", 15);
  EXPECT_EQ(out.str(), "lanewire-monitor: cannot open COM5: denied\nsecond line\nthird\n");
  relay.finish();
  EXPECT_EQ(out.str(), "lanewire-monitor: cannot open COM5: denied\nsecond line\nthird\nfou\n");

  std::ostringstream stopped;
  ErrorRelay stopping(stopped);
  stopping.take("half a li", 9);
  // Once the stop is asked for, the half line already held is dropped with what follows, and
  // finish does not bring it back.
  stopping.stopAsked();
  stopping.take("ne\nlanewire-monitor: stopping\n", 30);
  stopping.finish();
  EXPECT_EQ(stopped.str(), "");

  // The monitor stopping as asked, whoever asked, is never the capture's error.
  std::ostringstream asked;
  // Without stopAsked, the stopping line is told by its words and left out by itself: the other
  // line of the same chunk still goes on.
  ErrorRelay unasked(asked);
  const std::string said = "lanewire-monitor: stopping (Ctrl-C again quits at once)\nwaiting 1.0 s\n";
  unasked.take(said.data(), said.size());
  EXPECT_EQ(asked.str(), "waiting 1.0 s\n");
}

TEST(ExtcapWindowsCommandLine, QuotesAsTheRuntimeReadsIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"COM5", "COM5"},
      {"\\\\.\\pipe\\wireshark_extcap_x", "\\\\.\\pipe\\wireshark_extcap_x"},  // backslashes alone stay as they are
      {"", "\"\""},
      {"C:\\Program Files\\lanewire\\lanewire64.dll", "\"C:\\Program Files\\lanewire\\lanewire64.dll\""},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},  // a backslash before the closing quote is doubled
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},  // a\"b: the backslash doubled, the quote escaped
  };
  for (const auto& [argument, quoted] : cases) {
    EXPECT_EQ(windowsCommandLine("C:\\lw\\lanewire-monitor.exe", {argument}), "C:\\lw\\lanewire-monitor.exe " + quoted)
        << argument;
  }
  // The program's path is quoted for its space just as an argument is, while a stays plain.
  EXPECT_EQ(windowsCommandLine("C:\\Program Files\\m.exe", {"a", "b c"}), "\"C:\\Program Files\\m.exe\" a \"b c\"");
}

}  // namespace
}  // namespace lanewire::tools
