// The library as a host tool loads it: by path, its six exports resolved by name.
#pragma once

#define LANEWIRE_NO_DLLIMPORT
#include <string>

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

// Loads the library at `path` and resolves every export; on failure returns
// false with the reason in `error`.
bool loadLinkExports(const std::string& path, LinkExports& exports, std::string& error);

// The sign extension a host tool applies to the 32-bit handle an open returns.
inline std::uintptr_t portArgument(std::int32_t handle) {
  return static_cast<std::uintptr_t>(static_cast<std::intptr_t>(handle));
}

}  // namespace lanewire::tools
