// The libserialport receiver, a program of its own because it needs a shim:
// libserialport refuses a pty, since it looks the port up in sysfs and reads
// its modem lines, neither of which a pty has. This program answers those two
// questions (and the sysfs entry's existence); the queue queries, waits and reads go to the system unchanged.
//
// Usage: libserialport_receiver PORT EXPECTED0 EXPECTED1
// Prints "ready" once the port is open, then "CPU_SECONDS CRC0 CRC1".
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "receivers.h"

namespace {

constexpr char kPtyEntry[] = "/sys/class/tty/pts/";
bool isPtyEntry(const char* path) { return std::strncmp(path, kPtyEntry, sizeof kPtyEntry - 1) == 0; }

// The sysfs entry a pty would have if it had one: a link to a virtual tty.
bool answerForPty(const char* path, char* target, size_t size, ssize_t& length) {
  constexpr char kVirtual[] = "../../devices/virtual/tty/pty";
  if (!isPtyEntry(path) || size < sizeof kVirtual) return false;
  std::memcpy(target, kVirtual, sizeof kVirtual - 1);
  length = static_cast<ssize_t>(sizeof kVirtual - 1);
  return true;
}

}  // namespace

extern "C" ssize_t readlink(const char* path, char* target, size_t size) noexcept {
  static auto next = reinterpret_cast<ssize_t (*)(const char*, char*, size_t)>(dlsym(RTLD_NEXT, "readlink"));
  ssize_t length = 0;
  return answerForPty(path, target, size, length) ? length : next(path, target, size);
}

// The fortified form, which the library is built to call.
extern "C" ssize_t __readlink_chk(const char* path, char* target, size_t size, size_t) noexcept {
  return readlink(path, target, size);
}

// The library checks that the entry exists before reading the link.
extern "C" int __lxstat(int version, const char* path, struct stat* status) noexcept {
  static auto next = reinterpret_cast<int (*)(int, const char*, struct stat*)>(dlsym(RTLD_NEXT, "__lxstat"));
  if (!isPtyEntry(path)) return next(version, path, status);
  std::memset(status, 0, sizeof *status);
  status->st_mode = S_IFLNK | 0777;
  return 0;
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  static auto next = reinterpret_cast<int (*)(int, unsigned long, ...)>(dlsym(RTLD_NEXT, "ioctl"));
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  int result = next(fd, request, argument);
  bool modemLines = request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
  if (result != 0 && errno == ENOTTY && modemLines) {
    if (request == TIOCMGET) *static_cast<int*>(argument) = 0;
    return 0;
  }
  return result;
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  ReceiveTarget target{argv[1], {std::strtoull(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10)}};
  try {
    static double start = 0;
    ReceiveResult result = receiveWithLibserialport(target, [] {
      start = cpuSeconds();
      std::printf("ready\n");
      std::fflush(stdout);
    });
    std::printf("%.6f %u %u\n", cpuSeconds() - start, result.crc[0], result.crc[1]);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "libserialport: %s\n", e.what());
    return 1;
  }
}
