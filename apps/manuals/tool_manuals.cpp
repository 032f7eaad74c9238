#include "tool_manuals.h"

#include <regex>

namespace lanewire::tools {
namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A help's lines wrap it only: joined into one.
std::string joined(const std::string& text) { return replaced(text, "\n", " "); }

std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, from)) {
    parts.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  parts.push_back(text.substr(from));
  return parts;
}

// Text for roff: backslashes and dashes escaped.
std::string roff(const std::string& text) { return replaced(replaced(text, "\\", "\\e"), "-", "\\-"); }

// A line of text, which must not open with a control character.
std::string roffLine(const std::string& text) {
  std::string line = roff(text);
  if (!line.empty() && (line[0] == '.' || line[0] == '\'')) line = "\\&" + line;
  return line + '\n';
}

// An argument of a request, in double quotes.
std::string roffQuoted(const std::string& text) { return '"' + replaced(roff(text), "\"", "\\(dq") + '"'; }

std::string withoutClosingColon(std::string text) {
  if (!text.empty() && text.back() == ':') text.pop_back();
  return text;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return text;
}

std::string optionTag(const OptionText& option) {
  std::string tag = "\\fB" + roff(option.name) + "\\fR";
  if (!option.alias.empty()) tag += ", \\fB" + roff(option.alias) + "\\fR";
  if (!option.valueName.empty()) tag += " \\fI" + roff(option.valueName) + "\\fR";
  return tag;
}

std::string joinedWith(const std::vector<std::string>& words, const std::string& separator) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : separator) + word;
  return text;
}

bool takesPort(const ToolHelp& help) { return std::regex_search(help.synopsis, std::regex("(^|[ \\[])PORT([ \\]]|$)")); }

}  // namespace

std::vector<std::string> valueChoices(const OptionText& option) {
  if (option.valueName.empty()) return {};
  if (option.valueName.find('|') != std::string::npos) return splitAt(option.valueName, '|');
  const std::string help = joined(option.help);
  const std::string first = help.substr(0, help.find(' '));
  if (std::regex_match(first, std::regex("[^|]+(\\|[^|]+)+"))) return splitAt(first, '|');
  const std::string listed = std::regex_replace(help, std::regex(" *\\([^()]*\\)"), "");
  const std::string word = "[A-Za-z0-9.]+";
  if (!std::regex_match(listed, std::regex(word + "(, " + word + ")*(,? or " + word + "|, " + word + ")"))) return {};
  return splitAt(std::regex_replace(listed, std::regex(",? or |, "), "|"), '|');
}

std::string manPage(const ToolHelp& help, const std::string& version, const std::vector<std::string>& seeAlso) {
  std::string page = ".\\\" Made from " + help.tool + "'s option table by the build (apps/manuals); edit the table instead.\n";
  page += ".TH " + upper(help.tool) + " 1 \"\" " + roffQuoted("lanewire " + version) + " \"User Commands\"\n";
  page += ".SH NAME\n" + roff(help.tool) + " \\- " + roffLine(help.summary);
  page += ".SH SYNOPSIS\n.B " + roff(help.tool) + '\n';
  if (!help.synopsis.empty()) page += roffLine(help.synopsis);
  if (!help.description.empty()) page += ".SH DESCRIPTION\n" + roffLine(joined(help.description));
  page += ".SH OPTIONS\n";
  for (const OptionText& option : help.options) {
    if (option.name.empty()) {
      page += ".SS " + roffQuoted(withoutClosingColon(option.help)) + '\n';
      continue;
    }
    page += ".TP\n" + optionTag(option) + '\n';
    if (!option.help.empty()) page += roffLine(joined(option.help));
  }
  if (!help.notes.empty()) page += ".SH NOTES\n";
  for (const HelpNote& note : help.notes) {
    if (note.form == HelpNote::Form::Paragraph) {
      page += ".PP\n" + roffLine(joined(note.text));
      continue;
    }
    page += ".PP\n.nf\n";
    for (const std::string& line : splitAt(note.text, '\n')) page += roffLine(line);
    page += ".fi\n";
  }
  if (!help.exitStatus.empty()) page += ".SH \"EXIT STATUS\"\n" + roffLine(joined(help.exitStatus));
  if (!seeAlso.empty()) page += ".SH \"SEE ALSO\"\n";
  for (std::size_t i = 0; i < seeAlso.size(); ++i) {
    page += ".BR " + roff(seeAlso[i]) + " (1)" + (i + 1 < seeAlso.size() ? "," : "") + '\n';
  }
  return page;
}

