/*
 * Drives both sides of a link for the tests: it loads the library, plays the device on a pty's
 * master end, and bounds calls that might not return. PtyPair keeps its own descriptor on the
 * slave end, and the await functions poll its queue count to learn when bytes have arrived or been
 * taken. A pump that may hang runs in a ChildPump, which forks and talks to the test over two
 * pipes: construct, start(), then await() or kill(). Watchdog ends the whole process when a test
 * overruns.
 */
#include "test_bench.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "pump_lock_file_posix.h"

namespace lanewire::posix {
namespace {

std::string libraryPath() {
  const char* path = std::getenv("LANEWIRE_SO");
  return path != nullptr && *path != 0 ? path : LANEWIRE_SO_BUILT;
}

// The condition is tested before the deadline, so one that already holds succeeds even with no
// time left. A condition that blocks can overrun the deadline.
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

std::string pumpLockPath() { return pump_lock::lockFilePath("VEK_DEVICE_LANEWIRE"); }

PtyPair::PtyPair() {
  char name[256] = {};
  if (openpty(&device_, &keeper_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  hostName_ = name;
  // Close-on-exec does nothing for a plain fork, which is why ChildPump closes the device end
  // itself.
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
  if (device_ != -1) close(device_);
}

void PtyPair::hangUp() {
  close(device_);
  device_ = -1;
}

termios PtyPair::hostLine() const {
  termios line{};
  if (tcgetattr(keeper_, &line) != 0) throw std::runtime_error("tcgetattr failed");
  return line;
}

void PtyPair::setHostLine(const termios& line) {
  if (tcsetattr(keeper_, TCSANOW, &line) != 0) throw std::runtime_error("tcsetattr failed");
}

bool PtyPair::hostExclusive() const {
  int exclusive = 0;
  if (ioctl(keeper_, TIOCGEXCL, &exclusive) != 0) throw std::runtime_error("TIOCGEXCL failed");
  return exclusive != 0;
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

// One deadline covers the whole read: with 2000 ms, a chunk that comes after 500 ms leaves 1500 ms
// for the rest.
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

// The quiet time starts over after each chunk, so a line that keeps delivering keeps this reading
// for longer than `quietMs` in all.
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

struct Watchdog::State {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  std::thread thread;
};

Watchdog::Watchdog(std::chrono::seconds bound) : state_(new State) {
  const char* test = ::testing::UnitTest::GetInstance()->current_test_info() != nullptr
                         ? ::testing::UnitTest::GetInstance()->current_test_info()->name()
                         : "?";
  state_->thread = std::thread([state = state_, bound, test] {
    std::unique_lock<std::mutex> hold(state->lock);
    // The predicate is checked before sleeping and after each wake-up, so an end signalled early
    // is not missed and a spurious wake-up does not count.
    if (state->ended.wait_for(hold, bound, [state] { return state->done; })) return;
    std::fprintf(stderr, "%s ran past its bound of %lld s (a pump that never returns?)\n", test,
                 static_cast<long long>(bound.count()));
    std::fflush(stderr);
    // _exit() runs no destructors or exit handlers, which could block on the stuck pump, and
    // flushes no streams; hence the flush above.
    _exit(3);
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->done = true;
  }
  state_->ended.notify_one();
  // The thread uses the mutex and flag in the state, so it has to finish before the state is
  // deleted.
  state_->thread.join();
  delete state_;
}

namespace {

bool readAll(int fd, void* bytes, std::size_t count, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto* at = static_cast<std::uint8_t*>(bytes);
  while (count != 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd input{fd, POLLIN, 0};
    if (left <= 0 || poll(&input, 1, static_cast<int>(left)) <= 0) return false;
    ssize_t got = read(fd, at, count);
    if (got <= 0) return false;
    at += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

ChildPump::ChildPump(PtyPair& pty, std::int32_t channel) {
  int go[2], report[2];
  if (pipe(go) != 0 || pipe(report) != 0) throw std::runtime_error("pipe failed");
  Library& lib = library();
  pid_ = fork();
  if (pid_ == 0) {
    // The hang-up comes only when the last copy of the master is closed, so the child must not
    // keep the one it inherited.
    close(pty.deviceFd());
    close(go[1]);
    close(report[0]);
    std::int32_t host = lib.createFile(0, pty.hostName().c_str());
    char signal = host == -1 ? 'n' : 'y';
    if (write(report[1], &signal, 1) != 1 || host == -1 || read(go[0], &signal, 1) != 1) _exit(1);
    auto begin = Clock::now();
    Result result{lib.getReceiveSize(channel, portArgument(host)), 0};
    result.elapsedMs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count());
    // The result crosses as raw bytes, since both ends are the same program. _exit() keeps the
    // child from running the destructors and exit handlers it copied from the test.
    _exit(write(report[1], &result, sizeof result) == sizeof result ? 0 : 1);
  }
  close(go[0]);
  // With the parent's copy of the write end closed, a child that dies shows up as end of file, and
  // readAll() fails at once instead of waiting out its time.
  close(report[1]);
  go_ = go[1];
  report_ = report[0];
  if (pid_ < 0) throw std::runtime_error("fork failed");
  char signal = 0;
  opened_ = readAll(report_, &signal, 1, 2000) && signal == 'y';
}

ChildPump::~ChildPump() {
  kill();
  close(go_);
  close(report_);
}

void ChildPump::start() {
  char signal = 'g';
  if (write(go_, &signal, 1) != 1) throw std::runtime_error("the child pump is gone");
}

std::optional<ChildPump::Result> ChildPump::await(int timeoutMs) {
  Result result{};
  if (!readAll(report_, &result, sizeof result, timeoutMs)) return std::nullopt;
  return result;
}

long ChildPump::kill() {
  // After the first call pid_ is -1, so later calls, the destructor's included, return 0. Without
  // this guard, kill() on -1 would signal every process the user may signal.
  if (pid_ <= 0) return 0;
  ::kill(pid_, SIGKILL);
  int status = 0;
  rusage usage{};
  wait4(pid_, &status, 0, &usage);
  pid_ = -1;
  auto ms = [](const timeval& t) { return t.tv_sec * 1000L + t.tv_usec / 1000; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

bool awaitHostQueueAtMost(const PtyPair& pty, int count, int timeoutMs) {
  return waitFor(timeoutMs, [&] { return pty.queuedAtHost() <= count; });
}

bool awaitHostQueueAtLeast(const PtyPair& pty, int count, int timeoutMs) {
  return waitFor(timeoutMs, [&] { return pty.queuedAtHost() >= count; });
}

::testing::AssertionResult hangUpMidPayload(PtyPair& pty, ChildPump& pump) {
  if (!pump.opened()) return ::testing::AssertionFailure() << "the child could not open the host end";
  pty.send(frameHeader(1, 100));
  pty.send(Bytes(40, 0x5A));
  // 52 is the 12-byte header and the 40 payload bytes, so 60 of the announced 100 never come.
  if (!awaitHostQueueAtLeast(pty, 52)) return ::testing::AssertionFailure() << "the frame's start never reached the host";
  pump.start();
  // An empty queue shows that the pump has taken the frame's start, so the hang-up cannot come
  // ahead of it.
  if (!awaitHostQueueAtMost(pty, 0)) return ::testing::AssertionFailure() << "the pump never took the frame's start";
  pty.hangUp();
  return ::testing::AssertionSuccess();
}

// Returns what the last pump call reported, which is below `size` when time ran out. The time is
// looked at only between pump calls.
std::uint32_t pumpUntil(std::int32_t channel, uintptr_t port, std::uint32_t size, int timeoutMs) {
  std::uint32_t buffered = 0;
  waitFor(timeoutMs, [&] { return (buffered = library().getReceiveSize(channel, port)) >= size; });
  return buffered;
}

}  // namespace lanewire::posix
