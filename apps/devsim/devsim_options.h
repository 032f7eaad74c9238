// The simulator's command line: its option table, its --help and the checks
// that refuse a command line that cannot mean anything.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "device_session.h"
#include "generated_load.h"
#include "line_settings.h"
#include "option_table.h"
#include "tool_help.h"

namespace lanewire::tools {

struct DevsimSettings {
  std::string port;
  std::string scriptPath;
  std::optional<LoadPlan> load;
  std::optional<std::uint32_t> lingerMs;
  LineSettings line;
  bool help = false;
  bool version = false;
  DeviceOptions device;
  // As the rows read them, before the checks make `load` of them.
  LoadPlan loadShape;
  std::optional<std::uint64_t> loadCount;
  bool loadShaped = false;
};

const std::vector<OptionRow<DevsimSettings>>& devsimOptionRows();
// What --help, the man page and the completion are made of.
ToolHelp devsimHelp();
std::string devsimUsage();

// Throws UsageError for a bad command line. With --help or --version the
// rest is not checked.
DevsimSettings parseDevsimSettings(int argc, char** argv);

}  // namespace lanewire::tools
