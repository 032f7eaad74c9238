/*
 * Splits one long write into bounded library calls and reports how many bytes were taken, with a
 * refusal told apart from an early stop.
 */
#include "piece_writes.h"

#include <algorithm>

namespace lanewire::tools {

std::size_t writePieceBytes(SerialPorts& ports, PortHandle port) {
  std::size_t queue = ports.outputQueueBytes(port);
  return queue > 0 ? queue : kDefaultWritePieceBytes;
}

PiecesWritten writeInPieces(const LinkExports& link, PortHandle port, const Bytes& bytes, std::size_t pieceBytes,
                            const std::function<bool()>& between) {
  PiecesWritten result;
  // A piece of 0 bytes would never count as short, so the loop would spin without advancing while
  // `between` returns true.
  std::size_t piece = std::max<std::size_t>(pieceBytes, 1);
  for (std::size_t done = 0; done < bytes.size();) {
    std::uint32_t size = static_cast<std::uint32_t>(std::min(piece, bytes.size() - done));
    std::uint32_t took = 0;
    if (link.writeFile(0, port, bytes.data() + done, size, &took) == 0) {
      result.refused = true;
      return result;
    }
    done += took;
    result.written = static_cast<std::uint32_t>(done);
    if (took < size) return result;
    if (done < bytes.size() && !between()) return result;
  }
  return result;
}

}  // namespace lanewire::tools
