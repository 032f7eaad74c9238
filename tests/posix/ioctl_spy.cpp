/*
 * Stands in front of the C library's ioctl(): a call is passed on, unless it is a queue query
 * planned to fail, and is recorded while an IoctlSpy has watching switched on. The record is one
 * list shared by the process and guarded by callsLock; a new spy empties it, and calls() hands out
 * a copy.
 */
#include "ioctl_spy.h"

#include <dlfcn.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <mutex>

#include "system_faults.h"

namespace lanewire::posix {
namespace {

std::atomic<bool> watching{false};
std::mutex callsLock;
std::vector<IoctlCall> recorded;

using IoctlFunction = int (*)(int, unsigned long, ...);

IoctlFunction realIoctl() {
  // RTLD_NEXT finds the definition after this one; calling ioctl by name would come straight back
  // here.
  static IoctlFunction next = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
  return next;
}

}  // namespace

IoctlSpy::IoctlSpy() {
  std::lock_guard<std::mutex> lock(callsLock);
  recorded.clear();
  watching = true;
}

IoctlSpy::~IoctlSpy() { watching = false; }

std::vector<IoctlCall> IoctlSpy::calls() const {
  std::lock_guard<std::mutex> lock(callsLock);
  return recorded;
}

std::vector<IoctlCall> IoctlSpy::callsOn(int fd, unsigned long request) const {
  std::vector<IoctlCall> matching;
  for (const IoctlCall& call : calls()) {
    if (call.fd == fd && call.request == request) matching.push_back(call);
  }
  return matching;
}

}  // namespace lanewire::posix

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  using namespace lanewire::posix;
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  // The queue query (FIONREAD, also known as TIOCINQ) may be planned to fail.
  int spoiledWith = 0;
  int result = request == FIONREAD && spoilQueueQuery(fd, spoiledWith) ? -1 : realIoctl()(fd, request, argument);
  // Saved at once, because the recording below may change errno before the caller sees it.
  int error = spoiledWith != 0 ? spoiledWith : errno;
  if (watching) {
    bool pointsToInt = request == TIOCMBIS || request == FIONREAD;
    // Read after the call, so for a FIONREAD that succeeded this is the count the system filled
    // in.
    int value = pointsToInt && argument != nullptr ? *static_cast<int*>(argument) : 0;
    std::lock_guard<std::mutex> lock(callsLock);
    recorded.push_back(IoctlCall{fd, request, value, std::chrono::steady_clock::now()});
  }
  errno = error;
  return result;
}
