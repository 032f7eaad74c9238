#include "link_exports.h"

#include "os.h"

namespace lanewire::tools {
namespace {

template <class Function>
bool resolve(os::Handle library, const char* name, Function& function, std::string& error) {
  function = reinterpret_cast<Function>(os::findExport(library, name));
  if (function == nullptr) error = std::string("it has no export ") + name;
  return function != nullptr;
}

}  // namespace

bool loadLinkExports(const std::string& path, LinkExports& exports, std::string& error) {
  os::Handle library = os::loadLibrary(path);
  if (library == os::kNoHandle) {
    error = os::lastErrorText();
    return false;
  }
  return resolve(library, "zqaVekLwCloseHandle", exports.closeHandle, error) &&
         resolve(library, "zqaVekLwCreateFile", exports.createFile, error) &&
         resolve(library, "zqaVekLwGetReceiveSize", exports.getReceiveSize, error) &&
         resolve(library, "zqaVekLwReadFile", exports.readFile, error) &&
         resolve(library, "zqaVekLwSetDebugMode", exports.setDebugMode, error) &&
         resolve(library, "zqaVekLwWriteFile", exports.writeFile, error);
}

}  // namespace lanewire::tools
