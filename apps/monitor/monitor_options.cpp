/*
 * Builds the monitor's option table and uses it both to parse the command line and to produce the
 * help text, so the two stay in step. Each row carries a small function that stores its value in
 * MonitorSettings as the options are read. parseMonitorSettings runs the table first, then fills
 * in the contents of the files to send, and last checks what no single row can judge, such as
 * options that exclude each other. Bad input leaves as a UsageError, which main turns into the
 * usage exit status.
 */
#include "monitor_options.h"

#include "byte_syntax.h"
#include "line_signals.h"
#include "line_options.h"
#include "numbers.h"
#include "option_values.h"

namespace lanewire::tools {
namespace {

std::vector<OptionRow<MonitorSettings>> makeRows() {
  using S = MonitorSettings;
  // The last row has no name and no function: it is the heading for the line options, which are
  // appended right after it, so new monitor options belong above it.
  std::vector<OptionRow<S>> rows = {
      {"--library", "PATH", "the lanewire library (default: the one installed with this\nprogram: beside it on Windows, in its prefix's library\nfolder on Linux)",
       [](S& s, const std::string& v) { s.library = v; }},
      {"--send", "BYTES", "send hex bytes and \"quoted strings\" after opening, e.g.\n--send '\"hello\" 0d 0a' (repeatable; sent in order)",
       [](S& s, const std::string& v) {
         try {
           s.sends.push_back(parseByteList(v));
         } catch (const SyntaxError& error) {
           // Rethrown as a UsageError because that is the one type main catches around the
           // parsing.
           throw UsageError("--send: " + std::string(error.what()));
         }
       }},
      {"--send-file", "PATH", "send a file's bytes (\"-\": standard input)",
       [](S& s, const std::string& v) {
         // Sticky: a later --send-file with an ordinary path does not clear it.
         s.sendsStandardInput = s.sendsStandardInput || v == "-";
         // Remembers which slot of sends the file will fill, then reserves it with an empty entry,
         // so files and --send bytes keep their command line order. For --send 01 --send-file a
         // --send 02, the file is noted with index 1 and 02 lands at index 2. The size must be
         // taken before the empty entry is added.
         s.sendFiles.emplace_back(s.sends.size(), v);
         s.sends.emplace_back();
       }},
      {"--interactive", "", "while the session runs, send each line of standard input\n(typed or piped) as --send takes it; 'break [MS]': a break",
       [](S& s, const std::string&) { s.interactive = true; }},
      {"--break", "MS", "send a break of MS milliseconds (up to 10 s) after opening",
       [](S& s, const std::string& v) { s.breakMs = parsedValue("--break", v, parseBreakMs, "1 ms to 10 s"); }},
      {"--modem-lines", "", "show CTS, DSR, RI and DCD, and each change of them, as notes",
       [](S& s, const std::string&) { s.modemLines = true; }},
      {"--flush", "", "discard what the port received before the monitor started", [](S& s, const std::string&) { s.flush = true; }},
      {"--debug", "", "switch the library's debug mode on", [](S& s, const std::string&) { s.debug = true; }},
      {"--format", "F", "hex (hex and printable text; default), text (the payload as\nescaped text), raw (payload bytes alone to standard output)",
       [](S& s, const std::string& v) {
         s.monitor.display = choice<Display>("--format", v, {{"hex", Display::Hex}, {"text", Display::Text}, {"raw", Display::Raw}});
       }},
      {"--quiet", "", "print only the totals and rates", [](S& s, const std::string&) { s.monitor.quiet = true; }},
      {"--frames", "N", "stop after N payloads",
       [](S& s, const std::string& v) {
         // The limit is compared with the payloads of both channels together, not with each
         // channel's own count.
         s.monitor.frameLimit = parsedValue("--frames", v, [](std::string_view t) { return parseUnsigned(t, UINT64_MAX); });
       }},
      {"--seconds", "T", "stop after T seconds (with --frames: exit 3 if fewer arrived)",
       [](S& s, const std::string& v) {
         // A bare number means seconds here, while --break reads it as milliseconds. The result is
         // held in 32 bits of milliseconds: 4000000 s is 4000000000 ms, which still fits below
         // 4294967295.
         s.timeLimitMs = parsedValue("--seconds", v, [](std::string_view t) { return parseDurationMs(t, TimeUnit::Seconds); },
                                     "a duration up to 4000000 s");
       }},
      {"--reconnect", "", "when the line goes away, close it and open it again every\nsecond until it is back, then go on (same files, a note at the gap)",
       [](S& s, const std::string&) { s.reconnect = true; }},
      {"--log", "FILE", "append what is printed to FILE, each line with the wall-clock time",
       [](S& s, const std::string& v) { s.files.log = v; }},
      {"--pcap", "FILE", "write a capture of the payloads and writes for Wireshark\n(share/lanewire/lanewire.lua decodes it)",
       [](S& s, const std::string& v) { s.files.capture = v; }},
      {"--record", "FILE", "write a device script that lanewire-devsim --script plays back",
       [](S& s, const std::string& v) { s.files.recording = v; }},
      {"--list", "", "print the serial ports the system has (no PORT, no other option)",
       [](S& s, const std::string&) { s.listPorts = true; }},
      {"--no-time", "", "print no timestamps or rates", [](S& s, const std::string&) { s.monitor.timestamps = false; }},
      {"--help", "", "this text", [](S& s, const std::string&) { s.help = true; }, "-h"},
      {"--version", "", "the monitor's and the library's versions", [](S& s, const std::string&) { s.version = true; }},
      {"", "", "Line setup (after opening; unset parts stay as the port has them):", nullptr},
  };
  for (auto& row : embeddedRows(lineOptionRows(), &S::line)) rows.push_back(std::move(row));
  return rows;
}

// Two outputs on one file would write over each other.
void refuseSharedOutputs(const std::vector<std::pair<const char*, std::string>>& outputs) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // Starting at i + 1 compares each pair once; for three outputs these are 0 with 1, 0 with 2
    // and 1 with 2.
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      // An empty path is an output that was not asked for, so two unset ones do not clash.
      if (!outputs[i].second.empty() && outputs[i].second == outputs[j].second) {
        throw UsageError(std::string(outputs[i].first) + " and " + outputs[j].first + " name the same file " +
                         clipped(outputs[i].second));
      }
    }
  }
}

}  // namespace

