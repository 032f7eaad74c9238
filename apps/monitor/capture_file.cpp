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
  packet.record = static_cast<pcapng::Record>(direction);
  packet.channel = channel;
  packet.bytes = bytes.data();
  packet.size = bytes.size();
  Bytes out;
  pcapng::appendPacket(out, packet);
  return out;
}

}  // namespace lanewire::tools
