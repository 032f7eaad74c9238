// The capture encoder's blocks as a pcapng reader walks them: packets cut at
// the snap length with their original length kept, each record's fields
// before its bytes, and interfaces that declare the snap length.
#include "capture/pcapng.h"

#include <gtest/gtest.h>

#include "pcapng_blocks.h"

namespace lanewire::pcapng {
namespace {

using test_support::le32;
using test_support::pcapngPacket;
using test_support::readPcapngBlocks;

Buffer pattern(std::size_t size) {
  Buffer bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

// Around the snap length and well past it: what is kept is the packet's
// first bytes, never more than the snap length, and the lengths tell the rest.
TEST(Pcapng, PacketsAreCutAtTheSnapLengthKeepingTheirLength) {
  constexpr std::size_t kFits = kSnapLength - kPseudoHeaderSize;
  for (std::size_t size : {std::size_t{0}, kFits - 1, kFits, kFits + 1, std::size_t{300 * 1024}, std::size_t{16 << 20}}) {
    SCOPED_TRACE(size);
    Buffer bytes = pattern(size);
    Buffer out;
    appendPacket(out, Packet{0, 99, Record::DeviceToHost, 1, nullptr, bytes.data(), bytes.size()});
    auto blocks = readPcapngBlocks(out);
    ASSERT_EQ(blocks.size(), 1u);
    auto packet = pcapngPacket(blocks[0]);
    std::size_t whole = kPseudoHeaderSize + size;
    EXPECT_EQ(packet.original, whole);
    EXPECT_EQ(packet.captured, std::min<std::size_t>(whole, kSnapLength));
    EXPECT_EQ(le32(packet.data, 2), size) << "the pseudo-header keeps the payload's whole length";
    EXPECT_TRUE(std::equal(packet.data.begin() + kPseudoHeaderSize, packet.data.end(), bytes.begin()));
    EXPECT_LE(out.size(), kSnapLength + 64) << "a cut packet's block holds no more than the kept bytes";
  }
}

// A frame carries its 12-byte header and a write its result and counts
// between the pseudo-header and the bytes; the cut counts them as data too.
TEST(Pcapng, RecordFieldsComeBeforeTheBytes) {
  struct Case {
    Record record;
    std::size_t fields;
    std::uint8_t flags;  // epb_flags' direction bits; 0: no options at all
  };
  for (Case c : {Case{Record::Frame, 12, 1}, Case{Record::Write, 12, 2}, Case{Record::Event, 0, 0},
                 Case{Record::HostToDevice, 0, 2}}) {
    SCOPED_TRACE(static_cast<int>(c.record));
    Buffer fields = pattern(12), bytes = pattern(kSnapLength);
    Buffer out;
    appendPacket(out, Packet{3, 0, c.record, 7, fields.data(), bytes.data(), 5});
    appendPacket(out, Packet{3, 0, c.record, 7, fields.data(), bytes.data(), bytes.size()});
    auto blocks = readPcapngBlocks(out);
    ASSERT_EQ(blocks.size(), 2u);
    auto small = pcapngPacket(blocks[0]);
    EXPECT_EQ(small.interfaceId, 3u);
    EXPECT_EQ(small.data[0], static_cast<std::uint8_t>(c.record));
    EXPECT_EQ(small.data[1], 7);
    EXPECT_EQ(le32(small.data, 2), 5u);
    ASSERT_EQ(small.data.size(), kPseudoHeaderSize + c.fields + 5);
    EXPECT_TRUE(std::equal(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(c.fields), small.data.begin() + 6));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 5, small.data.begin() + 6 + static_cast<std::ptrdiff_t>(c.fields)));
    std::size_t options = 20 + (small.captured + 3) / 4 * 4;
    if (c.flags == 0) {
      EXPECT_EQ(options, blocks[0].body.size());
    } else {
      EXPECT_EQ(le32(blocks[0].body, options), 0x00040002u);
      EXPECT_EQ(blocks[0].body[options + 4], c.flags);
    }
    auto cut = pcapngPacket(blocks[1]);
    EXPECT_EQ(cut.captured, kSnapLength);
    EXPECT_EQ(cut.original, kPseudoHeaderSize + c.fields + bytes.size());
  }
}

TEST(Pcapng, InterfacesDeclareTheSnapLength) {
  Buffer out;
  appendSectionHeader(out, "test");
  appendInterface(out, "COM5");
  auto blocks = readPcapngBlocks(out);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].type, 0x0A0D0D0Au);
  EXPECT_EQ(le32(blocks[1].body, 0), kLinkType);
  EXPECT_EQ(le32(blocks[1].body, 4), kSnapLength);
  EXPECT_EQ(test_support::pcapngInterfaceName(blocks[1]), "COM5");
}

}  // namespace
}  // namespace lanewire::pcapng
