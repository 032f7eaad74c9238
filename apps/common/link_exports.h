// The library as a host tool loads it: by path, its six exports resolved by name.
#pragma once

#define LANEWIRE_NO_DLLIMPORT
#include <string>
#include <type_traits>

#include "lanewire.h"

namespace lanewire::tools {

struct LinkExports {
  decltype(&zqaVekLwCloseHandle) closeHandle = nullptr;
  decltype(&zqaVekLwCreateFile) createFile = nullptr;
  decltype(&zqaVekLwGetReceiveSize) getReceiveSize = nullptr;
  decltype(&zqaVekLwReadFile) readFile = nullptr;
  decltype(&zqaVekLwSetDebugMode) setDebugMode = nullptr;
  decltype(&zqaVekLwWriteFile) writeFile = nullptr;
};

// Resolves the six exports by name through `lookup(name)` (an export's
// address, or null when it is missing). On failure returns false with the
// missing export's name in `missing`. The one list of the exports' names, for
// the tools and the suites that load the library alike.
template <class Lookup>
bool resolveLinkExports(Lookup lookup, LinkExports& exports, std::string& missing) {
  auto resolve = [&](const char* name, auto& function) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(lookup(name));
    if (function == nullptr) missing = name;
    return function != nullptr;
  };
  return resolve("zqaVekLwCloseHandle", exports.closeHandle) && resolve("zqaVekLwCreateFile", exports.createFile) &&
         resolve("zqaVekLwGetReceiveSize", exports.getReceiveSize) && resolve("zqaVekLwReadFile", exports.readFile) &&
         resolve("zqaVekLwSetDebugMode", exports.setDebugMode) && resolve("zqaVekLwWriteFile", exports.writeFile);
}


// The sign extension a host tool applies to the 32-bit handle an open returns.
inline std::uintptr_t portArgument(std::int32_t handle) {
  return static_cast<std::uintptr_t>(static_cast<std::intptr_t>(handle));
}

}  // namespace lanewire::tools