std::string bashCompletion(const ToolHelp& help) {
  std::vector<std::string> all, files, ports, free, valued;
  std::string choiceCases;
  for (const OptionText& option : help.options) {
    if (option.name.empty()) continue;
    std::vector<std::string> names{option.name};
    if (!option.alias.empty()) names.push_back(option.alias);
    all.insert(all.end(), names.begin(), names.end());
    if (option.valueName.empty()) continue;
    const std::string pattern = joinedWith(names, "|");
    valued.push_back(pattern);
    const std::vector<std::string> choices = valueChoices(option);
    if (option.valueName == "FILE" || option.valueName == "PATH") files.push_back(pattern);
    else if (option.valueName == "PORT") ports.push_back(pattern);
    else if (!choices.empty()) {
      choiceCases += "    " + pattern + ") COMPREPLY=($(compgen -W \"" + joinedWith(choices, " ") +
                     "\" -- \"$current\")); return ;;\n";
    } else free.push_back(pattern);
  }
  const std::string function = std::regex_replace("_" + help.tool, std::regex("[^A-Za-z0-9_]"), "_");
  std::string script = "# bash completion of " + help.tool + ", made from its option table by the build (apps/manuals).\n";
  script += R"(
# The serial ports: those lanewire-monitor --list names (the one beside the
# command being completed, or on PATH), else the usual serial devices.
_lanewire_ports() {
  local monitor=lanewire-monitor ports
  [[ ${COMP_WORDS[0]} == */* ]] && monitor=${COMP_WORDS[0]%/*}/lanewire-monitor
  ports=$("$monitor" --list 2>/dev/null | awk '$1 ~ /^\// { print $1 }')
  [ -n "$ports" ] || ports=$(compgen -G '/dev/tty[SU]*' ; compgen -G '/dev/ttyACM*'; compgen -G '/dev/ttyAMA*')
  compgen -W "$ports" -- "$1"
}

)";
  script += function + R"(() {
  local current=${COMP_WORDS[COMP_CWORD]} previous=
  [ "$COMP_CWORD" -gt 0 ] && previous=${COMP_WORDS[COMP_CWORD-1]}
  COMPREPLY=()
  case $previous in
)";
  if (!files.empty()) {
    script += "    " + joinedWith(files, "|") +
              ") compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$current\")); return ;;\n";
  }
  if (!ports.empty()) script += "    " + joinedWith(ports, "|") + ") COMPREPLY=($(_lanewire_ports \"$current\")); return ;;\n";
  script += choiceCases;
  if (!free.empty()) script += "    " + joinedWith(free, "|") + ") return ;;\n";
  script += "  esac\n  if [[ $current == -* ]]; then\n";
  script += "    COMPREPLY=($(compgen -W \"" + joinedWith(all, " ") + "\" -- \"$current\"))\n";
  if (takesPort(help)) {
    // One port: none is offered once a word that is no option or value names it.
    script += R"(  else
    local word index=1
    while [ "$index" -lt "$COMP_CWORD" ]; do
      word=${COMP_WORDS[index]}
      index=$((index + 1))
      case $word in
)";
    if (!valued.empty()) script += "        " + joinedWith(valued, "|") + ") index=$((index + 1)) ;;\n";
    script += R"(        -*) ;;
        *) return ;;
      esac
    done
    COMPREPLY=($(_lanewire_ports "$current"))
    # A port by its path, such as one end of a pty pair.
    if [[ $current == */* && $current != /dev/* ]]; then
      compopt -o filenames 2>/dev/null
      COMPREPLY+=($(compgen -f -- "$current"))
    fi
)";
  }
  script += "  fi\n}\ncomplete -F " + function + " " + help.tool + '\n';
  return script;
}

}  // namespace lanewire::tools
