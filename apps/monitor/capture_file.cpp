#include "capture_file.h"

#include <algorithm>

namespace lanewire::tools {
namespace {

constexpr std::uint32_t kSectionHeaderBlock = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceBlock = 1;
constexpr std::uint32_t kEnhancedPacketBlock = 6;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint16_t kEndOfOptions = 0;
constexpr std::uint16_t kApplicationOption = 4;    // shb_userappl
constexpr std::uint16_t kInterfaceNameOption = 2;  // if_name
constexpr std::uint16_t kPacketFlagsOption = 2;    // epb_flags: bits 0-1 inbound (1) or outbound (2)

// Blocks are written little-endian; the byte-order magic tells readers so.
void put16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(Bytes& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

void padTo32Bits(Bytes& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

void putOption(Bytes& out, std::uint16_t code, const std::uint8_t* value, std::size_t length) {
  put16(out, code);
  put16(out, static_cast<std::uint16_t>(length));
  out.insert(out.end(), value, value + length);
  padTo32Bits(out);
}

void putOption(Bytes& out, std::uint16_t code, std::string_view text) {
  putOption(out, code, reinterpret_cast<const std::uint8_t*>(text.data()), std::min<std::size_t>(text.size(), 0xFFFF));
}

// Wraps a block's body in its type and total length, written before and after it.
Bytes block(std::uint32_t type, const Bytes& body) {
  Bytes out;
  auto total = static_cast<std::uint32_t>(12 + body.size());
  put32(out, type);
  put32(out, total);
  out.insert(out.end(), body.begin(), body.end());
  put32(out, total);
  return out;
}

}  // namespace

Bytes captureSectionHeader(std::string_view application) {
  Bytes body;
  put32(body, kByteOrderMagic);
  put16(body, 1);  // version 1.0
  put16(body, 0);
  put32(body, 0xFFFFFFFF);  // section length -1: not known, the file is written as events come
  put32(body, 0xFFFFFFFF);
  putOption(body, kApplicationOption, application);
  put32(body, kEndOfOptions);
  return block(kSectionHeaderBlock, body);
}

Bytes captureInterface(std::string_view portName) {
  Bytes body;
  put16(body, kCaptureLinkType);
  put16(body, 0);
  put32(body, 0);  // snap length 0: packets are never cut
  putOption(body, kInterfaceNameOption, portName);
  put32(body, kEndOfOptions);
  return block(kInterfaceBlock, body);
}

Bytes capturePacket(CaptureDirection direction, std::uint8_t channel, const Bytes& bytes,
                    std::uint64_t unixMicroseconds) {
  Bytes data;
  data.reserve(kCaptureHeaderSize + bytes.size());
  data.push_back(static_cast<std::uint8_t>(direction));
  data.push_back(channel);
  put32(data, static_cast<std::uint32_t>(bytes.size()));
  data.insert(data.end(), bytes.begin(), bytes.end());

  Bytes body;
  body.reserve(data.size() + 40);
  put32(body, 0);  // the one interface
  put32(body, static_cast<std::uint32_t>(unixMicroseconds >> 32));
  put32(body, static_cast<std::uint32_t>(unixMicroseconds));
  put32(body, static_cast<std::uint32_t>(data.size()));  // captured
  put32(body, static_cast<std::uint32_t>(data.size()));  // on the wire
  body.insert(body.end(), data.begin(), data.end());
  padTo32Bits(body);
  std::uint8_t flags[4] = {direction == CaptureDirection::DeviceToHost ? std::uint8_t{1} : std::uint8_t{2}, 0, 0, 0};
  putOption(body, kPacketFlagsOption, flags, sizeof flags);
  put32(body, kEndOfOptions);
  return block(kEnhancedPacketBlock, body);
}

}  // namespace lanewire::tools
