/*
 * Builds the blocks of a capture as separate byte buffers, leaving the writing and its order to
 * the caller. Payloads and events share one packet layout and differ in how its record and channel
 * fields are filled.
 */
#include "capture_file.h"

namespace lanewire::tools {

Bytes captureSectionHeader(std::string_view application) {
  Bytes out;
  pcapng::appendSectionHeader(out, application);
  return out;
}

Bytes captureInterface(std::string_view portName) {
  Bytes out;
  pcapng::appendInterface(out, portName);
  return out;
}

Bytes capturePacket(CaptureDirection direction, std::uint8_t channel, const Bytes& bytes,
                    std::uint64_t unixMicroseconds) {
  pcapng::Packet packet;
  packet.unixMicroseconds = unixMicroseconds;
  // The cast holds because CaptureDirection takes its values from pcapng::Record.
  packet.record = static_cast<pcapng::Record>(direction);
  packet.channel = channel;
  // Borrowed, not copied: bytes must outlive the appendPacket call.
  packet.bytes = bytes.data();
  packet.size = bytes.size();
  Bytes out;
  pcapng::appendPacket(out, packet);
  return out;
}

Bytes captureEvent(pcapng::Event event, std::string_view text, std::uint64_t unixMicroseconds) {
  pcapng::Packet packet;
  packet.unixMicroseconds = unixMicroseconds;
  packet.record = pcapng::Record::Event;
  // An event has no channel, so this field carries its code instead.
  packet.channel = static_cast<std::uint8_t>(event);
  packet.bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  packet.size = text.size();
  Bytes out;
  pcapng::appendPacket(out, packet);
  return out;
}

}  // namespace lanewire::tools
