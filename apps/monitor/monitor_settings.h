// What a monitor command line asks for, as its option table fills it in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "line_settings.h"
#include "monitor.h"
#include "session_files.h"

namespace lanewire::tools {

struct MonitorSettings {
  std::string port;
  std::string library;  // empty: the default next to the program
  std::vector<Bytes> sends;
  bool sendsStandardInput = false;          // --send-file -
  bool interactive = false;                 // send the lines typed while the session runs
  std::optional<std::uint32_t> breakMs;     // --break: a break after opening
  bool modemLines = false;                  // notes on CTS, DSR, RI and DCD
  LineSettings line;
  bool flush = false;
  bool debug = false;
  bool help = false;
  bool version = false;
  bool listPorts = false;
  MonitorOptions monitor;
  std::optional<std::uint32_t> timeLimitMs;  // --seconds
  bool reconnect = false;                    // a line that goes away is opened again
  SessionFilePaths files;
  // How --send-file's bytes are read while the command line is.
  std::function<Bytes(const std::string& path)> readInput;
};

}  // namespace lanewire::tools
