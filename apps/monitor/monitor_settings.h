// What a monitor command line asks for, as its option table fills it in:
// plain data, below the classes it configures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"
#include "line_settings.h"

namespace lanewire::tools {

class SessionObserver;
class TypingLine;

// How a payload is shown: hex beside its printable text, the text alone
// (other bytes escaped), or its bytes as they came, for a pipe.
enum class Display { Hex, Text, Raw };

struct MonitorOptions {
  bool quiet = false;       // totals and rates only
  bool timestamps = true;   // off: nothing time-dependent is printed
  Display display = Display::Hex;
  std::optional<std::uint64_t> frameLimit;
  SessionObserver* observer = nullptr;  // told of every payload (--pcap, --record)
  TypingLine* typing = nullptr;         // the line being typed, kept below what is shown
};

// The files a session writes beside what it prints; empty: not written.
struct SessionFilePaths {
  std::string log;        // --log
  std::string capture;    // --pcap
  std::string recording;  // --record
};

struct MonitorSettings {
  std::string port;
  std::string library;  // empty: the default next to the program
  std::vector<Bytes> sends;                 // --send and --send-file, in order
  // --send-file's paths, each with the place its bytes take in `sends`
  // (filled in once the whole command line has been read).
  std::vector<std::pair<std::size_t, std::string>> sendFiles;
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
};

}  // namespace lanewire::tools
