// Spoils the read(), poll() and queue-query ioctl() calls that liblanewire.so
// makes on one descriptor: the test executable defines and exports these
// functions, so the library's calls land here before they go on to the C
// library. Calls on any other descriptor (the device end the test drives, the
// test's own view of the host end) pass untouched.
#pragma once

#include <cerrno>
#include <cstddef>
#include <limits>

namespace lanewire::posix {

enum class SystemCall { kRead, kPoll, kQueueQuery };

// What a spoiled call does instead of its work. It returns at once.
struct SystemFault {
  enum class Kind {
    kFail,           // -1 with `error` (every call)
    kShort,          // read: asks the system for at most `bytes` bytes
    kEndOfFile,      // read: 0, as after a hang-up, taking nothing
    kTimeOut,        // poll: 0 before its time-out has passed
    kReadyNoBytes,   // poll: reports POLLIN whether or not bytes are queued
    kHungUp,         // poll: reports POLLHUP, as once the device has closed its end
  };
  Kind kind;
  int error = 0;
  std::size_t bytes = 0;

  static SystemFault fail(int error) { return {Kind::kFail, error, 0}; }
  static SystemFault shortRead(std::size_t bytes) { return {Kind::kShort, 0, bytes}; }
  static SystemFault endOfFile() { return {Kind::kEndOfFile}; }
  static SystemFault wakeWithTimeOut() { return {Kind::kTimeOut}; }
  static SystemFault wakeReadyWithNoBytes() { return {Kind::kReadyNoBytes}; }
  static SystemFault wakeHungUp() { return {Kind::kHungUp}; }
};

inline constexpr unsigned kEveryLaterCall = std::numeric_limits<unsigned>::max();

// While it lives, counts the library's calls on `fd` (1 for the first after
// it was made) and spoils the ones planned. One at a time.
class SystemFaults {
 public:
  explicit SystemFaults(int fd);
  ~SystemFaults();
  SystemFaults(const SystemFaults&) = delete;
  SystemFaults& operator=(const SystemFaults&) = delete;

  // Calls number `first` to `last` of `call` (both counted) get `fault`.
  void spoil(SystemCall call, unsigned first, unsigned last, SystemFault fault);
  void spoil(SystemCall call, unsigned nth, SystemFault fault) { spoil(call, nth, nth, fault); }

  // Calls of `call` on the descriptor so far, and how many of them were spoiled.
  unsigned calls(SystemCall call) const;
  unsigned spoiled(SystemCall call) const;
  // Ends every plan; counting goes on.
  void heal();
};

// For the ioctl() interposer: whether this call of the queue query on `fd` is
// to fail, and with which errno.
bool spoilQueueQuery(int fd, int& error);

}  // namespace lanewire::posix
