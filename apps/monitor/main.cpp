// lanewire-monitor: shows what a device sends on a port, through the library
// as a host tool uses it.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "arguments.h"
#include "exit_status.h"
#include "failure_report.h"
#include "input_file.h"
#include "line_settings.h"
#include "link_exports.h"
#include "monitor.h"
#include "numbers.h"
#include "os.h"
#include "port_list.h"
#include "session_files.h"
#include "stall_watch.h"

namespace lanewire::tools {
namespace {

constexpr char kTool[] = "lanewire-monitor";
// How often the main thread looks at the clock, the line and the pump.
constexpr std::uint32_t kWatchMs = 20;
// How long a stop waits for a pump call under way before leaving it to the system.
constexpr std::uint64_t kPumpGraceMs = 300;
// After Ctrl-C, longer: time for a second Ctrl-C to mean something.
constexpr std::uint64_t kInterruptGraceMs = 1000;

const char kUsage[] =
    "usage: lanewire-monitor PORT [options]\n"
    "  --library PATH     the lanewire library (default: the one for this program's\n"
    "                     bitness in this program's directory)\n"
    "  --send BYTES       send hex bytes and \"quoted strings\" after opening, e.g.\n"
    "                     --send '\"hello\" 0d 0a' (repeatable; sent in order)\n"
    "  --send-file PATH   send a file's bytes (\"-\": standard input)\n"
    "  --flush            discard what the port received before the monitor started\n"
    "  --debug            switch the library's debug mode on\n"
    "  --format F         hex (hex and printable text; default), text (the payload as\n"
    "                     escaped text), raw (payload bytes alone to standard output)\n"
    "  --quiet            print only the totals and rates\n"
    "  --frames N         stop after N payloads\n"
    "  --seconds T        stop after T seconds (with --frames: exit 3 if fewer arrived)\n"
    "  --log FILE         append what is printed to FILE, each line with the wall-clock time\n"
    "  --pcap FILE        write a capture of the payloads and writes for Wireshark\n"
    "                     (share/lanewire/lanewire.lua decodes it)\n"
    "  --record FILE      write a device script that lanewire-devsim --script plays back\n"
    "  --list             print the serial ports the system has (no PORT)\n"
    "  --no-time          print no timestamps or rates\n"
    "  --help, -h         this text;  --version: the monitor's and the library's versions\n"
    "Line setup (after opening; unset parts stay as the port has them):\n"
    "%LINE%"
    "Ctrl-C closes the port and prints the totals; a second Ctrl-C quits at once.\n"
    "Exit status: 0 done, 1 a system failure, the line lost or a file left incomplete,\n"
    "2 a bad command line, 3 --seconds ran out before --frames arrived,\n"
    "130 a second Ctrl-C.\n";

struct Settings {
  std::string port;
  std::string library;
  std::vector<Bytes> sends;
  LineSettings line;
  bool flush = false;
  bool debug = false;
  bool help = false;
  bool version = false;
  bool listPorts = false;
  MonitorOptions monitor;
  SessionFilePaths files;
};

std::string usage() {
  std::string text = kUsage;
  text.replace(text.find("%LINE%"), 6, kLineOptionsUsage);
  return text;
}

Settings parseSettings(int argc, char** argv) {
  Settings settings;
  Arguments arguments(argc, argv);
  auto count = [](std::string_view text) { return parseUnsigned(text, UINT64_MAX); };
  auto duration = [](std::string_view text) { return parseDurationMs(text, TimeUnit::Seconds); };
  while (!arguments.done()) {
    const std::string word = arguments.next();
    if (word == "--help" || word == "-h") {
      settings.help = true;
    } else if (word == "--version") {
      settings.version = true;
    } else if (word == "--library") {
      settings.library = arguments.valueOf(word);
    } else if (word == "--send") {
      try {
        settings.sends.push_back(parseByteList(arguments.valueOf(word)));
      } catch (const SyntaxError& error) {
        throw UsageError("--send: " + std::string(error.what()));
      }
    } else if (word == "--send-file") {
      settings.sends.push_back(readInputFile(arguments.valueOf(word)));
    } else if (takeLineOption(word, arguments, settings.line)) {
    } else if (word == "--flush") {
      settings.flush = true;
    } else if (word == "--debug") {
      settings.debug = true;
    } else if (word == "--format") {
      std::string format = arguments.valueOf(word);
      if (format == "hex") settings.monitor.display = Display::Hex;
      else if (format == "text") settings.monitor.display = Display::Text;
      else if (format == "raw") settings.monitor.display = Display::Raw;
      else throw UsageError("--format: cannot use '" + clipped(format) + "' (hex|text|raw)");
    } else if (word == "--quiet") {
      settings.monitor.quiet = true;
    } else if (word == "--no-time") {
      settings.monitor.timestamps = false;
    } else if (word == "--frames") {
      settings.monitor.frameLimit = parsedValue(arguments, word, count);
    } else if (word == "--seconds") {
      settings.monitor.timeLimitMs = parsedValue(arguments, word, duration, "a duration up to 4000000 s");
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
  if (settings.help || settings.version) return settings;
  if (settings.port.empty() && !settings.listPorts) throw UsageError("no port given");
  if (settings.library.empty()) settings.library = os::defaultLibraryPath();
  return settings;
}

int printVersion(const Settings& settings) {
  std::cout << kTool << ' ' << LANEWIRE_TOOLS_VERSION << " (" << sizeof(void*) * 8 << "-bit)\n";
  std::string path = settings.library.empty() ? os::defaultLibraryPath() : settings.library;
  os::Handle library = os::loadLibrary(path);
  if (library == os::kNoHandle) {
    std::cout.flush();
    std::cerr << kTool << ": cannot load " << path << ": " << os::lastErrorText() << '\n';
    return kExitFailure;
  }
  std::cout << "library " << path << ' ' << os::libraryVersion(library) << '\n';
  return kExitSuccess;
}

// Pumps on a thread of its own while this one keeps the time limit, Ctrl-C
// and the line in view, and tells of a pump call that waits.
class WatchedRun {
 public:
  WatchedRun(const LinkExports& link, std::uintptr_t port, const Settings& settings, std::ostream& out,
             std::ostream& notes)
      : settings_(settings),
        watch_(settings.flush),
        monitor_(link, port, untimed(settings.monitor),
                 {os::nowMs, os::sleepMs, [this] { return stopping_.load(); }}, out, notes) {
    monitor_.watchPumps(watch_, os::pumpMutexState);
  }

  // The reason it stopped; `pumpLeft` when a pump call was still waiting.
  StopReason run(std::uintptr_t port, bool& pumpLeft) {
    std::atomic<bool> done{false};
    StopReason reason = StopReason::FrameLimit;
    std::thread pumping([&] {
      monitor_.run();
      done = true;
    });
    std::uint64_t start = os::nowMs();
    for (;;) {
      if (done) break;
      if (os::interrupted()) {
        std::cerr << kTool << ": stopping (Ctrl-C again quits at once)\n";
        reason = StopReason::Interrupted;
        break;
      }
      std::uint64_t now = os::nowMs();
      if (settings_.monitor.timeLimitMs && now - start >= *settings_.monitor.timeLimitMs) {
        reason = StopReason::TimeLimit;
        break;
      }
      os::LineState line = os::lineState(port);
      if (line != os::LineState::Up) {
        std::string why = line == os::LineState::HungUp ? "hung up (the device or the line went away)"
                                                         : "its status query failed: " + os::lastErrorText();
        std::cout.flush();
        std::cerr << kTool << ": lost " << settings_.port << ": " << why << '\n';
        reason = StopReason::LineLost;
        break;
      }
      watch_.inputQueued(os::queuedInput(port));
      if (auto text = watch_.check(now, os::pumpMutexState)) monitor_.note(*text);
      os::sleepMs(kWatchMs);
    }
    stopping_ = true;
    std::uint64_t grace = reason == StopReason::Interrupted ? kInterruptGraceMs : kPumpGraceMs;
    for (std::uint64_t asked = os::nowMs(); !done && os::nowMs() - asked < grace;) os::sleepMs(kWatchMs);
    pumpLeft = !done;
    if (pumpLeft) {
      // A pump call cannot be cut short: the process ends around it, and the
      // system closes the port and lets the named mutex go.
      pumping.detach();
    } else {
      pumping.join();
    }
    return reason;
  }

  Monitor& monitor() { return monitor_; }

 private:
  // The main thread keeps the time limit, so it holds even inside a pump call.
  static MonitorOptions untimed(MonitorOptions options) {
    options.timeLimitMs.reset();
    return options;
  }

  const Settings& settings_;
  std::atomic<bool> stopping_{false};
  StallWatch watch_;
  Monitor monitor_;
};

int monitorPort(const Settings& settings, SessionFiles& files) {
  LinkExports link;
  std::string error;
  if (!loadLinkExports(settings.library, link, error)) {
    std::cerr << kTool << ": cannot load " << settings.library << ": " << error << '\n';
    return kExitFailure;
  }
  if (settings.debug) link.setDebugMode(0, 1);
  std::int32_t handle = link.createFile(0, settings.port.c_str());
  if (handle == -1) {
    reportSystemFailure(kTool, "cannot open " + settings.port);
    return kExitFailure;
  }
  std::uintptr_t port = portArgument(handle);
  os::SystemLine line(port);
  LineSetup setup(line, settings.line);
  auto fail = [&](const std::string& what) {
    reportSystemFailure(kTool, what);
    restoreLine(kTool, settings.port, setup);
    link.closeHandle(0, port);
    return kExitFailure;
  };
  if (!os::isSerialLine(port)) return fail(settings.port + " is not a serial port or terminal");
  if (auto fault = setup.setUp()) {
    reportLineFault(kTool, settings.port, *fault);
    restoreLine(kTool, settings.port, setup);
    link.closeHandle(0, port);
    return kExitFailure;
  }
  if (settings.flush && !os::discardInput(port)) return fail("cannot discard the input queued at " + settings.port);
  os::watchInterrupts();
  bool raw = settings.monitor.display == Display::Raw;
  if (raw) os::binaryStandardOutput();
  // With raw bytes on standard output, everything else goes to standard error.
  std::ostream& notes = raw ? std::cerr : std::cout;
  if (!settings.monitor.quiet) {
    notes << "monitoring " << settings.port << " through " << settings.library << " (" << sizeof(void*) * 8
          << "-bit)" << (settings.debug ? ", debug mode on" : "") << '\n';
  }
  for (const Bytes& bytes : settings.sends) {
    std::uint32_t written = 0;
    if (link.writeFile(0, port, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written) == 0) {
      notes.flush();
      return fail("cannot write to " + settings.port);
    }
    if (settings.monitor.observer != nullptr) settings.monitor.observer->sent(0, bytes);
    if (!settings.monitor.quiet) notes << "sent " << written << (written == 1 ? " byte\n" : " bytes\n");
  }
  notes.flush();

  WatchedRun watched(link, port, settings, std::cout, notes);
  bool pumpLeft = false;
  StopReason reason = watched.run(port, pumpLeft);
  // A line that went away has nothing to put back.
  bool restored = reason == StopReason::LineLost || restoreLine(kTool, settings.port, setup);
  if (pumpLeft) {
    watched.monitor().note("left a pump call waiting inside the library; the system closes " + settings.port);
  } else {
    // In debug mode the library keeps the port open against this close.
    link.closeHandle(0, port);
    if (!settings.monitor.quiet) notes << (settings.debug ? "left open (debug mode): " : "closed: ") << settings.port << '\n';
  }
  watched.monitor().printTotals(reason);
  int status = kExitSuccess;
  if (reason == StopReason::TimeLimit && settings.monitor.frameLimit.has_value()) status = kExitTooFewFrames;
  for (const std::string& file : files.incomplete()) {
    std::cerr << kTool << ": " << file << " is incomplete: a write to it failed\n";
    status = kExitFailure;
  }
  if (reason == StopReason::LineLost || !restored) status = kExitFailure;
  std::cout.flush();
  std::cerr.flush();
  // The pumping thread is still inside the library: end without unloading anything under it.
  if (pumpLeft) os::endProcess(status);
  return status;
}

}  // namespace
}  // namespace lanewire::tools

int main(int argc, char** argv) {
  using namespace lanewire::tools;
  Settings settings;
  try {
    settings = parseSettings(argc, argv);
  } catch (const UsageError& error) {
    // The whole usage when nothing useful was given; otherwise the fault alone.
    std::cerr << kTool << ": " << error.what() << '\n'
              << (argc <= 1 ? usage() : std::string(kTool) + " --help lists the options\n");
    return kExitUsage;
  }
  if (settings.help) {
    std::cout << usage();
    return kExitSuccess;
  }
  if (settings.version) return printVersion(settings);
  if (settings.listPorts) return lanewire::os::printSerialPorts(std::cout, std::cerr);
  // Opened before anything else, so that the log has all the monitor prints.
  SessionFiles files(settings.files, settings.port, std::cout, std::cerr);
  if (!files.ok()) {
    std::cerr << "lanewire-monitor: " << files.error() << '\n';
    return kExitFailure;
  }
  settings.monitor.observer = &files;
  return monitorPort(settings, files);
}
