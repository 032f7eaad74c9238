/*
 * Loads the library and fills the table of its exports, giving the system's reason when loading
 * fails and the export's name when one is missing.
 */
#include "link_exports.h"

#include "os.h"

namespace lanewire::tools {

bool loadLinkExports(const std::string& path, LinkExports& exports, std::string& error) {
  os::Handle library = os::loadLibrary(path);
  if (library == os::kNoHandle) {
    error = os::lastErrorText();
    return false;
  }
  std::string missing;
  // Resolving stops at the first missing name, leaving `exports` partly filled.
  if (resolveLinkExports([library](const char* name) { return os::findExport(library, name); }, exports, missing)) {
    return true;
  }
  error = "it has no export " + missing;
  return false;
}

}  // namespace lanewire::tools
