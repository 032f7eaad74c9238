// The file that holds the library's named mutex on POSIX: its layout, where
// it lives, and how it is opened and read. The library makes and maps it;
// the monitor reads who holds the mutex from it without taking it. Both go
// through these functions, so another user can neither slip a file of theirs
// in its place nor block or crash a reader with one.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <optional>
#include <string>

namespace lanewire::pump_lock {

// A 64-bit magic word, stored last once the mutex is initialised, then a
// robust process-shared pthread mutex, whose first word (the kernel's
// robust-futex lock word) holds its owner's thread id.
struct LockFileLayout {
  std::uint64_t magic;
  pthread_mutex_t mutex;
};
inline constexpr std::uint64_t kMagic = 0x4c414e4557495245u + sizeof(LockFileLayout);

// The directory for the effective user's lock files (in a setuid or setgid
// process the environment below is not read): $XDG_RUNTIME_DIR when it is an
// absolute path to a directory of the user's own that neither group nor
// others may write; else /tmp/lanewire-<uid>, made 0700 when missing and used
// only when it is then a directory (not a link) of the user's own that no one
// else may enter; else, when another user has taken that name first,
// <cache>/lanewire-<host name>, by the same rule, where <cache> is
// $XDG_CACHE_HOME or ~/.cache (made 0700 when missing) and passes the rule of
// $XDG_RUNTIME_DIR. Empty when none is safe.
std::string lockDirectory();

// <lockDirectory()>/<name>-<uid>.lock; empty when there is no safe directory.
std::string lockFilePath(const char* name);

// Opens the lock file at `path` with `access` (O_RDONLY or O_RDWR), never
// following a link or waiting (a FIFO there opens at once and is refused).
// Returns the descriptor (close-on-exec) when it is a regular file of this
// user's own the size of the layout; else -1 with errno set (ENOENT when
// nothing is there).
int openLockFile(const std::string& path, int access);

// The thread id that holds the mutex (0: free), read with pread from a
// descriptor openLockFile gave, so a file cut short later fails the read
// instead of faulting. Nothing when the read fails or the magic is not there.
std::optional<std::uint32_t> lockHolder(int fd);

}  // namespace lanewire::pump_lock
