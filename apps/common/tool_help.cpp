// The --help text of a tool's help description.
#include "tool_help.h"

#include <algorithm>

namespace lanewire::tools {
namespace {

constexpr std::size_t kHelpColumn = 21;

std::string leftColumn(const OptionText& option) {
  return "  " + option.name + (option.alias.empty() ? "" : ", " + option.alias) +
         (option.valueName.empty() ? "" : " " + option.valueName);
}

// Where the help starts for the group of options that begins at `first`.
std::size_t helpColumnOf(std::vector<OptionText>::const_iterator first, std::vector<OptionText>::const_iterator end) {
  std::size_t column = kHelpColumn;
  for (; first != end && !first->name.empty(); ++first) {
    if (!first->help.empty()) column = std::max(column, leftColumn(*first).size() + 2);
  }
  return column;
}

}  // namespace

std::string optionsUsage(const std::vector<OptionText>& options) {
  std::string text;
  std::size_t column = helpColumnOf(options.begin(), options.end());
  for (auto option = options.begin(); option != options.end(); ++option) {
    if (option->name.empty()) {
      text += option->help + '\n';
      column = helpColumnOf(option + 1, options.end());
      continue;
    }
    std::string left = leftColumn(*option);
    if (option->help.empty()) {
      text += left + '\n';
      continue;
    }
    left += std::string(column - left.size(), ' ');
    std::string help = option->help;
    for (std::size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1)) {
      help.insert(at + 1, std::string(column, ' '));
    }
    text += left + help + '\n';
  }
  return text;
}

std::string usageText(const ToolHelp& help) {
  std::string text = "usage: " + help.tool + (help.synopsis.empty() ? "" : " " + help.synopsis) + '\n';
  if (!help.description.empty()) text += help.description + '\n';
  text += optionsUsage(help.options);
  for (const HelpNote& note : help.notes) text += note.text + '\n';
  if (!help.exitStatus.empty()) text += "Exit status: " + help.exitStatus + '\n';
  return text;
}

}  // namespace lanewire::tools
