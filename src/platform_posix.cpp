// The platform over POSIX serial devices (termios): every system call the
// library makes on Linux. The port handle is the file descriptor.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "platform.h"
#include "pump_lock_file_posix.h"

namespace lanewire::platform {
namespace {

// Anything that is not a descriptor number becomes -1, which every call refuses.
int toFd(Handle port) { return port <= static_cast<Handle>(INT_MAX) ? static_cast<int>(port) : -1; }

// Windows serial handles are always binary: no line editing, echo, signals,
// CR/NL translation, output processing, bit stripping or software flow
// control (which Linux gives a fresh tty, and which takes the bytes 0x11 and
// 0x13 out of the stream). The character size, parity, stop bits, baud rate
// and hardware flow control stay as the port has them. CLOCAL, because a
// Windows port does not wait for or hang up on carrier.
void makeByteTransparent(int fd) {
  termios line;
  if (tcgetattr(fd, &line) != 0) return;
  line.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                         IXANY);
  line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  line.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  line.c_cflag |= CREAD | CLOCAL;
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &line);
}

// The named mutex: a robust, process-shared pthread mutex in a per-user file
// (pump_lock_file_posix.h), mapped by every process that loads the library.
// Taking it costs no system call unless it is contended; when its holder dies
// the next locker is told and takes it over, so nothing is left that blocks a
// later run. The file is never removed: an unlocked mutex in it blocks nothing.
using pump_lock::LockFileLayout;

struct NamedMutex {
  pthread_mutex_t* shared = nullptr;
  std::mutex local;  // when no file can be had, the threads of this process still exclude one another
};

LockFileLayout* mapMutexFile(int fd) {
  void* mapped = mmap(nullptr, sizeof(LockFileLayout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return mapped == MAP_FAILED ? nullptr : static_cast<LockFileLayout*>(mapped);
}

// Where a new mutex file goes: only where nothing is yet (another process may
// be publishing one at the same moment), or in the place of a file that holds
// no usable mutex (the directory is the user's own, so only the user's files
// can be there).
enum class Publish { WhereNothingIs, InPlaceOfWhatIsThere };

// The file appears under its name only once its mutex is initialised, so no
// process ever maps a half-made one.
bool publishMutexFile(const std::string& path, Publish where) {
  std::string temporary = path + ".XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  LockFileLayout* file = ftruncate(fd, sizeof(LockFileLayout)) == 0 ? mapMutexFile(fd) : nullptr;
  close(fd);
  bool published = false;
  if (file != nullptr) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&file->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    __atomic_store_n(&file->magic, pump_lock::kMagic, __ATOMIC_RELEASE);
    munmap(file, sizeof(LockFileLayout));
    published = where == Publish::InPlaceOfWhatIsThere ? rename(temporary.c_str(), path.c_str()) == 0
                                                       : link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST;
  }
  unlink(temporary.c_str());
  return published;
}

LockFileLayout* mapUsableMutexFile(int fd) {
  LockFileLayout* file = mapMutexFile(fd);
  if (file != nullptr && __atomic_load_n(&file->magic, __ATOMIC_ACQUIRE) != pump_lock::kMagic) {
    munmap(file, sizeof(LockFileLayout));
    return nullptr;
  }
  return file;
}

pthread_mutex_t* openSharedMutex(const std::string& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = pump_lock::openLockFile(path, O_RDWR);
    if (fd < 0) {
      // Nothing there: made. Something unusable there (a link, a FIFO, a
      // file cut short): replaced.
      if (!publishMutexFile(path, errno == ENOENT ? Publish::WhereNothingIs : Publish::InPlaceOfWhatIsThere)) {
        return nullptr;
      }
      continue;
    }
    LockFileLayout* file = mapUsableMutexFile(fd);
    close(fd);
    if (file != nullptr) return &file->mutex;
    if (!publishMutexFile(path, Publish::InPlaceOfWhatIsThere)) return nullptr;
  }
  return nullptr;
}

}  // namespace

Handle openPort(const char* name) {
  // O_NONBLOCK only while opening, so the open does not wait for carrier.
  int fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return kInvalidHandle;
  // TIOCEXCL lets privileged processes past; the advisory lock that serial
  // programs take on a line holds for every user. Only a lock held elsewhere
  // refuses the open: a line that cannot be locked at all is still used.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    close(fd);
    errno = EBUSY;
    return kInvalidHandle;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ioctl(fd, TIOCEXCL);
  makeByteTransparent(fd);
  return static_cast<Handle>(fd);
}

