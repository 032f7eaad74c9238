#include "pump_lock_file_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace lanewire::pump_lock {
namespace {

// The low 30 bits of a robust futex's lock word are its owner's thread id.
constexpr std::uint32_t kFutexOwnerMask = 0x3fffffff;

// The files are made as, and must belong to, the effective user: in a setuid
// or setgid host that is not the user who started it, whose directories it
// must leave alone, and whose environment it does not read (secure_getenv).
uid_t owner() { return geteuid(); }

// A directory only this user can change: theirs, and nobody else may write in it.
bool isPrivateDirectory(const struct stat& status) {
  return S_ISDIR(status.st_mode) && status.st_uid == owner() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool usableRuntimeDirectory(const char* runtime) {
  struct stat status{};
  return runtime != nullptr && runtime[0] == '/' && stat(runtime, &status) == 0 && isPrivateDirectory(status);
}

// `directory`, made 0700 when missing, when it then is a directory (not a
// link: lstat) of the user's own that no one else may enter.
std::string madePrivate(const std::string& directory) {
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat status{};
  if (lstat(directory.c_str(), &status) != 0 || !isPrivateDirectory(status) || (status.st_mode & 077) != 0) return {};
  return directory;
}

// Sticky /tmp lets nobody else rename or remove a directory of ours there,
// so once checked it stays ours.
std::string privateTemporaryDirectory() { return madePrivate("/tmp/lanewire-" + std::to_string(owner())); }

// $XDG_CACHE_HOME, else ~/.cache, when the runtime directory's rule admits it,
// holds a directory per host: a home shared between machines must not give
// two hosts one mutex file, whose lock word neither host's kernel could wake.
std::string privateCacheDirectory() {
  std::string cache;
  if (const char* configured = ::secure_getenv("XDG_CACHE_HOME"); configured != nullptr && configured[0] == '/') {
    cache = configured;
  } else if (const char* home = ::secure_getenv("HOME"); home != nullptr && home[0] == '/') {
    cache = std::string(home) + "/.cache";
    mkdir(cache.c_str(), 0700);
  } else {
    return {};
  }
  if (!usableRuntimeDirectory(cache.c_str())) return {};
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == 0 || std::strchr(host, '/') != nullptr) return {};
  return madePrivate(cache + "/lanewire-" + host);
}

}  // namespace

std::string lockDirectory() {
  const char* runtime = ::secure_getenv("XDG_RUNTIME_DIR");
  if (usableRuntimeDirectory(runtime)) return runtime;
  std::string temporary = privateTemporaryDirectory();
  if (!temporary.empty()) return temporary;
  return privateCacheDirectory();
}

std::string lockFilePath(const char* name) {
  std::string directory = lockDirectory();
  if (directory.empty()) return {};
  return directory + "/" + name + "-" + std::to_string(owner()) + ".lock";
}

int openLockFile(const std::string& path, int access) {
  int fd = open(path.c_str(), access | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat status{};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != owner() ||
      status.st_size != static_cast<off_t>(sizeof(LockFileLayout))) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

std::optional<std::uint32_t> lockHolder(int fd) {
  unsigned char bytes[sizeof(LockFileLayout)];
  ssize_t got = pread(fd, bytes, sizeof bytes, 0);
  if (got != static_cast<ssize_t>(sizeof bytes)) return std::nullopt;
  std::uint64_t magic = 0;
  std::memcpy(&magic, bytes + offsetof(LockFileLayout, magic), sizeof magic);
  if (magic != kMagic) return std::nullopt;
  std::uint32_t lockWord = 0;
  std::memcpy(&lockWord, bytes + offsetof(LockFileLayout, mutex), sizeof lockWord);
  return lockWord & kFutexOwnerMask;
}

}  // namespace lanewire::pump_lock
