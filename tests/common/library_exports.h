// The six exports of a loaded lanewire library, resolved by name as a host
// tool resolves them, for the suites that load the DLLs and liblanewire.so.
// The table itself is the tools' (apps/common/link_exports.h).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "frame_bytes.h"
#include "link_exports.h"

namespace lanewire::test_support {

struct LibraryExports : tools::LinkExports {
  // `lookup(name)` gives an export's address, or null when it is missing.
  template <class Lookup>
  void resolveAll(Lookup lookup) {
    std::string missing;
    if (!tools::resolveLinkExports(lookup, *this, missing)) throw std::runtime_error("export missing: " + missing);
  }

  // Takes everything buffered for `channel` (the pump is given no port).
  Bytes takeAll(std::int32_t channel) {
    Bytes bytes(getReceiveSize(channel, ~uintptr_t{0}));
    std::uint32_t taken = 0;
    if (!bytes.empty() && readFile(channel, 0, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &taken) != 1) {
      throw std::runtime_error("buffer read failed");
    }
    return bytes;
  }
};

}  // namespace lanewire::test_support
