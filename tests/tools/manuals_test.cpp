// The man pages' and completion's rules over help descriptions: which values
// offer their words, text that roff would take as its own kept as text, and
// --help's columns per group of options.
#include <gtest/gtest.h>

#include <sstream>

#include "tool_manuals.h"

namespace lanewire::tools {
namespace {

struct ChoicesCase {
  OptionText option;
  std::vector<std::string> offered;
};

TEST(ManualsTest, AValueOffersTheWordsItsHelpLists) {
  const std::vector<ChoicesCase> cases = {
      {{"--dtr", "on|off", "set or clear the DTR line"}, {"on", "off"}},
      {{"--parity", "P", "none|odd|even|mark|space (default none)"}, {"none", "odd", "even", "mark", "space"}},
      {{"--data-bits", "N", "5, 6, 7 or 8 (default once any of these is given: 8)"}, {"5", "6", "7", "8"}},
      {{"--format", "F", "hex (hex and printable text; default), text (the payload as\nescaped text), raw (bytes)"},
       {"hex", "text", "raw"}},
      {{"--stop-bits", "S", "1, 1.5, 2"}, {"1", "1.5", "2"}},
      // Prose, even with commas or an "or", offers nothing.
      {{"--baud", "N", "the line's rate (1 to 4294967295; the port may refuse it)"}, {}},
      {{"--rate", "N", "frames per second, at least 1 (default: as fast as the line\ntakes them)"}, {}},
      {{"--size", "N[-M]", "payload size, or a range to draw from (default 16)"}, {}},
      {{"--echo", "CH", "0 or 1"}, {"0", "1"}},
      {{"--mode", "M", "fast"}, {}},
      // An option without a value has no words to offer, whatever its help says.
      {{"--flush", "", "none|all"}, {}},
  };
  for (const ChoicesCase& row : cases) {
    EXPECT_EQ(valueChoices(row.option), row.offered) << row.option.name << ' ' << row.option.help;
  }
}

ToolHelp awkwardHelp() {
  ToolHelp help;
  help.tool = "lanewire-test";
  help.synopsis = "PORT [options]";
  help.summary = "a tool with help that roff could misread";
  help.options = {
      {"", "", "Say \"when\":"},
      {"--dot", "", ".profile is read first"},
      {"--quote", "", "'quoted' first"},
      {"--path", "PATH", "such as C:\\ports\\COM5 or\n.\\COM12"},
  };
  help.notes = {{HelpNote::Form::Display, "syntax: A | B\n.C"}, {HelpNote::Form::Paragraph, "wrapped\n'here'"}};
  help.exitStatus = "0 done,\n1 not";
  return help;
}

TEST(ManualsTest, HelpTextIsTextOnThePageWhateverItOpensWith) {
  const std::string page = manPage(awkwardHelp(), "9.9.9", {"lanewire-monitor"});
  const std::vector<std::string> expected = {
      ".SS \"Say \\(dqwhen\\(dq\"",
      // Dashes as minus signs, so that an option copied from the page is typed right.
      "\\fB\\-\\-path\\fR \\fIPATH\\fR",
      "\\&.profile is read first",
      "\\&'quoted' first",
      "such as C:\\eports\\eCOM5 or .\\eCOM12",
      "syntax: A | B",
      "\\&.C",
      "wrapped 'here'",
      "0 done, 1 not",
      ".TH LANEWIRE-TEST 1 \"\" \"lanewire 9.9.9\" \"User Commands\"",
  };
  std::vector<std::string> lines;
  std::istringstream text(page);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  for (const std::string& line : expected) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << "no line " << line << " in\n" << page;
  }
  // Every line that opens with a control character is a request the page makes.
  const std::vector<std::string> requests = {".\\\" ", ".TH ", ".SH", ".SS ", ".TP", ".PP", ".nf", ".fi", ".B ", ".BR "};
  for (const std::string& line : lines) {
    if (line.empty() || (line[0] != '.' && line[0] != '\'')) continue;
    bool known = false;
    for (const std::string& request : requests) known = known || line.rfind(request, 0) == 0;
    EXPECT_TRUE(known) << "a line roff takes as a request: " << line;
  }
}

TEST(ManualsTest, HelpAlignsEachGroupOfOptionsToItsWidestName) {
  const std::vector<OptionText> options = {
      {"--a", "", "short"},
      {"", "", "Long ones:"},
      {"--a-long-option-name", "VALUE", "first\nsecond"},
      {"--b", "", "beside it"},
      {"--c", "PATH", ""},
      {"", "", "Short again:"},
      {"--d", "", "short"},
  };
  EXPECT_EQ(optionsUsage(options),
            "  --a                short\n"
            "Long ones:\n"
            "  --a-long-option-name VALUE  first\n"
            "                              second\n"
            "  --b                         beside it\n"
            "  --c PATH\n"
            "Short again:\n"
            "  --d                short\n");
}

}  // namespace
}  // namespace lanewire::tools
