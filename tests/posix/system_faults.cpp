/*
 * Stands in for read() and poll() in the test process and decides call by call which ones go
 * wrong. A SystemFaults object puts its descriptor and plans into one process-wide State; read(),
 * poll() and spoilQueueQuery() pass their descriptor to nextCall(), which numbers the call and
 * returns the fault of the first plan that covers it. With no fault, read() and poll() go on to
 * the real function. One lock guards counters and plans, so a pump on another thread can run while
 * the test adds plans or heals.
 */
#include "system_faults.h"

#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

namespace lanewire::posix {
namespace {

struct Plan {
  SystemCall call;
  unsigned first, last;
  SystemFault fault;
};

struct State {
  std::mutex lock;
  // -1: nothing watched. Read without the lock first: calls on other
  // descriptors never take the lock, which a child forked while another
  // thread held it could never take.
  std::atomic<int> fd = -1;
  // Indexed by slot(), so the size has to match the number of SystemCall values.
  std::array<unsigned, 3> calls{}, spoiled{};
  std::vector<Plan> plans;
};

State& state() {
  static State* shared = new State;  // never destroyed: calls may come during exit
  return *shared;
}

std::size_t slot(SystemCall call) { return static_cast<std::size_t>(call); }

// Counts a call on `fd` and returns the fault planned for it, if any.
std::optional<SystemFault> nextCall(SystemCall call, int fd) {
  State& s = state();
  if (s.fd.load() == -1 || fd != s.fd.load()) return std::nullopt;
  std::lock_guard<std::mutex> hold(s.lock);
  // Looked at again under the lock, because a SystemFaults may have ended or begun since the first
  // look.
  if (fd != s.fd.load()) return std::nullopt;
  // Incremented first, so numbers start at 1: a plan for 2 to 3 leaves the first call alone and
  // spoils the next two.
  unsigned number = ++s.calls[slot(call)];
  // Plans are tried in the order they were added, so the earlier one wins where ranges overlap.
  for (const Plan& plan : s.plans) {
    if (plan.call == call && number >= plan.first && number <= plan.last) {
      ++s.spoiled[slot(call)];
      return plan.fault;
    }
  }
  return std::nullopt;
}

template <class Function>
Function next(const char* name) {
  // RTLD_NEXT skips this executable's own definition; an ordinary lookup would find the read() or
  // poll() below and recurse without end.
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using ReadFunction = ssize_t (*)(int, void*, size_t);
using PollFunction = int (*)(pollfd*, nfds_t, int);

}  // namespace

SystemFaults::SystemFaults(int fd) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.fd = fd;
  s.calls = {};
  s.spoiled = {};
  s.plans.clear();
}

SystemFaults::~SystemFaults() {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.fd = -1;
  s.plans.clear();
}

void SystemFaults::spoil(SystemCall call, unsigned first, unsigned last, SystemFault fault) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.plans.push_back(Plan{call, first, last, fault});
}

unsigned SystemFaults::calls(SystemCall call) const {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.calls[slot(call)];
}

unsigned SystemFaults::spoiled(SystemCall call) const {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.spoiled[slot(call)];
}

void SystemFaults::heal() {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.plans.clear();
}

bool spoilQueueQuery(int fd, int& error) {
  std::optional<SystemFault> fault = nextCall(SystemCall::kQueueQuery, fd);
  if (!fault || fault->kind != SystemFault::Kind::kFail) return false;
  error = fault->error;
  return true;
}

}  // namespace lanewire::posix

using lanewire::posix::SystemCall;
using lanewire::posix::SystemFault;

extern "C" ssize_t read(int fd, void* destination, size_t count) {
  static auto realRead = lanewire::posix::next<lanewire::posix::ReadFunction>("read");
  std::optional<SystemFault> fault = lanewire::posix::nextCall(SystemCall::kRead, fd);
  if (fault) {
    switch (fault->kind) {
      case SystemFault::Kind::kFail:
        errno = fault->error;
        return -1;
      case SystemFault::Kind::kShort:
        // A short read still takes real bytes: with a limit of 5, a 12-byte request gets at most 5
        // and the rest stay queued.
        return realRead(fd, destination, std::min(count, fault->bytes));
      case SystemFault::Kind::kEndOfFile:
        return 0;
      default:
        break;
    }
  }
  return realRead(fd, destination, count);
}

extern "C" int poll(pollfd* descriptors, nfds_t count, int timeoutMs) {
  static auto realPoll = lanewire::posix::next<lanewire::posix::PollFunction>("poll");
  std::optional<SystemFault> fault;
  // A poll of several descriptors is neither counted nor spoiled.
  if (count == 1) fault = lanewire::posix::nextCall(SystemCall::kPoll, descriptors[0].fd);
  if (fault) {
    switch (fault->kind) {
      case SystemFault::Kind::kFail:
        errno = fault->error;
        return -1;
      case SystemFault::Kind::kTimeOut:
        descriptors[0].revents = 0;
        return 0;
      case SystemFault::Kind::kReadyNoBytes:
        descriptors[0].revents = POLLIN;
        return 1;
      case SystemFault::Kind::kHungUp:
        descriptors[0].revents = POLLHUP;
        return 1;
      default:
        break;
    }
  }
  return realPoll(descriptors, count, timeoutMs);
}
