// Both tools' command lines, read through their option tables: what each
// option sets, every bad command line refused with its reason, the --help
// shape docs/tools.md describes, and the docs' option tables kept equal to
// the tools' own.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include <unistd.h>

#include "devsim_options.h"
#include "input_file.h"
#include "line_options.h"
#include "monitor_options.h"

namespace lanewire::tools {
namespace {

// A command line as main gets it.
class CommandLine {
 public:
  // Puts "tool" first as argv[0], so an empty list still gives an argc of 1. The pointers are
  // taken after the last word is in: growing the vector moves the strings, and a short string's
  // characters move with it. They point into words_, so argv() is good for as long as this object
  // lives.
  explicit CommandLine(const std::vector<std::string>& words) : words_{"tool"} {
    words_.insert(words_.end(), words.begin(), words.end());
    for (std::string& word : words_) pointers_.push_back(word.data());
  }
  int argc() const { return static_cast<int>(pointers_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// Reads no file: the path's own characters come back as the content, so "--send-file f" yields the
// single byte 'f' and a case can tell which file was asked for.
Bytes fileBytes(const std::string& path) { return Bytes(path.begin(), path.end()); }

// Parses the words as lanewire-monitor would, with fileBytes as the reader for --send-file. A
// UsageError passes through to the caller.
MonitorSettings monitor(const std::vector<std::string>& words) {
  CommandLine line(words);
  return parseMonitorSettings(line.argc(), line.argv(), fileBytes);
}

DevsimSettings devsim(const std::vector<std::string>& words) {
  CommandLine line(words);
  return parseDevsimSettings(line.argc(), line.argv());
}

// One command line that has to be refused. The message is looked for inside the error's text, so
// an entry may stop before the list of accepted values.
struct Refusal {
  const char* tool;  // "monitor" or "devsim"
  std::vector<std::string> words;
  std::string message;
};

TEST(OptionsTest, BadCommandLinesAreRefusedWithTheirReason) {
  // 400 digits are more than a double can hold (about 1.8e308), so a plain conversion would throw
  // an out-of-range error. The refusal still has to be a UsageError, and it quotes the first 40
  // characters followed by "...".
  const std::string nines(400, '9');
  const std::string clippedNines = std::string(40, '9') + "...";
  // Several values sit just outside a limit: 4294967296 is one more than 32 bits hold, a queue of
  // 15 is one short of 16, and a break of 10001 ms is one over 10 s. The baud 4295082496 is
  // 4294967296 + 115200, so a parser that cut it to 32 bits would take it as an ordinary 115200.
  const Refusal refusals[] = {
      {"monitor", {}, "no port given"},
      {"monitor", {"COM5", "--colour"}, "unexpected argument --colour"},
      {"monitor", {"COM5", "COM6"}, "unexpected argument COM6"},
      {"monitor", {"COM5", "--frames"}, "--frames needs a value"},
      {"monitor", {"COM5", "--quiet=yes"}, "--quiet takes no value"},
      {"monitor", {"COM5", "--seconds", "soon"}, "--seconds: cannot use 'soon' (a duration up to 4000000 s)"},
      {"monitor", {"COM5", "--seconds", nines}, "--seconds: cannot use '" + clippedNines + "'"},
      {"monitor", {"COM5", "--baud", "4294967296"}, "--baud: cannot use '4294967296'"},
      {"monitor", {"COM5", "--baud=4295082496"}, "--baud: cannot use '4295082496'"},
      {"monitor", {"COM5", "--baud", "0"}, "--baud: cannot use '0' (a rate from 1 to 4294967295 baud)"},
      {"monitor", {"COM5", "--data-bits", "9"}, "--data-bits: cannot use '9' (5 to 8)"},
      {"monitor", {"COM5", "--data-bits", "4"}, "--data-bits: cannot use '4' (5 to 8)"},
      {"monitor", {"COM5", "--parity", "oddish"}, "--parity: cannot use 'oddish' (none|odd|even|mark|space)"},
      {"monitor", {"COM5", "--stop-bits", "3"}, "--stop-bits: cannot use '3' (1|1.5|2)"},
      {"monitor", {"COM5", "--flow", "cts"}, "--flow: cannot use 'cts' (none|rtscts|xonxoff)"},
      {"monitor", {"COM5", "--dtr", "yes"}, "--dtr: cannot use 'yes' (on|off)"},
      {"monitor", {"COM5", "--queue", "15"}, "--queue: cannot use '15' (16 bytes to 1 GiB)"},
      {"monitor", {"COM5", "--flow", "rtscts", "--rts", "on"}, "--rts and --flow rtscts do not go together"},
      {"monitor", {"COM5", "--format", "html"}, "--format: cannot use 'html' (hex|text|raw)"},
      {"monitor", {"COM5", "--send", "xyz"}, "--send: 'xyz' is not hex bytes"},
      {"monitor", {"COM5", "--send", "\"ok\" abc"}, "--send: 'abc' has an odd number of hex digits"},
      {"monitor", {"COM5", "--pcap", "same.x", "--record", "same.x"}, "--pcap and --record name the same file same.x"},
      {"monitor", {"COM5", "--log", "a", "--record", "a"}, "--log and --record name the same file a"},
      {"monitor", {"COM5", "--break", "0"}, "--break: cannot use '0' (1 ms to 10 s)"},
      {"monitor", {"COM5", "--break", "10001"}, "--break: cannot use '10001' (1 ms to 10 s)"},
      {"monitor", {"COM5", "--send-file", "-", "--interactive"}, "--interactive and --send-file - both read standard input"},
      {"monitor", {"--list", "/dev/ttyS0"}, "--list takes no port and no other option"},
      {"monitor", {"--list", "--baud", "9600"}, "--list takes no port and no other option"},
      {"monitor", {"--frames", "2", "--list"}, "--list takes no port and no other option"},
      {"devsim", {}, "no port given"},
      {"devsim", {"COM6", "--size", "5"}, "--size, --mix, --rate and --seed shape --load"},
      {"devsim", {"COM6", "--script", "x.lws", "--load", "1"}, "--script and --load do not go together"},
      {"devsim", {"COM6", "--load", "1", "--mix", "0:0"}, "--mix: cannot use '0:0'"},
      {"devsim", {"COM6", "--load", "1", "--rate", "0"}, "--rate: cannot use '0'"},
      {"devsim", {"COM6", "--linger", nines}, "--linger: cannot use '" + clippedNines + "'"},
      {"devsim", {"COM6", "--baud", "4294967296"}, "--baud: cannot use '4294967296'"},
      {"devsim", {"COM6", "--echo"}, "--echo needs a value"},
  };
  for (const Refusal& refusal : refusals) {
    // The words are joined for the failure messages alone; the parsers get the list itself.
    std::string words;
    for (const std::string& word : refusal.words) words += ' ' + word;
    try {
      // The name is made a std::string because == on two char pointers would compare addresses,
      // not text.
      if (std::string(refusal.tool) == "monitor") monitor(refusal.words);
      else devsim(refusal.words);
      // ADD_FAILURE records the failure and goes on, so one command line wrongly taken does not
      // hide the entries after it. An exception other than UsageError is not caught here and ends
      // the whole case as failed.
      ADD_FAILURE() << refusal.tool << words << ": taken";
    } catch (const UsageError& error) {
      EXPECT_NE(std::string(error.what()).find(refusal.message), std::string::npos)
          << refusal.tool << words << ": " << error.what();
    }
  }
}

TEST(OptionsTest, EachOptionSetsWhatItNames) {
  // Both spellings of a value appear, "--stop-bits=2" and a separate word. Baud 1, 5 data bits and
  // a queue of 16 are the lowest values accepted, next to the 0, 4 and 15 refused above.
  MonitorSettings m = monitor({"COM5", "--baud", "1", "--data-bits", "5", "--parity", "mark", "--stop-bits=2",
                               "--flow", "xonxoff", "--dtr", "off", "--queue", "16", "--frames", "3", "--seconds",
                               "1.005s", "--format", "raw", "--send", "\"a\" 01", "--send-file", "f", "--quiet",
                               "--no-time", "--flush", "--debug", "--library", "L", "--log", "l", "--pcap", "p",
                               "--record", "r", "--interactive", "--break", "1.5s", "--modem-lines"});
  EXPECT_EQ(m.port, "COM5");
  EXPECT_EQ(m.line.baud, 1u);
  EXPECT_EQ(m.line.dataBits, 5u);
  EXPECT_EQ(m.line.parity, Parity::Mark);
  EXPECT_EQ(m.line.stopBits, StopBits::Two);
  EXPECT_EQ(m.line.flow, Flow::XonXoff);
  EXPECT_EQ(m.line.dtr, false);
  EXPECT_EQ(m.line.inputQueue, 16u);
  EXPECT_EQ(m.monitor.frameLimit, 3u);
  // 1.005 has no exact double, and times 1000 it comes to just under 1005; cutting off the
  // fraction would give 1004.
  EXPECT_EQ(m.timeLimitMs, 1005u) << "durations are rounded, not truncated";
  EXPECT_EQ(m.monitor.display, Display::Raw);
  // The first send mixes quoted text and hex: "a" then 01 gives the bytes 'a' and 1. The second is
  // the path "f" as fileBytes returns it.
  EXPECT_EQ(m.sends, (std::vector<Bytes>{{'a', 1}, {'f'}})) << "--send and --send-file in the order given";
  EXPECT_TRUE(m.monitor.quiet && !m.monitor.timestamps && m.flush && m.debug);
  EXPECT_EQ(m.library, "L");
  EXPECT_EQ(m.files.log, "l");
  EXPECT_EQ(m.files.capture, "p");
  EXPECT_EQ(m.files.recording, "r");
  EXPECT_TRUE(m.interactive && m.modemLines);
  EXPECT_EQ(m.breakMs, 1500u);
  // --list is complete without a port, while a command line with neither is refused with "no port
  // given".
  EXPECT_TRUE(monitor({"--list"}).listPorts);

  DevsimSettings d = devsim({"COM6", "--load", "7", "--size", "3-9", "--mix", "3:1", "--rate", "1", "--seed", "4",
                             "--echo", "1", "--linger", "500ms", "--quiet", "--baud", "4294967295", "--rts", "on"});
  // An ASSERT, since the lines below dereference d.load and must not run when it is empty.
  ASSERT_TRUE(d.load);
  EXPECT_EQ(d.load->count, 7u);
  EXPECT_EQ(d.load->minSize, 3u);
  EXPECT_EQ(d.load->maxSize, 9u);
  EXPECT_EQ(d.load->channelWeights[0], 3u);
  EXPECT_EQ(d.load->framesPerSecond, 1u);
  EXPECT_EQ(d.load->seed, 4u);
  EXPECT_EQ(d.device.echoChannel, 1u);
  EXPECT_EQ(d.lingerMs, 500u);
  EXPECT_TRUE(d.device.quiet);
  // The highest rate accepted; one more is refused in the table above.
  EXPECT_EQ(d.line.baud, 4294967295u);
  EXPECT_EQ(d.line.rts, true);
  EXPECT_TRUE(devsim({"--version"}).version);
}

// --send-file through the reader the program gives it.
TEST(OptionsTest, SendFileTakesTheFilesBytesOrSaysWhyNot) {
  const std::string directory = ::testing::TempDir();
  // The process id keeps test processes running at the same time from sharing the file.
  const std::string path = directory + "lanewire_send_file_test." + std::to_string(getpid());
  // The length of 4 keeps the zero byte, which would otherwise end the literal after 'a'. The
  // unnamed stream closes at the end of the statement, so the bytes are on disk before they are
  // read.
  std::ofstream(path, std::ios::binary) << std::string("a\0\r\n", 4);
  bool stdinFails = false;
  // The inner function plays standard input, which "-" selects. It holds stdinFails by reference,
  // so setting the flag later makes the same reader fail. errno is set right before the failing
  // return because the expected message reports it.
  auto reader = [&](const std::string& file) {
    return readInputFile(file, [&](Bytes& bytes) {
      bytes = {'i', 'n'};
      if (stdinFails) errno = EIO;
      return !stdinFails;
    });
  };
  auto sends = [&](const std::vector<std::string>& words) {
    CommandLine line(words);
    return parseMonitorSettings(line.argc(), line.argv(), reader).sends;
  };
  EXPECT_EQ(sends({"COM5", "--send-file", path, "--send-file", "-"}), (std::vector<Bytes>{{'a', 0, '\r', '\n'}, {'i', 'n'}}));
  // With the file gone, the same path now serves as the missing-file case below.
  std::remove(path.c_str());
  stdinFails = true;
  const std::pair<std::string, std::string> refusals[] = {
      {path, "cannot read " + path + ": No such file or directory (errno 2)"},
      {directory, "cannot read " + directory + ": Is a directory (errno 21)"},
      {"-", "cannot read standard input: Input/output error (errno 5)"},
  };
  for (const auto& [file, message] : refusals) {
    try {
      sends({"COM5", "--send-file", file});
      ADD_FAILURE() << file << ": read";
    } catch (const UsageError& error) {
      // Compares the whole message, unlike the table of refusals, which looks for a part of it.
      EXPECT_EQ(error.what(), message);
    }
  }
}

// The options of one usage text, each as "--name VALUE", in order.
std::vector<std::string> usageOptions(const std::string& usage) {
  // Group 1 is the name, group 2 a short form such as ", -h", and group 4 the value's name. One
  // space followed by text means a value; two or more mean the description begins. Descriptions
  // start after 21 characters, so a name and value of 18 characters, after the indent of 2, leave
  // a single space, which the last alternative allows.
  static const std::regex optionLine(R"(^  (--[a-z-]+)(, -[a-z])?( (\S+))?( {2,}| )\S.*$)");
  static const std::regex continuation(R"(^ {21}\S.*$)");
  std::vector<std::string> options;
  std::istringstream lines(usage);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch match;
    if (std::regex_match(line, match, optionLine)) {
      options.push_back(match[1].str() + (match[4].matched ? " " + match[4].str() : ""));
    } else if (line.rfind("  ", 0) == 0) {
      EXPECT_TRUE(std::regex_match(line, continuation)) << "an indented line neither option nor continuation: " << line;
    }
  }
  return options;
}

// Gives the table's rows in the "--name VALUE" form usageOptions reads back, so that the two lists
// can be compared directly. Rows with an empty name are left out.
template <class Settings>
std::vector<std::string> tableOptions(const std::vector<OptionRow<Settings>>& rows) {
  std::vector<std::string> options;
  for (const auto& row : rows) {
    if (!row.name.empty()) options.push_back(row.name + (row.valueName.empty() ? "" : " " + row.valueName));
  }
  return options;
}

TEST(OptionsTest, AnEmptyCommandLineGetsTheWholeUsageAndABadOneWhereToFindIt) {
  CommandLine empty({});
  try {
    parseMonitorSettings(empty.argc(), empty.argv(), fileBytes);
    FAIL() << "an empty command line was taken";
  } catch (const UsageError& error) {
    // An argc of 1, the program name alone, is what brings the whole usage after the reason. The
    // second command line has an argc of 3 and gets the reason and a pointer to --help.
    EXPECT_EQ(usageRefusal("lanewire-monitor", error, empty.argc(), monitorUsage()),
              "lanewire-monitor: no port given\n" + monitorUsage());
  }
  CommandLine bad({"COM5", "--colour"});
  try {
    parseDevsimSettings(bad.argc(), bad.argv());
    FAIL() << "--colour was taken";
  } catch (const UsageError& error) {
    EXPECT_EQ(usageRefusal("lanewire-devsim", error, bad.argc(), devsimUsage()),
              "lanewire-devsim: unexpected argument --colour\nlanewire-devsim --help lists the options\n");
  }
}

TEST(OptionsTest, HelpListsEveryOptionOfTheTableOnALineOfItsOwn) {
  EXPECT_EQ(monitorUsage().rfind("usage: lanewire-monitor PORT [options]\n", 0), 0u);
  EXPECT_EQ(devsimUsage().rfind("usage: lanewire-devsim PORT [options]\n", 0), 0u);
  // The option text is made from the table, found unchanged inside the full usage, then parsed
  // back into names. A row that is lost, joined to another or out of order makes the lists differ.
  const std::string monitorOptions = optionsUsage(monitorOptionRows());
  const std::string devsimOptions = optionsUsage(devsimOptionRows());
  EXPECT_NE(monitorUsage().find(monitorOptions), std::string::npos);
  EXPECT_NE(devsimUsage().find(devsimOptions), std::string::npos);
  EXPECT_EQ(usageOptions(monitorOptions), tableOptions(monitorOptionRows()));
  EXPECT_EQ(usageOptions(devsimOptions), tableOptions(devsimOptionRows()));
  EXPECT_NE(monitorUsage().find("  --help, -h         this text\n"), std::string::npos);
}

// The first cells of the option table in the docs' section `heading`.
std::vector<std::string> docsOptions(const std::string& heading) {
  std::ifstream docs(LANEWIRE_SOURCE_DIR "/docs/tools.md");
  EXPECT_TRUE(docs) << "no docs/tools.md";
  std::string line;
  // The heading has to match the whole line. If it is not there, the stream runs to its end, the
  // loops below find nothing, and the empty list fails the caller's comparison.
  while (std::getline(docs, line) && line != heading) {
  }
  while (std::getline(docs, line) && line.rfind("| Option |", 0) != 0) {
  }
  std::getline(docs, line);  // |---|---|
  std::vector<std::string> options;
  static const std::regex row(R"(^\| `(--[^`]+)` \|.*)");
  // The table ends at the first line that does not begin with "|". A row whose first cell is not
  // one backquoted option is skipped and so shows up as missing in the comparison.
  while (std::getline(docs, line) && line.rfind('|', 0) == 0) {
    std::smatch match;
    // A "|" inside a table cell is written "\|" in Markdown, so "a\|b" is turned back into "a|b"
    // to match the tool's own text.
    if (std::regex_match(line, match, row)) options.push_back(std::regex_replace(match[1].str(), std::regex(R"(\\\|)"), "|"));
  }
  return options;
}

TEST(OptionsTest, TheDocsTablesListTheToolsOptionsInTheirOrder) {
  // Takes the shared line options out of a tool's list, since the docs give them once in a section
  // of their own. An entry goes only if its name and value both match; the rest keep their order.
  auto withoutLine = [](std::vector<std::string> options) {
    auto line = tableOptions(lineOptionRows());
    options.erase(std::remove_if(options.begin(), options.end(),
                                 [&](const std::string& o) { return std::find(line.begin(), line.end(), o) != line.end(); }),
                  options.end());
    return options;
  };
  // Comparing vectors checks order and number as well as names, so an option added, renamed or
  // moved in a table needs the same change in docs/tools.md.
  EXPECT_EQ(docsOptions("## Line setup (both tools)"), tableOptions(lineOptionRows()));
  EXPECT_EQ(docsOptions("## lanewire-monitor PORT"), withoutLine(tableOptions(monitorOptionRows())));
  EXPECT_EQ(docsOptions("## lanewire-devsim PORT"), withoutLine(tableOptions(devsimOptionRows())));
}

}  // namespace
}  // namespace lanewire::tools
