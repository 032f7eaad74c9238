// Reads back the blocks of a pcapng file the way a reader walks them, for the
// suites that check what the capture encoder wrote.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace lanewire::test_support {

inline std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16) |
         static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

struct PcapngBlock {
  std::uint32_t type;
  std::vector<std::uint8_t> body;  // between the leading and the trailing length
};

// Throws when a block's two lengths disagree, are not 32-bit multiples, or
// run past the end.
inline std::vector<PcapngBlock> readPcapngBlocks(const std::vector<std::uint8_t>& file) {
  std::vector<PcapngBlock> blocks;
  for (std::size_t at = 0; at < file.size();) {
    std::uint32_t total = le32(file, at + 4);
    if (total % 4 != 0 || total < 12 || at + total > file.size()) throw std::runtime_error("bad block length");
    if (le32(file, at + total - 4) != total) throw std::runtime_error("trailing length differs");
    blocks.push_back({le32(file, at), std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                                                 file.begin() + static_cast<std::ptrdiff_t>(at + total - 4))});
    at += total;
  }
  return blocks;
}

// An enhanced packet block's fixed fields and its data as captured.
struct PcapngPacket {
  std::uint32_t interfaceId;
  std::uint64_t timestamp;
  std::uint32_t captured, original;
  std::vector<std::uint8_t> data;
};

inline PcapngPacket pcapngPacket(const PcapngBlock& block) {
  if (block.type != 6) throw std::runtime_error("not an enhanced packet block");
  PcapngPacket p{le32(block.body, 0), std::uint64_t{le32(block.body, 4)} << 32 | le32(block.body, 8),
                 le32(block.body, 12), le32(block.body, 16), {}};
  p.data.assign(block.body.begin() + 20, block.body.begin() + 20 + p.captured);
  return p;
}

// An interface description block's if_name option (its first option).
inline std::string pcapngInterfaceName(const PcapngBlock& block) {
  if (block.type != 1 || le32(block.body, 8) % 0x10000 != 2) throw std::runtime_error("no interface name");
  std::size_t length = le32(block.body, 8) >> 16;
  return std::string(block.body.begin() + 12, block.body.begin() + 12 + static_cast<std::ptrdiff_t>(length));
}

}  // namespace lanewire::test_support
