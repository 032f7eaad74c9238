// The library's capture file over POSIX calls. The file is the only thing the
// capture build writes, and a host tool may run with rights its user lacks,
// so the path is taken only where the environment can be trusted, and only a
// regular file is ever written: never through a link, never a FIFO (whose
// open would wait for a reader and whose writes could raise SIGPIPE), never a
// device.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>  // secure_getenv

#include "capture_output.h"

namespace lanewire::capture_output {

// Nothing in a setuid or setgid process (or one the kernel marks as secure
// for another reason): its environment is the invoking user's to choose.
std::string readSetting(const char* variable) {
  const char* value = ::secure_getenv(variable);
  return value != nullptr ? value : "";
}

// Created for its owner alone, as it holds all of the device's traffic. An
// existing path that is not a regular file is not even opened (opening some
// devices changes them); the check after opening covers a path swapped in
// between. O_NONBLOCK makes a FIFO's open fail at once instead of waiting.
File openForAppend(const char* path) {
  struct stat seen;
  if (::lstat(path, &seen) == 0 && !S_ISREG(seen.st_mode)) return kNoFile;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return kNoFile;
  struct stat opened;
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return kNoFile;
  }
  return static_cast<File>(fd);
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
