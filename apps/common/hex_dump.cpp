#include "hex_dump.h"

#include <cstdio>

namespace lanewire::tools {

std::string hexDump(const Bytes& bytes) {
  std::string dump;
  for (std::size_t line = 0; line < bytes.size(); line += 16) {
    char field[16];
    std::snprintf(field, sizeof field, "  %04x ", static_cast<unsigned>(line));
    dump += field;
    std::string text;
    for (std::size_t i = line; i < line + 16; ++i) {
      if (i - line == 8) dump += ' ';
      if (i < bytes.size()) {
        std::snprintf(field, sizeof field, " %02x", bytes[i]);
        dump += field;
        text += bytes[i] >= 0x20 && bytes[i] < 0x7f ? static_cast<char>(bytes[i]) : '.';
      } else {
        dump += "   ";
      }
    }
    dump += "  |" + text + "|\n";
  }
  return dump;
}

}  // namespace lanewire::tools