void enableDtrAndRts(Handle port) {
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(toFd(port), TIOCMBIS, &lines);
}

bool queuedBytes(Handle port, std::size_t& count) {
  int queued = 0;
  if (ioctl(toFd(port), FIONREAD, &queued) != 0 || queued < 0) return false;
  count = static_cast<std::size_t>(queued);
  return true;
}

bool countedBytesStayQueued() { return true; }

bool readsAhead() { return true; }

std::size_t readBytes(Handle port, std::uint8_t* destination, std::size_t count) {
  int fd = toFd(port);
  std::size_t delivered = 0;
  while (delivered < count) {
    ssize_t got = read(fd, destination + delivered, count - delivered);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    delivered += static_cast<std::size_t>(got);
    // Go on only for bytes already queued: a read never waits for the device.
    std::size_t queued = 0;
    if (delivered < count && (!queuedBytes(port, queued) || queued == 0)) break;
  }
  return delivered;
}

std::int32_t writeBytes(Handle port, const void* source, std::uint32_t length,
                        std::uint32_t* written) {
  int fd = toFd(port);
  const auto* bytes = static_cast<const std::uint8_t*>(source);
  std::uint32_t done = 0;
  std::int32_t result = 1;
  // One write even for 0 bytes, so a bad handle reports its failure.
  do {
    ssize_t put = write(fd, bytes + done, length - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      result = 0;
      break;
    }
    done += static_cast<std::uint32_t>(put);
  } while (done < length);
  if (written != nullptr) *written = done;
  return result;
}

std::int32_t closePort(Handle port) {
  int fd = toFd(port);
  // Exclusive use is the tty's, not the descriptor's, and outlives the close:
  // without this, every later open by an unprivileged user fails with EBUSY.
  ioctl(fd, TIOCNXCL);
  // Linux frees the descriptor even when close() is interrupted.
  return close(fd) == 0 || errno == EINTR ? 1 : 0;
}

Handle createNamedMutex(const char* name) {
  auto* mutex = new (std::nothrow) NamedMutex;
  if (mutex == nullptr) return kInvalidHandle;
  try {
    std::string path = pump_lock::lockFilePath(name);
    // No safe directory for the file: this process's threads are still excluded.
    if (!path.empty()) mutex->shared = openSharedMutex(path);
  } catch (...) {
    // Out of memory for the path: this process's threads are still excluded.
  }
  return reinterpret_cast<Handle>(mutex);
}

void lockMutex(Handle handle) {
  if (handle == kInvalidHandle) return;
  auto* mutex = reinterpret_cast<NamedMutex*>(handle);
  if (mutex->shared == nullptr) {
    mutex->local.lock();
    return;
  }
  // The holder died: what it guarded is the port's queue, which needs no repair.
  if (pthread_mutex_lock(mutex->shared) == EOWNERDEAD) pthread_mutex_consistent(mutex->shared);
}

void unlockMutex(Handle handle) {
  if (handle == kInvalidHandle) return;
  auto* mutex = reinterpret_cast<NamedMutex*>(handle);
  if (mutex->shared == nullptr) {
    mutex->local.unlock();
    return;
  }
  pthread_mutex_unlock(mutex->shared);  // refused (EPERM) when this thread does not hold it
}

// Returns as soon as bytes are queued. A poll that ends with nothing to read
// (a hang-up, an error, a closed descriptor, a readiness or a time-out that
// comes early with nothing queued, a failing queue query) could end every
// later wait at once too, so the rest of the interval is slept: what it
// reports is then real time, the waits never spin, and a dead line still
// takes the whole give-up to abandon.
// The query that confirms bytes came is handed to the pump with the wait:
// counted bytes stay queued until read, so it need not ask again.
Waited waitForMoreInput(Handle port, std::chrono::milliseconds interval) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now(), end = start + interval;
  std::size_t queued = 0;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    pollfd input{toFd(port), POLLIN, 0};
    int ready = poll(&input, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0 && queuedBytes(port, queued) && queued != 0) break;
    queued = 0;
    std::this_thread::sleep_until(end);
    break;
  }
  return {std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start), queued};
}

}  // namespace lanewire::platform
