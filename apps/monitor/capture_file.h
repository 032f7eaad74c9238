// A monitor session as a pcapng capture, for Wireshark and tshark: one
// section, one interface (the port), one packet per payload received and per
// write made. share/lanewire/lanewire.lua decodes the packets.
#pragma once

#include <cstdint>
#include <string_view>

#include "byte_syntax.h"

namespace lanewire::tools {

// The interface's link type: DLT_USER0, from the range kept for private use,
// so no dissector of another protocol claims the packets.
constexpr std::uint16_t kCaptureLinkType = 147;

// Each packet's data is this pseudo-header, then the bytes:
//   offset 0  direction (CaptureDirection)
//   offset 1  channel: the payload's, or the channel argument of the write
//   offset 2  the number of bytes that follow, 32-bit little-endian
constexpr std::size_t kCaptureHeaderSize = 6;

enum class CaptureDirection : std::uint8_t { DeviceToHost = 0, HostToDevice = 1 };

// The blocks of a capture file, in the order they are written. Timestamps
// are microseconds since 1970-01-01 UTC, the interface's default resolution.
Bytes captureSectionHeader(std::string_view application);
Bytes captureInterface(std::string_view portName);
Bytes capturePacket(CaptureDirection direction, std::uint8_t channel, const Bytes& bytes,
                    std::uint64_t unixMicroseconds);

}  // namespace lanewire::tools
