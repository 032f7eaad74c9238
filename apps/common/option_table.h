// A tool's options as one table, a row per option: its name, the name of its
// value, its help and what it does to the settings. The parser, --help and
// the docs' option tables (checked by a test), the man page and the
// completion all come from it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arguments.h"
#include "tool_help.h"

namespace lanewire::tools {

template <class Settings>
struct OptionRow : OptionText {
  using Take = std::function<void(Settings&, const std::string& value)>;
  OptionRow(std::string name, std::string valueName, std::string help, Take take, std::string alias = {})
      : OptionText(std::move(name), std::move(valueName), std::move(help), std::move(alias)), take(std::move(take)) {}

  Take take;
};

// The rows of options shared by the tools (the line setup), whose settings
// sit inside each tool's at `member`, as rows of that tool's table.
template <class Settings, class Part>
std::vector<OptionRow<Settings>> embeddedRows(const std::vector<OptionRow<Part>>& rows, Part Settings::*member) {
  std::vector<OptionRow<Settings>> embedded;
  for (const OptionRow<Part>& row : rows) {
    auto take = row.take;
    embedded.push_back({row.name, row.valueName, row.help,
                        [take, member](Settings& settings, const std::string& value) { take(settings.*member, value); },
                        row.alias});
  }
  return embedded;
}

// "  --name VALUE       help", continuation lines indented to the help's column.
template <class Settings>
std::string optionsUsage(const std::vector<OptionRow<Settings>>& rows) {
  return optionsUsage(optionTexts(rows));
}

// Applies every option of the command line to `settings` through its row; a
// word that is no option is the port, given once. Returns the options given,
// in order. Throws UsageError.
template <class Settings>
std::vector<std::string> parseOptions(const std::vector<OptionRow<Settings>>& rows, int argc, char** argv, Settings& settings,
                  std::string& port) {
  Arguments arguments(argc, argv);
  std::vector<std::string> given;
  while (!arguments.done()) {
    const std::string word = arguments.next();
    const OptionRow<Settings>* found = nullptr;
    for (const OptionRow<Settings>& row : rows) {
      if (!row.name.empty() && (word == row.name || (!row.alias.empty() && word == row.alias))) found = &row;
    }
    if (found != nullptr) {
      given.push_back(found->name);
      found->take(settings, found->valueName.empty() ? std::string() : arguments.valueOf(word));
    } else if (word.rfind("--", 0) == 0 || !port.empty()) {
      throw UsageError("unexpected argument " + word);
    } else {
      port = word;
    }
  }
  return given;
}

// What a tool prints on standard error for a bad command line: the fault,
// then the whole usage when nothing at all was given, otherwise where to find it.
inline std::string usageRefusal(const std::string& tool, const UsageError& error, int argc, const std::string& usage) {
  return tool + ": " + error.what() + '\n' + (argc <= 1 ? usage : tool + " --help lists the options\n");
}

}  // namespace lanewire::tools