const std::vector<OptionRow<MonitorSettings>>& monitorOptionRows() {
  // Built at the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const std::vector<OptionRow<MonitorSettings>> rows = makeRows();
  return rows;
}

ToolHelp monitorHelp() {
  ToolHelp help;
  help.tool = "lanewire-monitor";
  help.synopsis = "PORT [options]";
  help.summary = "watch a serial port through lanewire, send to it, capture and record";
  help.options = optionTexts(monitorOptionRows());
  help.notes = {{HelpNote::Form::Paragraph,
                 "Ctrl-C closes the port and prints the totals; a second Ctrl-C quits at once."}};
  // These words describe what status() and finish() in the session return, so a change to the exit
  // codes there has to be made here too.
  help.exitStatus =
      "0 done, 1 a system failure, the line lost or a file left incomplete,\n"
      "2 a bad command line, 3 --seconds ran out before --frames arrived,\n"
      "130 a second Ctrl-C.";
  return help;
}

std::string monitorUsage() { return usageText(monitorHelp()); }

MonitorSettings parseMonitorSettings(int argc, char** argv, const InputReader& readInput) {
  MonitorSettings settings;
  std::vector<std::string> given = parseOptions(monitorOptionRows(), argc, argv, settings, settings.port);
  // Returns before any file is read, so --help together with --send-file - does not wait for
  // standard input.
  if (settings.help || settings.version) return settings;
  // Each path replaces the empty entry reserved for it while the options were read; the indexes
  // hold because sends has only grown at its end.
  for (const auto& [index, path] : settings.sendFiles) settings.sends[index] = readInput(path);
  if (settings.listPorts) {
    // The list of given options includes --list itself, so more than one entry means something
    // else came with it.
    if (!settings.port.empty() || given.size() > 1) throw UsageError("--list takes no port and no other option");
    return settings;
  }
  // Asked for this late because --help, --version and --list work without a port.
  if (settings.port.empty()) throw UsageError("no port given");
  checkLineSettings(settings.line);
  if (settings.interactive && settings.sendsStandardInput) {
    throw UsageError("--interactive and --send-file - both read standard input");
  }
  refuseSharedOutputs({{"--log", settings.files.log}, {"--pcap", settings.files.capture},
                       {"--record", settings.files.recording}});
  return settings;
}

}  // namespace lanewire::tools
