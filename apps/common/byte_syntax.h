// The tools' notation for bytes: hex digits and "quoted strings", mixed
// freely, e.g.  "state=" 01 "\r\n"  or  deadbeef. Read by device scripts and
// the monitor's --send; written by the monitor's --record. Reader and writer
// live together so that what one writes the other reads back.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"

namespace lanewire::tools {

class SyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Token {
  std::string text;  // a quoted string's bytes, its escapes decoded
  bool quoted = false;
};

// Splits a line at blanks. A quoted string is one token (escapes: \\ \" \n
// \r \t \0 \xHH); '#' outside quotes starts a comment.
std::vector<Token> tokenize(std::string_view line);

// Appends the bytes a token stands for: a quoted string's bytes, or an even
// number of hex digits.
void appendBytes(const Token& token, Bytes& bytes);

// The bytes of a whole byte list, e.g. `"hello" 0d 0a`.
Bytes parseByteList(std::string_view text);

// Bytes in the notation: runs of text as "quoted strings" (escaped), anything
// else as hex, e.g. `"state=" 01 "\r\n"`; parseByteList gives them back.
std::string scriptBytes(const Bytes& bytes);

}  // namespace lanewire::tools
