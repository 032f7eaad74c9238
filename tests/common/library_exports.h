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
    resolve(lookup, "zqaVekLwCloseHandle", closeHandle);
    resolve(lookup, "zqaVekLwCreateFile", createFile);
    resolve(lookup, "zqaVekLwGetReceiveSize", getReceiveSize);
    resolve(lookup, "zqaVekLwReadFile", readFile);
    resolve(lookup, "zqaVekLwSetDebugMode", setDebugMode);
    resolve(lookup, "zqaVekLwWriteFile", writeFile);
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

 private:
  template <class Lookup, class Function>
  static void resolve(Lookup lookup, const char* name, Function& function) {
    function = reinterpret_cast<Function>(lookup(name));
    if (function == nullptr) throw std::runtime_error(std::string("export missing: ") + name);
  }
};

}  // namespace lanewire::test_support
