// A scripted stand-in for the operating system, linked into the native tests
// in place of the real platform: serial devices with a driver queue of bounded
// size, bytes that arrive at chosen moments of a virtual clock, a log of every
// call, and faults injected at the Nth use of any call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "frame_bytes.h"
#include "platform.h"

namespace lanewire::fake {

using platform::Handle;

enum class Call {
  OpenPort,
  EnableDtrAndRts,
  QueuedBytes,
  ReadBytes,
  WriteBytes,
  ClosePort,
  CreateNamedMutex,
  LockMutex,
  UnlockMutex,
  WaitForMoreInput,
};
const char* callName(Call call);

struct LoggedCall {
  Call call;
  Handle handle;
  std::size_t count;  // bytes asked for (reads, writes); 0 elsewhere
};

enum class FaultKind {
  Fail,   // the call reports failure (reads deliver nothing)
  Short,  // a read or write delivers at most `shortBy` fewer bytes than asked
  Throw,  // the call throws std::runtime_error (not unlockMutex: releasing never throws)
};

struct Fault {
  Call call;
  unsigned nth;  // 1-based use of that call at which the fault starts
  FaultKind kind = FaultKind::Fail;
  unsigned times = 1;  // how many uses in a row it lasts
  std::size_t shortBy = 1;
};

struct Device {
  std::size_t driverCapacity = 4095;   // the driver holds at most this many bytes
  std::deque<std::uint8_t> driverQueue;
  std::deque<std::pair<std::uint64_t, std::vector<std::uint8_t>>> arrivals;  // (time ms, bytes)
  std::vector<std::uint8_t> written;  // what the host wrote to the device
  bool open = false;
};

class FakePlatform {
 public:
  static FakePlatform& instance();

  // Back to no devices, no faults, an empty log and the clock at 0.
  void reset();

  // A device that openPort(name) reaches, answering with `handle`.
  Device& addDevice(const std::string& name, Handle handle);
  Device& device(Handle handle);

  // The device sends `bytes`, arriving `afterMs` from now on the virtual clock.
  void send(Handle handle, const std::vector<std::uint8_t>& bytes, std::uint64_t afterMs = 0);

  void inject(const Fault& fault) { faults_.push_back(fault); }

  std::uint64_t nowMs() const { return nowMs_; }
  const std::vector<LoggedCall>& log() const { return log_; }
  std::size_t count(Call call) const;
  void clearLog() { log_.clear(); }

  std::string mutexName;
  int mutexDepth = 0;         // locks minus unlocks, whatever their results
  Handle mutexHandle = 0x4D;  // what createNamedMutex answers when it succeeds

  // Called by the platform functions.
  const Fault* enter(Call call, Handle handle, std::size_t count);
  void deliverDueBytes();
  void advance(std::uint64_t ms) { nowMs_ += ms; }
  Device* findDevice(Handle handle);
  Handle openByName(const std::string& name);

 private:
  std::map<std::string, Handle> names_;
  std::map<Handle, Device> devices_;
  std::vector<Fault> faults_;
  std::map<Call, unsigned> uses_;
  std::vector<LoggedCall> log_;
  std::uint64_t nowMs_ = 0;
};

using testing::frame;
using testing::frameHeader;
using testing::patternBytes;

}  // namespace lanewire::fake
