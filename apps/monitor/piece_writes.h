// The monitor's writes in pieces the driver takes at once. A synchronous
// write on Windows holds the port's handle, so the pump cannot read while one
// waits for the device, and a device that answers what it reads (an echo)
// waits in turn for the host to read: a long write would never end. Between
// pieces the caller lets the pump read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "bytes.h"
#include "link_exports.h"
#include "tool_seam.h"

namespace lanewire::tools {

// A piece's size when the driver does not say how large its output queue is:
// well inside the smallest queue seen (4095 bytes, a virtual port under Wine).
inline constexpr std::size_t kDefaultWritePieceBytes = 1024;

// The driver's output queue of `port` when the system tells it, else kDefaultWritePieceBytes.
std::size_t writePieceBytes(SerialPorts& ports, PortHandle port);

struct PiecesWritten {
  std::uint32_t written = 0;
  bool refused = false;  // the library's write failed: the system's reason is the last error
};

// Writes `bytes` through the library's channel 0, `pieceBytes` (at least 1)
// at a time, calling `between` after each piece but the last; stops at a
// piece that fails or goes short, or when `between` returns false (then
// fewer than all were written, with nothing refused).
PiecesWritten writeInPieces(const LinkExports& link, PortHandle port, const Bytes& bytes, std::size_t pieceBytes,
                            const std::function<bool()>& between);

}  // namespace lanewire::tools
