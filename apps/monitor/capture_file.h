// A monitor session as a pcapng capture, for Wireshark and tshark: one
// section, one interface (the port), one packet per payload received and per
// write made, in the format of src/capture/pcapng.h, which
// share/lanewire/lanewire.lua decodes.
#pragma once

#include <cstdint>
#include <string_view>

#include "byte_syntax.h"
#include "capture/pcapng.h"

namespace lanewire::tools {

constexpr std::uint16_t kCaptureLinkType = pcapng::kLinkType;
constexpr std::size_t kCaptureHeaderSize = pcapng::kPseudoHeaderSize;
constexpr std::uint32_t kCaptureSnapLength = pcapng::kSnapLength;

enum class CaptureDirection : std::uint8_t {
  DeviceToHost = static_cast<std::uint8_t>(pcapng::Record::DeviceToHost),
  HostToDevice = static_cast<std::uint8_t>(pcapng::Record::HostToDevice),
};

// The blocks of a capture file, in the order they are written. Timestamps
// are microseconds since 1970-01-01 UTC. A packet longer than the snap length
// is cut to it, its original length kept.
Bytes captureSectionHeader(std::string_view application);
Bytes captureInterface(std::string_view portName);
Bytes capturePacket(CaptureDirection direction, std::uint8_t channel, const Bytes& bytes,
                    std::uint64_t unixMicroseconds);
// Something that happened on the line, as an event record with its text
// (the dissector shows it as "event: TEXT").
Bytes captureEvent(pcapng::Event event, std::string_view text, std::uint64_t unixMicroseconds);

}  // namespace lanewire::tools
