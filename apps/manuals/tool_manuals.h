// A tool's man page (roff) and bash completion script, made from its help
// description (tool_help.h), which also prints its --help.
#pragma once

#include <string>
#include <vector>

#include "tool_help.h"

namespace lanewire::tools {

// `seeAlso`: the pages named at the end, such as "lanewire-devsim".
std::string manPage(const ToolHelp& help, const std::string& version, const std::vector<std::string>& seeAlso);

std::string bashCompletion(const ToolHelp& help);

// The words a value takes, as its help lists them: a value named "on|off",
// a help opening with "none|odd|even", or a help that is a list of words and
// nothing more, each perhaps with a note in parentheses ("5, 6, 7 or 8",
// "hex (...), text (...), raw (...)"). Empty for a free value.
std::vector<std::string> valueChoices(const OptionText& option);

}  // namespace lanewire::tools
