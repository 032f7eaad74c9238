// POSIX: O_NOFOLLOW and O_NONBLOCK on every open, then the type and owner of
// what was opened, checked on the descriptor itself.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "system_reason.h"

namespace lanewire::tools {
namespace {

constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

OpenedOutput refused(std::string& reason, std::string why) {
  reason = std::move(why);
  return {};
}

std::string openFailure(int code) {
  // O_NOFOLLOW's refusal of a link at the path.
  if (code == ELOOP) return "it is a symbolic link, which is not followed";
  return errnoReason(code);
}

// A FIFO of the user's own with no reader yet: opened once its reader comes,
// within the rules' wait. Anything else at the path is refused at once.
int openOnceRead(const std::string& path, const OutputRules& rules, std::string& reason) {
  struct stat status{};
  if (lstat(path.c_str(), &status) != 0 || !S_ISFIFO(status.st_mode)) {
    reason = errnoReason(ENXIO);
    return -1;
  }
  if (!rules.fifo) {
    reason = "it is a FIFO, not a regular file";
    return -1;
  }
  if (status.st_uid != geteuid()) {
    reason = "it is a FIFO of another user's";
    return -1;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(rules.readerWaitMs);
  while (Clock::now() < end && !(rules.stopped && rules.stopped())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int fd = open(path.c_str(), kFlags);
    if (fd >= 0 || errno != ENXIO) {
      if (fd < 0) reason = openFailure(errno);
      return fd;
    }
  }
  reason = "no program opened the FIFO to read it";
  return -1;
}

}  // namespace

OpenedOutput openOutput(const std::string& path, const OutputRules& rules, std::string& reason) {
  bool made = false;
  int fd = -1;
  // Made anew when nothing is there; else opened as it is. Something removed
  // in between is made again.
  for (int attempt = 0; fd < 0 && attempt < 3; ++attempt) {
    fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      made = true;
      break;
    }
    if (errno != EEXIST) return refused(reason, openFailure(errno));
    fd = open(path.c_str(), kFlags);
    if (fd >= 0) break;
    if (errno == ENXIO) {
      fd = openOnceRead(path, rules, reason);
      if (fd < 0) return {};
      break;
    }
    if (errno != ENOENT) return refused(reason, openFailure(errno));
  }
  if (fd < 0) return refused(reason, errnoReason(ENOENT));

  struct stat status{};
  std::string wrong;
  if (fstat(fd, &status) != 0) {
    wrong = errnoReason(errno);
  } else if (S_ISREG(status.st_mode)) {
    // Another name of the file may be anywhere, a file of the user's that emptying would destroy.
    if (status.st_nlink > 1) wrong = "the file has other names (hard links)";
  } else if (S_ISFIFO(status.st_mode)) {
    if (!rules.fifo) wrong = "it is a FIFO, not a regular file";
    else if (status.st_uid != geteuid()) wrong = "it is a FIFO of another user's";
  } else if (!S_ISCHR(status.st_mode)) {
    wrong = "it is not a regular file";
  }
  // Writes block again from here, as a file's writes do.
  if (wrong.empty() && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) wrong = errnoReason(errno);
  std::FILE* file = wrong.empty() ? fdopen(fd, rules.binary ? "ab" : "a") : nullptr;
  if (file == nullptr) {
    if (wrong.empty()) wrong = errnoReason(errno);
    close(fd);
    if (made) unlink(path.c_str());
    return refused(reason, wrong);
  }
  return {file, made, S_ISREG(status.st_mode)};
}

bool emptyOutput(std::FILE* file, std::string& reason) {
  if (std::fflush(file) == 0 && ftruncate(fileno(file), 0) == 0) return true;
  reason = errnoReason(errno);
  return false;
}

}  // namespace lanewire::tools
