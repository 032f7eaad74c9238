/*
 * Builds the dump row by row: the offset, sixteen hex columns with a wider gap in the middle, then
 * the same bytes as text, with a dot for each one outside printable ASCII.
 */
#include "hex_dump.h"

#include <cstdio>

namespace lanewire::tools {

std::string hexDump(const Bytes& bytes) {
  std::string dump;
  // One width for the whole dump: the last line's offset's, at least 4 digits.
  std::size_t lastOffset = bytes.empty() ? 0 : (bytes.size() - 1) / 16 * 16;
  // 65536 bytes end in the row at fff0 and keep 4 digits; one byte more starts a row at 10000 and
  // widens every offset to 5.
  int width = 4;
  while (width < 16 && (lastOffset >> (4 * width)) != 0) ++width;
  for (std::size_t line = 0; line < bytes.size(); line += 16) {
    static const char kDigits[] = "0123456789abcdef";
    dump += "  ";
    for (int digit = width - 1; digit >= 0; --digit) dump += kDigits[(line >> (4 * digit)) & 0x0f];
    dump += ' ';
    char field[16];
    std::string text;
    for (std::size_t i = line; i < line + 16; ++i) {
      if (i - line == 8) dump += ' ';
      if (i < bytes.size()) {
        std::snprintf(field, sizeof field, " %02x", bytes[i]);
        dump += field;
        text += bytes[i] >= 0x20 && bytes[i] < 0x7f ? static_cast<char>(bytes[i]) : '.';
      } else {
        // Three blanks match the width of " %02x", which keeps the text column aligned on a short
        // last row.
        dump += "   ";
      }
    }
    dump += "  |" + text + "|\n";
  }
  return dump;
}

}  // namespace lanewire::tools
