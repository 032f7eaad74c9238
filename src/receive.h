// Receiving the device's frames: the receive pump, which takes at most one
// frame from the port into its channel's buffer per call, and the buffer read.
//
// A frame is a 12-byte header of three little-endian 32-bit words (one not
// examined, the channel, the payload length) followed by the payload. Only the
// payload is buffered.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link_context.h"

namespace lanewire {

inline constexpr std::size_t kFrameHeaderSize = 12;

struct FrameHeader {
  std::uint32_t channel;
  std::uint32_t length;
};

FrameHeader decodeFrameHeader(const std::uint8_t (&header)[kFrameHeaderSize]);

// Takes in at most one frame under the named mutex, then returns the number of
// bytes buffered for `channel` (low 32 bits). Where the platform reads ahead,
// the bytes the driver holds are read at once and later frames are served
// from them; what a pump takes in, and when, stays the same.
std::uint32_t pumpReceive(LinkContext& context, std::int32_t channel, platform::Handle port);

// Forgets the bytes read ahead from `port`, as the library closes it: the
// number may next be given to another port.
void dropReadAhead(LinkContext& context, platform::Handle port);

// Takes exactly `length` bytes from the front of the channel's buffer, or
// nothing: 1 when taken (and `length` stored through `taken`), else 0.
std::int32_t readReceived(LinkContext& context, std::int32_t channel, void* destination,
                          std::uint32_t length, std::uint32_t* taken);

}  // namespace lanewire
