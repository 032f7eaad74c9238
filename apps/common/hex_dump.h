// Bytes shown as hex beside their printable characters, 16 to a line.
#pragma once

#include <string>

#include "byte_syntax.h"

namespace lanewire::tools {

// "  0000  74 65 6d 70 65 72 61 74  75 72 65 3d 32 31 2e 35  |temperature=21.5|\n"
// for every 16 bytes; nothing for no bytes. The offsets take one width in a
// dump: 4 hex digits, more when the dump passes 64 KiB.
std::string hexDump(const Bytes& bytes);

}  // namespace lanewire::tools
