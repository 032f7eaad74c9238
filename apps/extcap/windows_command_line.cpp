#include "windows_command_line.h"

namespace lanewire::tools {
namespace {

// The runtime's rules: backslashes are literal unless they come before a
// quote, where each pair gives one backslash; so backslashes before a quote
// (or before the closing quote) are doubled, and a quote is escaped.
void appendQuoted(std::string& line, const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += argument;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}

}  // namespace

std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& arguments) {
  std::string line;
  appendQuoted(line, program);
  for (const std::string& argument : arguments) {
    line += ' ';
    appendQuoted(line, argument);
  }
  return line;
}

}  // namespace lanewire::tools
