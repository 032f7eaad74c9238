// The lanewire capture format, shared by the library's own capture and the
// monitor's --pcap: pcapng blocks (a section, interfaces, enhanced packets)
// carrying a small pseudo-header that share/lanewire/lanewire.lua decodes.
// Pure encoding into a caller's buffer: no OS calls, no streams, and no
// allocation once the buffer has grown to the largest block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace lanewire::pcapng {

using Buffer = std::vector<std::uint8_t>;

// The interfaces' link type: DLT_USER0, from the range kept for private use,
// so no dissector of another protocol claims the packets.
inline constexpr std::uint16_t kLinkType = 147;

// The most a packet's data may hold: Wireshark refuses to open a file with a
// larger packet of a user link type. Longer packets are cut to it, their
// original length kept.
inline constexpr std::uint32_t kSnapLength = 262144;

// Each packet's data starts with this pseudo-header:
//   offset 0  record (Record)
//   offset 1  channel: the payload's, the write's channel argument, or the event (Event)
//   offset 2  the length of the bytes the record carries, 32-bit little-endian
// then the record's own fields (recordFieldsSize), then the bytes.
inline constexpr std::size_t kPseudoHeaderSize = 6;

enum class Record : std::uint8_t {
  DeviceToHost = 0,  // a payload received (the monitor's)
  HostToDevice = 1,  // bytes written (the monitor's)
  Frame = 2,         // a frame taken into a buffer: its 12-byte header, then the payload
  Write = 3,         // a write: its result (int32), the count asked and the count written (uint32), then the bytes written
  Event = 4,         // something that happened on the link, as text
};

enum class Event : std::uint8_t {
  Closed = 0,         // a port closed, with the system's result
  CloseRefused = 1,   // a close asked for and not made (debug mode, a handle not opened here)
  GaveUp = 2,         // a frame abandoned: it did not complete in time, or no memory was left for it
  DebugMode = 3,      // debug mode set
  OpenFailed = 4,     // an open the system refused
  LineLost = 5,       // the monitor's line went away (--reconnect)
  LineBack = 6,       // and came back: the gap ends
};

// Bytes between the pseudo-header and the record's bytes.
std::size_t recordFieldsSize(Record record);

// The blocks, appended to `out` in the order a file holds them. Timestamps are
// microseconds since 1970-01-01 UTC, the interfaces' default resolution.
void appendSectionHeader(Buffer& out, std::string_view application);
// Interfaces are numbered from 0 in the order they appear in the section.
void appendInterface(Buffer& out, std::string_view name);

struct Packet {
  std::uint32_t interfaceId = 0;
  std::uint64_t unixMicroseconds = 0;
  Record record = Record::DeviceToHost;
  std::uint8_t channel = 0;
  const std::uint8_t* fields = nullptr;  // recordFieldsSize(record) bytes
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
};

// An enhanced packet block, its data cut at kSnapLength.
void appendPacket(Buffer& out, const Packet& packet);

}  // namespace lanewire::pcapng
