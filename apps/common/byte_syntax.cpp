/*
 * Turns a line of text into bytes in two stages: tokenize cuts it into words and decodes the
 * escapes of quoted strings, then appendBytes converts one token, copying quoted text as it stands
 * and reading bare text as pairs of hex digits. tokenize accepts any bare word; whether it is hex
 * is decided only in appendBytes. parseByteList chains the two, and malformed input leaves either
 * stage as a SyntaxError.
 */
#include "byte_syntax.h"

#include "arguments.h"

namespace lanewire::tools {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads a quoted string starting at line[at] == '"'; leaves `at` after the closing quote.
std::string quotedString(std::string_view line, std::size_t& at) {
  std::string text;
  for (++at; at < line.size(); ++at) {
    char c = line[at];
    if (c == '"') {
      ++at;
      return text;
    }
    if (c != '\\') {
      text += c;
      continue;
    }
    // A backslash at the very end has nothing to escape; leaving the loop here reports it as an
    // unterminated string.
    if (++at == line.size()) break;
    switch (line[at]) {
      case '\\': text += '\\'; break;
      case '"': text += '"'; break;
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case 't': text += '\t'; break;
      case '0': text += '\0'; break;
      case 'x': {
        // A digit beyond the end counts as invalid, so a cut-off \x4 is refused without reading
        // past the view. For \x41 the byte is 4 * 16 + 1 = 65, and the loop's own ++at then steps
        // over the last digit.
        int high = at + 1 < line.size() ? hexDigit(line[at + 1]) : -1;
        int low = at + 2 < line.size() ? hexDigit(line[at + 2]) : -1;
        if (high < 0 || low < 0) throw SyntaxError("\\x needs two hex digits");
        text += static_cast<char>(high * 16 + low);
        at += 2;
        break;
      }
      default: throw SyntaxError("unknown escape " + clipped(std::string("\\") + line[at]));
    }
  }
  throw SyntaxError("unterminated string");
}

}  // namespace

std::vector<Token> tokenize(std::string_view line) {
  std::vector<Token> tokens;
  std::size_t at = 0;
  while (at < line.size()) {
    if (isBlank(line[at])) {
      ++at;
    } else if (line[at] == '#') {
      break;
    } else if (line[at] == '"') {
      tokens.push_back({quotedString(line, at), true});
    } else {
      // A quote or '#' ends a bare word even without a blank: ab"c" gives the bare token ab, then
      // the quoted token c.
      std::size_t start = at;
      while (at < line.size() && !isBlank(line[at]) && line[at] != '"' && line[at] != '#') ++at;
      tokens.push_back({std::string(line.substr(start, at - start)), false});
    }
  }
  return tokens;
}

void appendBytes(const Token& token, Bytes& bytes) {
  if (token.quoted) {
    bytes.insert(bytes.end(), token.text.begin(), token.text.end());
    return;
  }
  const std::string& hex = token.text;
  // The digits and the length are checked before the first push_back, so a refused token leaves
  // `bytes` as it was.
  for (char c : hex) {
    if (hexDigit(c) < 0) throw SyntaxError("'" + clipped(hex) + "' is not hex bytes or a quoted string");
  }
  if (hex.size() % 2 != 0) throw SyntaxError("'" + clipped(hex) + "' has an odd number of hex digits");
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(hexDigit(hex[i]) * 16 + hexDigit(hex[i + 1])));
  }
}

Bytes parseByteList(std::string_view text) {
  Bytes bytes;
  for (const Token& token : tokenize(text)) appendBytes(token, bytes);
  return bytes;
}

}  // namespace lanewire::tools
