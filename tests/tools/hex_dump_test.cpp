// The hex dump both tools show payloads in.
#include <gtest/gtest.h>

#include "byte_syntax.h"
#include "hex_dump.h"

namespace lanewire::tools {
namespace {

TEST(HexDumpTest, SixteenBytesALineWithPrintableText) {
  Bytes bytes = parseByteList("\"temperature=21.5\" 00 7f 20 7e");
  EXPECT_EQ(hexDump(bytes),
            "  0000  74 65 6d 70 65 72 61 74  75 72 65 3d 32 31 2e 35  |temperature=21.5|\n"
            "  0010  00 7f 20 7e                                       |.. ~|\n");
  EXPECT_EQ(hexDump({}), "");
}

}  // namespace
}  // namespace lanewire::tools
