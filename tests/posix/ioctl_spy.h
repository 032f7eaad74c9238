// Watches the ioctl() calls that liblanewire.so makes: the test executable
// defines ioctl itself and exports it, so the library's calls land here
// before they go on to the C library (or, for a queue query that
// system_faults.h plans to fail, do not).
#pragma once

#include <chrono>
#include <vector>

namespace lanewire::posix {

struct IoctlCall {
  int fd;
  unsigned long request;
  int argument;  // the int the third argument points to (TIOCMBIS, FIONREAD), else 0
  std::chrono::steady_clock::time_point at;  // when the call returned
};

// Records every call while it lives.
class IoctlSpy {
 public:
  IoctlSpy();
  ~IoctlSpy();
  IoctlSpy(const IoctlSpy&) = delete;
  IoctlSpy& operator=(const IoctlSpy&) = delete;

  std::vector<IoctlCall> calls() const;
  // The calls of `request` on `fd`.
  std::vector<IoctlCall> callsOn(int fd, unsigned long request) const;
};

}  // namespace lanewire::posix
