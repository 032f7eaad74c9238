// lanewire-monitor: shows what a device sends on a port, through the library
// as a host tool uses it. This file reads the command line, builds the
// system's seam and runs the session (monitor_session.h).
#include <algorithm>
#include <iostream>
#include <optional>
#include <string>

#include "exit_status.h"
#include "input_file.h"
#include "link_exports.h"
#include "monitor_options.h"
#include "monitor_session.h"
#include "port_list.h"
#include "session_files.h"
#include "system.h"
#include "typed_lines.h"

namespace lanewire::tools {
namespace {

constexpr char kTool[] = "lanewire-monitor";
// The longest wait for the reader of a capture FIFO (shorter with --seconds).
constexpr std::uint32_t kReaderWaitMs = 10000;

int printVersion(const MonitorSettings& settings) {
  std::cout << kTool << ' ' << LANEWIRE_TOOLS_VERSION << " (" << sizeof(void*) * 8 << "-bit)\n";
  std::string version;
  std::string error;
  if (!loadLibraryVersion(settings.library, version, error)) {
    std::cout.flush();
    std::cerr << kTool << ": cannot load " << settings.library << ": " << error << '\n';
    return kExitFailure;
  }
  std::cout << "library " << settings.library << ' ' << version << '\n';
  return kExitSuccess;
}

int monitorPort(MonitorSettings& settings) {
  // Ctrl-C is caught from the first moment, so a wait for a capture FIFO's reader can be stopped.
  InterruptRequest stop;
  stop.arm();
  // Opened before anything else, so that the log has all the monitor prints.
  ReaderWait readerWait{std::min<std::uint32_t>(settings.timeLimitMs.value_or(kReaderWaitMs), kReaderWaitMs),
                        [&stop] { return stop.requested(); }};
  SessionFiles files(settings.files, settings.port, std::cout, std::cerr, readerWait);
  if (!files.ok()) {
    std::cerr << kTool << ": " << files.error() << '\n';
    return kExitFailure;
  }
  settings.monitor.observer = &files;
  SystemPorts ports;
  SystemClock clock;
  MonitorSeam seam{{}, ports, clock, stop};
  // A terminal's line being typed is echoed here and kept below arriving frames.
  std::optional<TypedInputTerminal> terminal;
  std::optional<StandardInputLines> typed;
  if (settings.interactive) {
    // Never freed: the reading thread, never joined, may still be typing into it.
    if (terminal.emplace().taken()) settings.monitor.typing = new TypingLine(std::cerr, clearTypedLine);
    seam.typed = &typed.emplace(readSomeStandardInput, settings.monitor.typing);
  }
  std::string error;
  if (!loadLinkExports(settings.library, seam.link, error)) {
    std::cerr << kTool << ": cannot load " << settings.library << ": " << error << '\n';
    return kExitFailure;
  }
  if (settings.monitor.display == Display::Raw) binaryStandardOutput();
  SessionEnd end = monitorSession(settings, seam, std::cout, std::cerr);
  if (settings.monitor.typing != nullptr) settings.monitor.typing->leave();
  // A file a write to failed was closed there and then; the session went on without it.
  for (const std::string& file : files.incomplete()) {
    std::cerr << kTool << ": " << file << " is incomplete: a write to it failed\n";
    end.status = kExitFailure;
  }
  // The pumping thread is still inside the library: end without unloading anything under it.
  if (end.pumpStillInLibrary) endProcess(end.status);
  return end.status;
}

}  // namespace
}  // namespace lanewire::tools

int main(int argc, char** argv) {
  using namespace lanewire::tools;
  MonitorSettings settings;
  try {
    settings = parseMonitorSettings(argc, argv, [](const std::string& path) {
      return readInputFile(path, readStandardInput);
    });
  } catch (const UsageError& error) {
    std::cerr << usageRefusal(kTool, error, argc, monitorUsage());
    return kExitUsage;
  }
  if (settings.help) {
    std::cout << monitorUsage();
    return kExitSuccess;
  }
  if (settings.library.empty()) settings.library = defaultLibraryPath();
  if (settings.version) return printVersion(settings);
  if (settings.listPorts) return printSerialPorts(std::cout, std::cerr);
  return monitorPort(settings);
}
