// The library's capture file over POSIX calls.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "capture_output.h"

namespace lanewire::capture_output {

std::string readSetting(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr ? value : "";
}

File openForAppend(const char* path) {
  // O_APPEND moves each write to the file's current end, so data another process has appended
  // meanwhile is not overwritten; the umask may narrow 0644.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return fd < 0 ? kNoFile : static_cast<File>(fd);
}

bool writeAll(File file, const std::uint8_t* bytes, std::size_t count) {
  int fd = static_cast<int>(file);
  while (count != 0) {
    ssize_t done = ::write(fd, bytes, count < SSIZE_MAX ? count : SSIZE_MAX);
    if (done < 0 && errno == EINTR) continue;
    // A zero result counts as failure because retrying it could loop forever; bytes written by
    // earlier rounds stay in the file.
    if (done <= 0) return false;
    bytes += done;
    count -= static_cast<std::size_t>(done);
  }
  return true;
}

// Without the leading :: the call would find this function itself, since int converts to File, and
// recurse without end.
void close(File file) { ::close(static_cast<int>(file)); }

std::uint64_t unixMicroseconds() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

std::uint32_t processId() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace lanewire::capture_output
