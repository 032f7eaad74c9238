// The monitor's command line: its option table, its --help and the checks
// that refuse a command line that cannot mean anything.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bytes.h"
#include "monitor_settings.h"
#include "option_table.h"
#include "tool_help.h"

namespace lanewire::tools {

const std::vector<OptionRow<MonitorSettings>>& monitorOptionRows();
// What --help, the man page and the completion are made of.
ToolHelp monitorHelp();
std::string monitorUsage();

// Reads a --send-file's bytes ("-": standard input); throws UsageError.
using InputReader = std::function<Bytes(const std::string& path)>;

// Throws UsageError for a bad command line. With --help or --version the
// rest is not checked.
MonitorSettings parseMonitorSettings(int argc, char** argv, const InputReader& readInput);

}  // namespace lanewire::tools
