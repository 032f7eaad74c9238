#include "test_bench.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace lanewire::posix {
namespace {

std::string libraryPath() {
  const char* path = std::getenv("LANEWIRE_SO");
  return path != nullptr && *path != 0 ? path : LANEWIRE_SO_BUILT;
}

bool waitFor(int timeoutMs, auto condition) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

Library& library() {
  static Library* loaded = [] {
    auto lib = new Library;
    lib->module = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib->module == nullptr) throw std::runtime_error(std::string("cannot load: ") + dlerror());
    lib->resolveAll([lib](const char* name) { return dlsym(lib->module, name); });
    return lib;
  }();
  return *loaded;
}

std::string pumpLockPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string directory = runtime != nullptr && *runtime == '/' ? runtime : "/tmp";
  return directory + "/VEK_DEVICE_LANEWIRE-" + std::to_string(getuid()) + ".lock";
}

PtyPair::PtyPair() {
  char name[256] = {};
  if (openpty(&device_, &keeper_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  hostName_ = name;
  fcntl(device_, F_SETFD, FD_CLOEXEC);
  fcntl(keeper_, F_SETFD, FD_CLOEXEC);
  // The terminal defaults, less software flow control, which would take the
  // bytes 0x11 and 0x13 out of a binary stream.
  termios line = hostLine();
  line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
  setHostLine(line);
}

PtyPair::~PtyPair() {
  close(keeper_);
  close(device_);
}

termios PtyPair::hostLine() const {
  termios line{};
  if (tcgetattr(keeper_, &line) != 0) throw std::runtime_error("tcgetattr failed");
  return line;
}

void PtyPair::setHostLine(const termios& line) {
  if (tcsetattr(keeper_, TCSANOW, &line) != 0) throw std::runtime_error("tcsetattr failed");
}

int PtyPair::queuedAtHost() const {
  int queued = -1;
  ioctl(keeper_, FIONREAD, &queued);
  return queued;
}

void PtyPair::send(const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = write(device_, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw std::runtime_error("device write failed");
    done += static_cast<std::size_t>(put);
  }
}

Bytes PtyPair::receive(std::size_t count, int timeoutMs) {
  Bytes bytes;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (bytes.size() < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd input{device_, POLLIN, 0};
    if (left <= 0 || poll(&input, 1, static_cast<int>(left)) <= 0) break;
    std::uint8_t chunk[4096];
    ssize_t got = read(device_, chunk, std::min(sizeof chunk, count - bytes.size()));
    if (got <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return bytes;
}

Bytes PtyPair::receiveAnything(int quietMs) {
  Bytes bytes;
  for (;;) {
    pollfd input{device_, POLLIN, 0};
    if (poll(&input, 1, quietMs) <= 0) return bytes;
    std::uint8_t chunk[4096];
    ssize_t got = read(device_, chunk, sizeof chunk);
    if (got <= 0) return bytes;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
}

bool awaitHostQueueAtMost(const PtyPair& pty, int count, int timeoutMs) {
  return waitFor(timeoutMs, [&] { return pty.queuedAtHost() <= count; });
}

bool awaitHostQueueAtLeast(const PtyPair& pty, int count, int timeoutMs) {
  return waitFor(timeoutMs, [&] { return pty.queuedAtHost() >= count; });
}

std::uint32_t pumpUntil(std::int32_t channel, uintptr_t port, std::uint32_t size, int timeoutMs) {
  std::uint32_t buffered = 0;
  waitFor(timeoutMs, [&] { return (buffered = library().getReceiveSize(channel, port)) >= size; });
  return buffered;
}

}  // namespace lanewire::posix
