// A tool's help as data: what its --help prints, and what the build makes its
// man page and bash completion of (apps/manuals), so the three cannot drift.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lanewire::tools {

// An option as the help shows it; a row of an option table without its action.
struct OptionText {
  OptionText(std::string name, std::string valueName, std::string help, std::string alias = {})
      : name(std::move(name)), valueName(std::move(valueName)), help(std::move(help)), alias(std::move(alias)) {}

  std::string name;       // "--baud"; empty for a heading between groups of options
  std::string valueName;  // "N"; empty for an option that takes no value
  std::string help;       // its lines after the first start after a '\n'
  std::string alias;      // another name for it ("-h"), or empty
};

// Text after the options: a paragraph (its '\n's only wrap it), or a display
// whose lines stand as written, such as a syntax.
struct HelpNote {
  enum class Form { Paragraph, Display };
  Form form;
  std::string text;
};

struct ToolHelp {
  std::string tool;         // "lanewire-monitor"
  std::string synopsis;     // after the tool's name: "PORT [options]"; a PORT word takes a port
  std::string summary;      // one line, for the man page's name
  std::string description;  // paragraphs before the options, or empty
  std::vector<OptionText> options;
  std::vector<HelpNote> notes;
  std::string exitStatus;  // after "Exit status: "; its '\n's only wrap it
};

// Each row's text, for a table of rows with their actions (option_table.h).
template <class Rows>
std::vector<OptionText> optionTexts(const Rows& rows) {
  return std::vector<OptionText>(rows.begin(), rows.end());
}

// "  --name VALUE       help", continuation lines indented to the help's
// column; a heading's text on a line of its own. The help starts in column
// 21, or further in a group (the options between headings) where a name and
// its value need more.
std::string optionsUsage(const std::vector<OptionText>& options);

// The whole --help: "usage: TOOL SYNOPSIS", the description, the options, the
// notes and the exit statuses.
std::string usageText(const ToolHelp& help);

}  // namespace lanewire::tools
