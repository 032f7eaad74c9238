// The tools' operating system seam over POSIX: dlopen for the library,
// termios for the device's end of a line. A port handle is its descriptor.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "library_location.h"
#include "os.h"

namespace lanewire::os {
namespace {

std::atomic<bool> interruptSeen{false};
constexpr int kInterruptedExitStatus = 130;

// dlopen reports through dlerror, not errno: its reason waits here for lastErrorText.
thread_local std::string libraryError;

int asFd(Handle port) { return port <= static_cast<Handle>(INT_MAX) ? static_cast<int>(port) : -1; }

void onInterrupt(int) {
  // The second signal ends the program even while the library holds the thread in a pump.
  if (interruptSeen.exchange(true)) _exit(kInterruptedExitStatus);
}

// A binary line, as a Windows port always is: no line editing, echo, signals,
// translation or software flow control (which would take bytes 0x11 and 0x13
// out of the stream, or put them in); reads return what has arrived.
bool makeRaw(int fd) {
  termios line;
  if (tcgetattr(fd, &line) != 0) return false;
  cfmakeraw(&line);
  line.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY);
  line.c_cflag |= CREAD | CLOCAL;
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &line) == 0;
}

// Handle 0 means none, so a port never gets descriptor 0 (free when standard input is closed).
int awayFromZero(int fd) {
  if (fd != 0) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

}  // namespace

std::string lastErrorText() {
  int code = errno;
  if (!libraryError.empty()) {
    std::string reason = std::move(libraryError);
    libraryError.clear();
    return reason;
  }
  return std::string(std::strerror(code)) + " (errno " + std::to_string(code) + ")";
}

std::string defaultLibraryPath() {
  char path[PATH_MAX] = {};
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string directory(path, length > 0 ? static_cast<std::size_t>(length) : 0);
  std::size_t slash = directory.find_last_of('/');
  directory = slash == std::string::npos ? std::string() : directory.substr(0, slash + 1);
  // The soname: what a host tool finds where the library's runtime is installed.
  return tools::locateLibrary(directory, "liblanewire.so.1");
}

Handle loadLibrary(const std::string& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  libraryError.clear();
  if (library != nullptr) return reinterpret_cast<Handle>(library);
  const char* reason = dlerror();
  libraryError = reason != nullptr ? reason : "unknown error";
  // dlerror names the file first; the caller names it already.
  if (libraryError.rfind(path + ": ", 0) == 0) libraryError.erase(0, path.size() + 2);
  return 0;
}

void* findExport(Handle library, const char* name) { return dlsym(reinterpret_cast<void*>(library), name); }

Handle openPort(const std::string& name) {
  // O_NONBLOCK only while opening, so the open does not wait for carrier.
  int fd = awayFromZero(open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (fd < 0) return 0;
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || ioctl(fd, TIOCEXCL) != 0 || !makeRaw(fd)) {
    int reason = errno;
    close(fd);
    errno = reason;
    return 0;
  }
  return static_cast<Handle>(fd);
}

bool setLine(Handle port, std::uint32_t baud) {
  termios line;
  if (tcgetattr(asFd(port), &line) != 0) return false;
  // glibc takes the rate as a number as well as a B constant; others are refused with EINVAL.
  if (cfsetspeed(&line, static_cast<speed_t>(baud)) != 0) return false;
  line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
  line.c_cflag |= CS8;
  return tcsetattr(asFd(port), TCSANOW, &line) == 0;
}

long queuedInput(Handle port) {
  int queued = 0;
  if (ioctl(asFd(port), FIONREAD, &queued) != 0) return -1;
  return queued;
}

std::size_t readPort(Handle port, std::uint8_t* destination, std::size_t count) {
  std::size_t delivered = 0;
  while (delivered < count) {
    ssize_t got = read(asFd(port), destination + delivered, count - delivered);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    delivered += static_cast<std::size_t>(got);
    // Go on only for bytes already queued: the line's reads block for the first byte.
    if (delivered < count && queuedInput(port) <= 0) break;
  }
  return delivered;
}

bool writePort(Handle port, const std::uint8_t* source, std::size_t count) {
  while (count > 0) {
    ssize_t put = write(asFd(port), source, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    source += put;
    count -= static_cast<std::size_t>(put);
  }
  return true;
}

void closePort(Handle port) { close(asFd(port)); }

std::uint64_t nowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// A signal cuts the sleep short; every caller checks interrupted() and the time after it.
void sleepMs(std::uint32_t milliseconds) {
  timespec pause{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
}

// SA_RESTART, so the first signal leaves the library's and the tools' reads and writes running.
void watchInterrupts() {
  struct sigaction action{};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool interrupted() { return interruptSeen.load(); }

bool readStandardInput(std::vector<std::uint8_t>& bytes) {
  std::uint8_t chunk[4096];
  while (std::size_t got = std::fread(chunk, 1, sizeof chunk, stdin)) bytes.insert(bytes.end(), chunk, chunk + got);
  return std::ferror(stdin) == 0;
}

}  // namespace lanewire::os
