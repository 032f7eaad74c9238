#include "pcapng.h"

#include <algorithm>
#include <cstring>

namespace lanewire::pcapng {
namespace {

constexpr std::uint32_t kSectionHeaderBlock = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceBlock = 1;
constexpr std::uint32_t kEnhancedPacketBlock = 6;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint16_t kEndOfOptions = 0;
constexpr std::uint16_t kApplicationOption = 4;    // shb_userappl
constexpr std::uint16_t kInterfaceNameOption = 2;  // if_name
constexpr std::uint16_t kPacketFlagsOption = 2;    // epb_flags: bits 0-1 inbound (1) or outbound (2)
constexpr std::size_t kMaxFieldsSize = 12;

// Blocks are written little-endian; the byte-order magic tells readers so.
void put16(Buffer& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(Buffer& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

void putBytes(Buffer& out, const std::uint8_t* bytes, std::size_t count) {
  if (count == 0) return;
  std::size_t at = out.size();
  out.resize(at + count);
  std::memcpy(out.data() + at, bytes, count);
}

void padTo32Bits(Buffer& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

void putOption(Buffer& out, std::uint16_t code, const std::uint8_t* value, std::size_t length) {
  put16(out, code);
  put16(out, static_cast<std::uint16_t>(length));
  putBytes(out, value, length);
  padTo32Bits(out);
}

void putOption(Buffer& out, std::uint16_t code, std::string_view text) {
  putOption(out, code, reinterpret_cast<const std::uint8_t*>(text.data()), std::min<std::size_t>(text.size(), 0xFFFF));
}

// A block is its type and total length, the body, and the total length again:
// begin() writes the first two with a placeholder, end() fills it in.
std::size_t beginBlock(Buffer& out, std::uint32_t type) {
  std::size_t start = out.size();
  put32(out, type);
  put32(out, 0);
  return start;
}

void endBlock(Buffer& out, std::size_t start) {
  auto total = static_cast<std::uint32_t>(out.size() - start + 4);
  put32(out, total);
  for (int i = 0; i < 4; ++i) out[start + 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(total >> (8 * i));
}

std::uint32_t saturated32(std::size_t value) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(value, 0xFFFFFFFFu));
}

bool fromDevice(Record record) { return record == Record::DeviceToHost || record == Record::Frame; }

}  // namespace

std::size_t recordFieldsSize(Record record) {
  switch (record) {
    case Record::Frame: return 12;
    case Record::Write: return 12;
    default: return 0;
  }
}

void appendSectionHeader(Buffer& out, std::string_view application) {
  std::size_t start = beginBlock(out, kSectionHeaderBlock);
  put32(out, kByteOrderMagic);
  put16(out, 1);  // version 1.0
  put16(out, 0);
  put32(out, 0xFFFFFFFF);  // section length -1: not known, the file is written as events come
  put32(out, 0xFFFFFFFF);
  putOption(out, kApplicationOption, application);
  put32(out, kEndOfOptions);
  endBlock(out, start);
}

void appendInterface(Buffer& out, std::string_view name) {
  std::size_t start = beginBlock(out, kInterfaceBlock);
  put16(out, kLinkType);
  put16(out, 0);
  put32(out, kSnapLength);
  putOption(out, kInterfaceNameOption, name);
  put32(out, kEndOfOptions);
  endBlock(out, start);
}

// Sized once and filled through a pointer: a packet is written per frame, and
// growing the buffer a byte at a time cost more than the payload's copy.
void appendPacket(Buffer& out, const Packet& packet) {
  std::size_t fieldsSize = std::min(recordFieldsSize(packet.record), kMaxFieldsSize);
  std::size_t headSize = kPseudoHeaderSize + fieldsSize;
  std::size_t original = headSize + packet.size;
  std::size_t kept = std::min<std::size_t>(original, kSnapLength);
  std::size_t keptBytes = kept - headSize;  // the snap length exceeds every head
  std::size_t padded = (kept + 3) / 4 * 4;
  bool flagged = packet.record != Record::Event;
  std::size_t total = 28 + padded + (flagged ? 12 : 0) + 4;

  std::size_t start = out.size();
  out.resize(start + total);
  std::uint8_t* at = out.data() + start;
  auto word = [&at](std::uint32_t value) {
    for (int i = 0; i < 4; ++i) *at++ = static_cast<std::uint8_t>(value >> (8 * i));
  };
  auto bytes = [&at](const std::uint8_t* from, std::size_t count) {
    if (count != 0) std::memcpy(at, from, count);
    at += count;
  };
  word(kEnhancedPacketBlock);
  word(static_cast<std::uint32_t>(total));
  word(packet.interfaceId);
  word(static_cast<std::uint32_t>(packet.unixMicroseconds >> 32));
  word(static_cast<std::uint32_t>(packet.unixMicroseconds));
  word(static_cast<std::uint32_t>(kept));
  word(saturated32(original));
  *at++ = static_cast<std::uint8_t>(packet.record);
  *at++ = packet.channel;
  word(saturated32(packet.size));
  std::uint8_t noFields[kMaxFieldsSize] = {};
  bytes(packet.fields != nullptr ? packet.fields : noFields, fieldsSize);
  bytes(packet.bytes, keptBytes);
  std::memset(at, 0, padded - kept);
  at += padded - kept;
  if (flagged) {
    word(std::uint32_t{kPacketFlagsOption} | 4u << 16);  // the option's code and length
    word(fromDevice(packet.record) ? 1u : 2u);
    word(kEndOfOptions);
  }
  word(static_cast<std::uint32_t>(total));
}

}  // namespace lanewire::pcapng
