# A tool's man page or its bash completion, made from its --help text, so that
# neither can drift from the options the tool takes:
#
#   TOOL --help | awk -v form=man -v tool=NAME -v summary=TEXT -v version=V -f tool_help.awk
#   TOOL --help | awk -v form=bash -v tool=NAME -f tool_help.awk
#
# The text it reads: a first line "usage: NAME ARGUMENTS"; an option as an
# indented line "--name[, -n] [VALUE]  help", its help going on in more
# indented lines; a line of its own ending in ":" heads a group of options;
# any other unindented text is a paragraph, "Exit status: ..." the exit
# statuses. A VALUE of PORT, FILE or PATH, or one such as on|off, and a help
# opening with choices such as none|odd|even, tell the completion what to offer.

function trim(text) {
  sub(/^[ \t]+/, "", text)
  sub(/[ \t]+$/, "", text)
  return text
}

# Text for roff: backslashes and dashes escaped, no line opening with a control character.
function roff(text) {
  gsub(/\\/, "\\e", text)
  gsub(/-/, "\\-", text)
  return text
}

function roff_line(text) {
  text = roff(text)
  if (text ~ /^[.']/) text = "\\&" text
  return text
}

function indent_of(text) {
  match(text, /^[ \t]*/)
  return RLENGTH
}

function add_item(kind, text) {
  items++
  item_kind[items] = kind
  item_text[items] = text
}

# --version, also where the help names it within another option's text.
/--version/ { mentions_version = 1 }

NR == 1 {
  if ($1 != "usage:") {
    print "tool_help.awk: the first line of the help is not \"usage: NAME ...\"" > "/dev/stderr"
    failed = 1
    exit 1
  }
  synopsis = $0
  sub(/^usage:[ \t]+[^ \t]+[ \t]*/, "", synopsis)
  if (synopsis ~ /(^|[ \[])PORT([ \]]|$)/) takes_port = 1
  next
}

# An option: its names, the value it takes and the start of its help. A line
# that starts in the help's column goes on with the help, even with a dash.
/^[ \t]+-/ && !(current == "option" && indent_of($0) >= help_column) {
  line = trim($0)
  help_column = length($0)
  head = line
  help = ""
  split_at = match(line, /[ \t][ \t]+/)
  if (split_at > 0) {
    head = substr(line, 1, split_at - 1)
    help = trim(substr(line, split_at))
  }
  if (help != "") help_column = indent_of($0) + index(line, help) - 1
  count = split(head, forms, /, /)
  names = ""
  value = ""
  for (i = 1; i <= count; i++) {
    words = split(forms[i], word, /[ \t]+/)
    names = names (names == "" ? "" : " ") word[1]
    for (j = 2; j <= words; j++) value = value (value == "" ? "" : " ") word[j]
  }
  options++
  option_names[options] = names
  option_value[options] = value
  option_help[options] = help
  add_item("option", options)
  current = "option"
  next
}

# An indented line that is no option goes on with what came before it.
/^[ \t]+[^ \t]/ {
  if (current == "option") option_help[options] = trim(option_help[options] " " trim($0))
  else if (current == "paragraph") {
    # A paragraph with lines of its own below it is a display, such as a syntax.
    item_kind[items] = "display"
    item_text[items] = item_text[items] "\n" trim($0)
    previous_ended = 1
  }
  next
}

/^[ \t]*$/ { current = ""; previous_ended = 1; next }

{
  line = trim($0)
  if (line ~ /:$/) {
    add_item("heading", substr(line, 1, length(line) - 1))
    current = ""
  } else if (current == "paragraph" && !previous_ended && item_kind[items] == "paragraph") {
    item_text[items] = item_text[items] " " line
  } else {
    add_item("paragraph", line)
    current = "paragraph"
  }
  previous_ended = line ~ /[.:]$/
}

# The choices a value takes ("on|off"), or "" when it is free.
function choices(value, help,    first, listed) {
  if (value ~ /\|/) return value
  first = help
  sub(/[ \t].*/, "", first)
  if (first ~ /^[^|]+(\|[^|]+)+$/ && value != "") return first
  # A help that is a list of words and nothing more, each perhaps with its
  # note in parentheses: "5, 6, 7 or 8", "hex (...), text (...), raw (...)".
  listed = help
  gsub(/ *\([^()]*\)/, "", listed)
  if (value != "" && listed ~ /^[A-Za-z0-9.]+(, [A-Za-z0-9.]+)*(,? or [A-Za-z0-9.]+|, [A-Za-z0-9.]+)$/) {
    gsub(/,? or |, /, "|", listed)
    return listed
  }
  return ""
}

function emit_man(    i, k, names, count, name, tag, status, notes) {
  print ".\\\" Made from " tool " --help by the build (cmake/tool_help.awk); edit the tool's options instead."
  print ".TH " toupper(tool) " 1 \"\" \"lanewire " version "\" \"User Commands\""
  print ".SH NAME"
  print roff(tool) " \\- " roff(summary)
  print ".SH SYNOPSIS"
  print ".B " roff(tool)
  if (synopsis != "") print roff_line(synopsis)
  print ".SH OPTIONS"
  for (i = 1; i <= items; i++) {
    if (item_kind[i] == "heading") {
      print ".SS \"" roff(item_text[i]) "\""
    } else if (item_kind[i] == "option") {
      k = item_text[i]
      count = split(option_names[k], names, " ")
      tag = ""
      for (name = 1; name <= count; name++) tag = tag (tag == "" ? "" : ", ") "\\fB" roff(names[name]) "\\fR"
      if (option_value[k] != "") tag = tag " \\fI" roff(option_value[k]) "\\fR"
      print ".TP"
      print tag
      print roff_line(option_help[k])
    } else if (item_kind[i] == "display") {
      count = split(item_text[i], names, "\n")
      notes = notes ".PP\n.nf\n"
      for (name = 1; name <= count; name++) notes = notes roff_line(names[name]) "\n"
      notes = notes ".fi\n"
    } else if (item_text[i] ~ /^Exit status:/) {
      status = status (status == "" ? "" : " ") substr(item_text[i], 13)
    } else {
      notes = notes ".PP\n" roff_line(item_text[i]) "\n"
    }
  }
  if (notes != "") printf ".SH NOTES\n%s", notes
  if (status != "") print ".SH \"EXIT STATUS\"\n" roff_line(trim(status))
  print ".SH \"SEE ALSO\""
  print ".BR " roff(tool == "lanewire-monitor" ? "lanewire-devsim" : "lanewire-monitor") " (1)"
}

function emit_bash(    function_name, i, count, names, name, all, files, free, alternatives, list, valued) {
  function_name = "_" tool
  gsub(/[^A-Za-z0-9_]/, "_", function_name)
  for (i = 1; i <= options; i++) {
    count = split(option_names[i], names, " ")
    list = ""
    for (name = 1; name <= count; name++) {
      all = all " " names[name]
      list = list (list == "" ? "" : "|") names[name]
    }
    if (option_value[i] == "") continue
    valued = valued (valued == "" ? "" : "|") list
    alternatives = choices(option_value[i], option_help[i])
    if (option_value[i] ~ /^(FILE|PATH)$/) files = files (files == "" ? "" : "|") list
    else if (option_value[i] == "PORT") ports_after = ports_after (ports_after == "" ? "" : "|") list
    else if (alternatives != "") {
      gsub(/\|/, " ", alternatives)
      cases = cases "    " list ") COMPREPLY=($(compgen -W \"" alternatives "\" -- \"$current\")); return ;;\n"
    } else free = free (free == "" ? "" : "|") list
  }
  if (mentions_version && (all " ") !~ / --version /) all = all " --version"
  print "# bash completion of " tool ", made from its --help by the build (cmake/tool_help.awk)."
  print ""
  print "# The serial ports: those lanewire-monitor --list names (the one beside the"
  print "# command being completed, or on PATH), else the usual serial devices."
  print "_lanewire_ports() {"
  print "  local monitor=lanewire-monitor ports"
  print "  [[ ${COMP_WORDS[0]} == */* ]] && monitor=${COMP_WORDS[0]%/*}/lanewire-monitor"
  print "  ports=$(\"$monitor\" --list 2>/dev/null | awk '$1 ~ /^\\// { print $1 }')"
  print "  [ -n \"$ports\" ] || ports=$(compgen -G '/dev/tty[SU]*' ; compgen -G '/dev/ttyACM*'; compgen -G '/dev/ttyAMA*')"
  print "  compgen -W \"$ports\" -- \"$1\""
  print "}"
  print ""
  print function_name "() {"
  print "  local current=${COMP_WORDS[COMP_CWORD]} previous="
  print "  [ \"$COMP_CWORD\" -gt 0 ] && previous=${COMP_WORDS[COMP_CWORD-1]}"
  print "  COMPREPLY=()"
  print "  case $previous in"
  if (files != "") print "    " files ") compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$current\")); return ;;"
  if (ports_after != "") print "    " ports_after ") COMPREPLY=($(_lanewire_ports \"$current\")); return ;;"
  printf "%s", cases
  if (free != "") print "    " free ") return ;;"
  print "  esac"
  print "  if [[ $current == -* ]]; then"
  print "    COMPREPLY=($(compgen -W \"" trim(all) "\" -- \"$current\"))"
  if (takes_port) {
    print "  else"
    # One port: none is offered once a word that is no option or value names it.
    print "    local word index=1"
    print "    while [ \"$index\" -lt \"$COMP_CWORD\" ]; do"
    print "      word=${COMP_WORDS[index]}"
    print "      index=$((index + 1))"
    print "      case $word in"
    if (valued != "") print "        " valued ") index=$((index + 1)) ;;"
    print "        -*) ;;"
    print "        *) return ;;"
    print "      esac"
    print "    done"
    print "    COMPREPLY=($(_lanewire_ports \"$current\"))"
    print "    # A port by its path, such as one end of a pty pair."
    print "    if [[ $current == */* && $current != /dev/* ]]; then"
    print "      compopt -o filenames 2>/dev/null"
    print "      COMPREPLY+=($(compgen -f -- \"$current\"))"
    print "    fi"
  }
  print "  fi"
  print "}"
  print "complete -F " function_name " " tool
}

END {
  if (failed) exit 1
  if (options == 0) {
    print "tool_help.awk: no options in the help of " tool > "/dev/stderr"
    exit 1
  }
  if (form == "man") emit_man()
  else if (form == "bash") emit_bash()
  else {
    print "tool_help.awk: form is man or bash" > "/dev/stderr"
    exit 1
  }
}
