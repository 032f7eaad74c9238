// Windows: ordinary users make no links, and Wireshark's capture pipe is a
// named pipe that passes for a new file, so an output is opened as it is;
// only the emptying goes through the open file, never by its path.
#include "output_file.h"

#include <io.h>

#include <cerrno>
#include <filesystem>

#include "system_reason.h"

namespace lanewire::tools {

OpenedOutput openOutput(const std::string& path, const OutputRules& rules, std::string& reason) {
  std::error_code failed;
  std::filesystem::file_status status = std::filesystem::status(path, failed);
  bool existed = std::filesystem::exists(status);
  bool regular = !existed || std::filesystem::is_regular_file(status);
  std::FILE* file = std::fopen(path.c_str(), regular ? (rules.binary ? "ab" : "a") : (rules.binary ? "wb" : "w"));
  if (file == nullptr) reason = errnoReason(errno);
  return {file, file != nullptr && !existed, regular};
}

bool emptyOutput(std::FILE* file, std::string& reason) {
  // An empty one has nothing to lose (and under Wine a FIFO passes for one).
  if (std::fflush(file) != 0) {
    reason = errnoReason(errno);
    return false;
  }
  long long size = _filelengthi64(_fileno(file));
  if (size <= 0) return true;
  int code = _chsize_s(_fileno(file), 0);
  if (code == 0) return true;
  reason = errnoReason(code);
  return false;
}

}  // namespace lanewire::tools
