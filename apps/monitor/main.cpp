// lanewire-monitor: shows what a device sends on a port, through the library
// as a host tool uses it.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "arguments.h"
#include "failure_report.h"
#include "input_file.h"
#include "link_exports.h"
#include "monitor.h"
#include "numbers.h"
#include "os.h"
#include "port_list.h"
#include "session_files.h"

namespace lanewire::tools {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTooFewFrames = 3;

const char kUsage[] =
    "usage: lanewire-monitor PORT [options]\n"
    "  --library PATH     the lanewire library (default: the one for this program's\n"
    "                     bitness in this program's directory)\n"
    "  --send BYTES       send hex bytes and \"quoted strings\" after opening, e.g.\n"
    "                     --send '\"hello\" 0d 0a' (repeatable; sent in order)\n"
    "  --send-file PATH   send a file's bytes (\"-\": standard input)\n"
    "  --baud N           set the line to N baud, 8N1, after opening\n"
    "  --debug            switch the library's debug mode on\n"
    "  --quiet            print only the totals and rates\n"
    "  --frames N         stop after N payloads\n"
    "  --seconds T        stop after T seconds (with --frames: exit 3 if fewer arrived)\n"
    "  --log FILE         append what is printed to FILE, each line with the wall-clock time\n"
    "  --pcap FILE        write a capture of the payloads and writes for Wireshark\n"
    "                     (share/lanewire/lanewire.lua decodes it)\n"
    "  --record FILE      write a device script that lanewire-devsim --script plays back\n"
    "  --list             print the serial ports the system has (no PORT)\n"
    "  --no-time          print no timestamps or rates\n"
    "Ctrl-C closes the port and prints the totals.\n";

struct Settings {
  std::string port;
  std::string library;
  std::vector<Bytes> sends;
  std::optional<std::uint32_t> baud;
  bool debug = false;
  bool listPorts = false;
  MonitorOptions monitor;
  SessionFilePaths files;
};

Settings parseSettings(int argc, char** argv) {
  Settings settings;
  Arguments arguments(argc, argv);
  auto count = [](std::string_view text) { return parseUnsigned(text, UINT64_MAX); };
  auto duration = [](std::string_view text) { return parseDurationMs(text, TimeUnit::Seconds); };
  while (!arguments.done()) {
    const std::string& word = arguments.next();
    if (word == "--library") {
      settings.library = arguments.valueOf(word);
    } else if (word == "--send") {
      try {
        settings.sends.push_back(parseByteList(arguments.valueOf(word)));
      } catch (const SyntaxError& error) {
        throw UsageError("--send: " + std::string(error.what()));
      }
    } else if (word == "--send-file") {
      settings.sends.push_back(readInputFile(arguments.valueOf(word)));
    } else if (word == "--baud") {
      settings.baud = static_cast<std::uint32_t>(parsedValue(arguments, word, count));
    } else if (word == "--debug") {
      settings.debug = true;
    } else if (word == "--quiet") {
      settings.monitor.quiet = true;
    } else if (word == "--no-time") {
      settings.monitor.timestamps = false;
    } else if (word == "--frames") {
      settings.monitor.frameLimit = parsedValue(arguments, word, count);
    } else if (word == "--seconds") {
      settings.monitor.timeLimitMs = parsedValue(arguments, word, duration);
    } else if (word == "--log") {
      settings.files.log = arguments.valueOf(word);
    } else if (word == "--pcap") {
      settings.files.capture = arguments.valueOf(word);
    } else if (word == "--record") {
      settings.files.recording = arguments.valueOf(word);
    } else if (word == "--list") {
      settings.listPorts = true;
    } else if (word.rfind("--", 0) == 0 || !settings.port.empty()) {
      throw UsageError("unexpected argument " + word);
    } else {
      settings.port = word;
    }
  }
  if (settings.port.empty() && !settings.listPorts) throw UsageError("no port given");
  if (settings.library.empty()) settings.library = os::defaultLibraryPath();
  return settings;
}

int monitorPort(const Settings& settings) {
  LinkExports link;
  std::string error;
  if (!loadLinkExports(settings.library, link, error)) {
    std::cerr << "lanewire-monitor: cannot load " << settings.library << ": " << error << '\n';
    return kExitFailure;
  }
  if (settings.debug) link.setDebugMode(0, 1);
  std::int32_t handle = link.createFile(0, settings.port.c_str());
  if (handle == -1) {
    reportSystemFailure("lanewire-monitor", "cannot open " + settings.port);
    return kExitFailure;
  }
  std::uintptr_t port = portArgument(handle);
  os::watchInterrupts();
  if (!settings.monitor.quiet) {
    std::cout << "monitoring " << settings.port << " through " << settings.library << " ("
              << sizeof(void*) * 8 << "-bit)" << (settings.debug ? ", debug mode on" : "") << '\n';
  }
  if (settings.baud && !os::setLine(port, *settings.baud)) {
    reportSystemFailure("lanewire-monitor", "cannot set " + settings.port + " to " + std::to_string(*settings.baud) + " baud");
  }
  for (const Bytes& bytes : settings.sends) {
    std::uint32_t written = 0;
    if (link.writeFile(0, port, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written) == 0) {
      reportSystemFailure("lanewire-monitor", "cannot write to " + settings.port);
      link.closeHandle(0, port);
      return kExitFailure;
    }
    if (settings.monitor.observer != nullptr) settings.monitor.observer->sent(0, bytes);
    if (!settings.monitor.quiet) std::cout << "sent " << written << " bytes\n";
  }
  std::cout.flush();

  Monitor monitor(link, port, settings.monitor, {os::nowMs, os::sleepMs, os::interrupted}, std::cout);
  StopReason reason = monitor.run();
  // In debug mode the library keeps the port open against this close.
  link.closeHandle(0, port);
  if (!settings.monitor.quiet) std::cout << (settings.debug ? "left open (debug mode): " : "closed: ") << settings.port << '\n';
  monitor.printTotals(reason);
  bool tooFew = reason == StopReason::TimeLimit && settings.monitor.frameLimit.has_value();
  return tooFew ? kExitTooFewFrames : 0;
}

}  // namespace
}  // namespace lanewire::tools

int main(int argc, char** argv) {
  using namespace lanewire::tools;
  Settings settings;
  try {
    settings = parseSettings(argc, argv);
  } catch (const UsageError& error) {
    std::cerr << "lanewire-monitor: " << error.what() << '\n' << kUsage;
    return kExitUsage;
  }
  if (settings.listPorts) return lanewire::os::printSerialPorts(std::cout, std::cerr);
  // Opened before anything else, so that the log has all the monitor prints.
  SessionFiles files(settings.files, settings.port, std::cout, std::cerr);
  if (!files.ok()) {
    std::cerr << "lanewire-monitor: " << files.error() << '\n';
    return kExitFailure;
  }
  settings.monitor.observer = &files;
  return monitorPort(settings);
}
