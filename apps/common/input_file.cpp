#include "input_file.h"

#include <fstream>
#include <iterator>

#include "arguments.h"
#include "os.h"

namespace lanewire::tools {

Bytes readInputFile(const std::string& path) {
  Bytes bytes;
  if (path == "-") {
    if (!os::readStandardInput(bytes)) throw UsageError("cannot read standard input");
    return bytes;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) throw UsageError("cannot read " + path);
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return bytes;
}

}  // namespace lanewire::tools
