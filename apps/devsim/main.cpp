// lanewire-devsim: plays the device's end of a link on a serial port, with
// plain system calls: scripted frames, generated load, faults on purpose,
// and what the host writes shown or echoed back. This file reads the command
// line and the script, builds the system's seam and runs (simulation.h).
#include <iostream>
#include <string>

#include "devsim_options.h"
#include "exit_status.h"
#include "input_file.h"
#include "simulation.h"
#include "system.h"

namespace lanewire::tools {
namespace {

constexpr char kTool[] = "lanewire-devsim";

// The script's steps, or nullopt after reporting its faults as FILE:LINE: message.
std::optional<Script> readScript(const std::string& path) {
  Bytes bytes = readInputFile(path, readStandardInput);
  Script script = parseScript(std::string(bytes.begin(), bytes.end()));
  for (const ScriptError& error : script.errors) std::cerr << path << ':' << error.line << ": " << error.message << '\n';
  if (script.faultyLines > script.errors.size()) {
    std::cerr << path << ": " << script.faultyLines - script.errors.size() << " more faulty lines not shown ("
              << script.faultyLines << " in all)\n";
  }
  if (script.faultyLines > 0) return std::nullopt;
  return script;
}

}  // namespace
}  // namespace lanewire::tools

int main(int argc, char** argv) {
  using namespace lanewire::tools;
  DevsimSettings settings;
  std::optional<Script> script;
  try {
    settings = parseDevsimSettings(argc, argv);
    if (settings.help) {
      std::cout << devsimUsage();
      return kExitSuccess;
    }
    if (settings.version) {
      std::cout << kTool << ' ' << LANEWIRE_TOOLS_VERSION << " (" << sizeof(void*) * 8 << "-bit)\n";
      return kExitSuccess;
    }
    if (!settings.scriptPath.empty()) {
      script = readScript(settings.scriptPath);
      if (!script) return kExitUsage;
    }
  } catch (const UsageError& error) {
    std::cerr << usageRefusal(kTool, error, argc, devsimUsage());
    return kExitUsage;
  }
  SystemPorts ports;
  SystemClock clock;
  InterruptRequest stop;
  SimulatorSeam seam{ports, clock, stop};
  return simulate(settings, script, seam, std::cout, std::cerr);
}
