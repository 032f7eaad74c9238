#include "input_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "arguments.h"
#include "system_reason.h"

namespace lanewire::tools {

// Plain stdio, not a stream: a directory opens as a stream on Linux and then
// throws from the read instead of saying why it cannot be read.
Bytes readInputFile(const std::string& path, const StandardInputReader& readStandardInput) {
  Bytes bytes;
  if (path == "-") {
    if (!readStandardInput(bytes)) throw UsageError("cannot read standard input: " + errnoReason(errno));
    return bytes;
  }
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) throw UsageError("cannot read " + path + ": " + errnoReason(errno));
  std::uint8_t chunk[65536];
  while (std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get())) bytes.insert(bytes.end(), chunk, chunk + got);
  if (std::ferror(file.get())) throw UsageError("cannot read " + path + ": " + errnoReason(errno));
  return bytes;
}

}  // namespace lanewire::tools
