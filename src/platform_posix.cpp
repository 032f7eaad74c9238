// The platform over POSIX serial devices (termios): every system call the
// library makes on Linux. The port handle is the file descriptor.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include "platform.h"

namespace lanewire::platform {
namespace {

// Anything that is not a descriptor number becomes -1, which every call refuses.
int toFd(Handle port) { return port <= static_cast<Handle>(INT_MAX) ? static_cast<int>(port) : -1; }

// Windows serial handles are always binary: no line editing, echo, signals,
// CR/NL translation, output processing or bit stripping. The character size,
// parity, stop bits, baud rate and flow control stay as the port has them.
// CLOCAL, because a Windows port does not wait for or hang up on carrier.
void makeByteTransparent(int fd) {
  termios line;
  if (tcgetattr(fd, &line) != 0) return;
  line.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL);
  line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  line.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  line.c_cflag |= CREAD | CLOCAL;
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &line);
}

timespec now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

long millisecondsSince(const timespec& start) {
  timespec t = now();
  return (t.tv_sec - start.tv_sec) * 1000L + (t.tv_nsec - start.tv_nsec) / 1000000L;
}

void sleepMilliseconds(long ms) {
  timespec rest{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

// The named mutex: a std::mutex for the threads of this process, and flock()
// on a per-user file for other processes. The kernel drops a flock when its
// holder dies, and the file itself blocks nothing, so it is never removed.
struct NamedMutex {
  std::string path;
  std::mutex threads;
  int fd = -1;
  pid_t openedBy = 0;  // a forked child shares the parent's lock: it reopens

  void openLockFile() {
    fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    openedBy = getpid();
  }
};

std::string lockFilePath(const char* name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string directory = runtime != nullptr && *runtime == '/' ? runtime : "/tmp";
  return directory + "/" + name + "-" + std::to_string(getuid()) + ".lock";
}

}  // namespace

Handle openPort(const char* name) {
  // O_NONBLOCK only while opening, so the open does not wait for carrier.
  int fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return kInvalidHandle;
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
  // Linux frees the descriptor even when close() is interrupted.
  return close(toFd(port)) == 0 || errno == EINTR ? 1 : 0;
}

Handle createNamedMutex(const char* name) {
  auto* mutex = new (std::nothrow) NamedMutex;
  if (mutex == nullptr) return 0;
  try {
    mutex->path = lockFilePath(name);
  } catch (...) {
    delete mutex;
    return 0;
  }
  // Without the file the threads of this process still exclude one another.
  mutex->openLockFile();
  return reinterpret_cast<Handle>(mutex);
}

void lockMutex(Handle handle) {
  auto* mutex = reinterpret_cast<NamedMutex*>(handle);
  if (mutex == nullptr) return;
  mutex->threads.lock();
  if (mutex->openedBy != getpid()) {
    if (mutex->fd >= 0) close(mutex->fd);
    mutex->openLockFile();
  }
  while (mutex->fd >= 0 && flock(mutex->fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

void unlockMutex(Handle handle) {
  auto* mutex = reinterpret_cast<NamedMutex*>(handle);
  if (mutex == nullptr) return;
  if (mutex->fd >= 0) flock(mutex->fd, LOCK_UN);
  mutex->threads.unlock();
}

// Returns as soon as input arrives; otherwise after 100 ms, also when the
// device has hung up, so that polls that bring nothing keep their length.
void waitForMoreInput(Handle port) {
  constexpr long kWaitMs = 100;
  timespec start = now();
  for (long left = kWaitMs; left > 0; left = kWaitMs - millisecondsSince(start)) {
    pollfd input{toFd(port), POLLIN, 0};
    int ready = poll(&input, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return;
    if (ready > 0 && (input.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) return;
    sleepMilliseconds(left);
    return;
  }
}

}  // namespace lanewire::platform
