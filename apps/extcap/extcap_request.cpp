#include "extcap_request.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "arguments.h"
#include "numbers.h"

namespace lanewire::tools {
namespace {

// One word of the command line: "--name", with the value joined to it by "=" if any.
struct Word {
  std::string name;
  std::optional<std::string> joinedValue;
};

// The first equals sign splits, so --library=/opt/a=b gives --library and /opt/a=b. A word without
// leading dashes stays whole. An empty joined value, as in --fifo=, still counts as a value.
Word split(const std::string& word) {
  std::size_t equals = word.find('=');
  if (word.rfind("--", 0) != 0 || equals == std::string::npos) return {word, std::nullopt};
  return {word.substr(0, equals), word.substr(equals + 1)};
}

}  // namespace

ExtcapRequest parseExtcapRequest(const std::vector<std::string>& words) {
  ExtcapRequest request;
  bool queryGiven = false;
  auto ask = [&](ExtcapQuery query) {
    // --extcap-version beside another query is Wireshark saying which version it is.
    if (queryGiven && query == ExtcapQuery::Version) return;
    if (queryGiven && request.query != ExtcapQuery::Version && request.query != query) {
      throw UsageError("more than one of --extcap-interfaces, --extcap-dlts, --extcap-config and --capture");
    }
    queryGiven = true;
    request.query = query;
  };
  for (std::size_t next = 0; next < words.size();) {
    Word word = split(words[next++]);
    auto value = [&]() -> std::string {
      if (word.joinedValue) return *std::exchange(word.joinedValue, std::nullopt);
      if (next == words.size()) throw UsageError(word.name + " needs a value");
      return words[next++];
    };
    const std::string& name = word.name;
    if (name == "--help" || name == "-h") ask(ExtcapQuery::Help);
    else if (name == "--version") ask(ExtcapQuery::Version);
    else if (name == "--extcap-version") {
      ask(ExtcapQuery::Version);
      word.joinedValue.reset();  // Wireshark's own version, joined: nothing to do with it
    } else if (name == "--extcap-interfaces") ask(ExtcapQuery::Interfaces);
    else if (name == "--extcap-dlts") ask(ExtcapQuery::Dlts);
    else if (name == "--extcap-config") ask(ExtcapQuery::Config);
    else if (name == "--capture") ask(ExtcapQuery::Capture);
    else if (name == "--extcap-interface") request.extcapInterface = value();
    else if (name == "--fifo") request.fifo = value();
    else if (name == "--extcap-control-in") request.controlIn = value();
    else if (name == "--extcap-control-out") request.controlOut = value();
    else if (name == "--extcap-capture-filter") {
      if (!value().empty()) throw UsageError("a capture filter cannot be applied to a serial line: use a display filter");
    } else if (name == "--baud") {
      request.setup.baud = value();
      // Refused here, in Wireshark's words, rather than by the monitor with a hint about its command line.
      bool asThePortHasIt = request.setup.baud.empty() || request.setup.baud == kKeepSetting;
      if (!asThePortHasIt && !parseUnsigned(request.setup.baud, 1, UINT32_MAX)) {
        throw UsageError("the baud rate must be a number from 1 to 4294967295 (empty: as the port has it), not '" +
                         clipped(request.setup.baud) + "'");
      }
    }
    else if (name == "--data-bits") request.setup.dataBits = value();
    else if (name == "--parity") request.setup.parity = value();
    else if (name == "--stop-bits") request.setup.stopBits = value();
    else if (name == "--flow") request.setup.flow = value();
    else if (name == "--library") request.setup.library = value();
    else if (name == "--flush") request.setup.flush = true;
    else throw UsageError("unexpected argument " + clipped(name));
    if (word.joinedValue) throw UsageError(name + " takes no value");
  }
  bool needsInterface = request.query == ExtcapQuery::Dlts || request.query == ExtcapQuery::Config ||
                        request.query == ExtcapQuery::Capture;
  if (needsInterface && request.extcapInterface.empty()) throw UsageError("no --extcap-interface given");
  if (request.query == ExtcapQuery::Capture && request.fifo.empty()) throw UsageError("--capture needs --fifo");
  return request;
}

std::vector<std::string> monitorArguments(const std::string& port, const std::string& fifo,
                                          const CaptureSetup& setup) {
  std::vector<std::string> arguments{port, "--pcap", fifo, "--quiet"};
  // Omitting the option is what leaves a field alone: baud 9600 with parity keep adds just --baud
  // 9600.
  auto line = [&](const char* option, const std::string& value) {
    if (value.empty() || value == kKeepSetting) return;
    arguments.push_back(option);
    arguments.push_back(value);
  };
  line("--baud", setup.baud);
  line("--data-bits", setup.dataBits);
  line("--parity", setup.parity);
  line("--stop-bits", setup.stopBits);
  line("--flow", setup.flow);
  // Here keep has no special meaning: text other than empty is passed on as the path.
  if (!setup.library.empty()) {
    arguments.push_back("--library");
    arguments.push_back(setup.library);
  }
  if (setup.flush) arguments.push_back("--flush");
  return arguments;
}

}  // namespace lanewire::tools
