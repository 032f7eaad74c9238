// A scripted stand-in for the operating system, linked into the native tests
// in place of the real platform: serial devices with a driver queue of bounded
// size, bytes that arrive at chosen moments of a virtual clock, a log of every
// call, and faults injected at the Nth use of any call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <functional>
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
inline constexpr std::size_t kCallKinds = static_cast<std::size_t>(Call::WaitForMoreInput) + 1;
const char* callName(Call call);

struct LoggedCall {
  Call call;
  Handle handle;
  std::size_t count;  // bytes asked for (reads, writes), the interval of a wait; 0 elsewhere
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

// Appends `count` bytes to `bytes`. memcpy, not vector's insert: under
// AddressSanitizer that one's memmove copies a byte at a time, which the
// fuzzer, copying megabytes a second, would spend most of its time in.
void appendBytes(std::vector<std::uint8_t>& bytes, const std::uint8_t* from, std::size_t count);
// Drops the first `count` of `bytes` the same way.
void dropFront(std::vector<std::uint8_t>& bytes, std::size_t count);

// A device and its line. What it sends arrives in chunks, each at its moment
// and in the order sent; the driver holds, of the bytes arrived, at most its
// capacity that the host has not read, and the rest wait, as a sender blocks
// on a full line.
struct Device {
  std::size_t driverCapacity = 4095;   // the driver holds at most this many bytes
  std::vector<std::uint8_t> written;  // what the host wrote to the device
  bool open = false;

  // Bytes the driver holds.
  std::size_t queued() const { return std::min(arrivedEnd_ - readEnd_, driverCapacity); }
  void send(std::uint64_t atMs, const std::uint8_t* bytes, std::size_t count);
  // The chunks whose moment has come arrive.
  void deliver(std::uint64_t nowMs);
  // Back to nothing sent, written or open, keeping the room its buffers have.
  void restart();
  // Hands out `count` of the bytes the driver holds (the caller asks no more).
  void read(std::uint8_t* destination, std::size_t count);
  // The moment the next chunk arrives; false when none is on its way.
  bool nextArrival(std::uint64_t& atMs) const;

 private:
  std::vector<std::uint8_t> line_;  // what was sent, from offset `lineStart_` on
  std::size_t lineStart_ = 0;
  std::vector<std::pair<std::size_t, std::uint64_t>> chunks_;  // (end offset, moment)
  std::size_t chunksArrived_ = 0;
  std::size_t arrivedEnd_ = 0;  // offsets in all that was ever sent
  std::size_t readEnd_ = 0;
};

class FakePlatform {
 public:
  static FakePlatform& instance();

  // Back to no devices, no faults, an empty log and the clock at 0.
  void reset();
  // The same, but the devices stay, each as new (the fuzzer's millions of
  // runs then allocate nothing for them).
  void restart();

  // A device that openPort(name) reaches, answering with `handle`.
  Device& addDevice(const std::string& name, Handle handle);
  Device& device(Handle handle);

  // The device sends `bytes`, arriving `afterMs` from now on the virtual clock.
  void send(Handle handle, const std::vector<std::uint8_t>& bytes, std::uint64_t afterMs = 0);
  void send(Handle handle, const std::uint8_t* bytes, std::size_t count, std::uint64_t afterMs = 0);

  void inject(const Fault& fault) { faults_.push_back(fault); }

  std::uint64_t nowMs() const { return nowMs_; }
  const std::vector<LoggedCall>& log() const { return log_; }
  // Off: calls are counted for faults but not logged (the fuzzer makes millions).
  bool keepLog = true;
  std::size_t count(Call call) const;
  void clearLog() { log_.clear(); }

  std::string mutexName;
  int mutexDepth = 0;         // locks minus unlocks, whatever their results
  Handle mutexHandle = 0x4D;  // what createNamedMutex answers when it succeeds
  // Runs inside unlockMutex once the mutex is released, as another thread
  // that was waiting for it would.
  std::function<void()> onUnlock;

  // What countedBytesStayQueued answers: off as over Windows handles, on as
  // over termios (the fake's queue only shrinks when read, so both are true).
  bool countsStayQueued = false;
  // What readsAhead answers: on as over termios, where the pump reads all
  // that is queued into its own buffer.
  bool readsAhead = false;

  // A wait lasts the interval it is asked for, unless: `wakeOnArrival`, it
  // ends when bytes arrive for its port (as poll() does); `wakeAfterMs`
  // (nonzero), it ends after at most that long with nothing new (an early
  // wake-up). The clock advances by what the wait reports.
  bool wakeOnArrival = false;
  std::uint32_t wakeAfterMs = 0;
  // Waits that no byte would end are skipped in one (the fuzzer makes
  // millions): a wait lasts as many whole intervals as come before the next
  // chunk arrives, or `idleWaitMs` when none is on its way.
  bool skipEmptyWaits = false;
  std::uint32_t idleWaitMs = 0;
  std::uint32_t wait(Handle port, std::uint32_t intervalMs);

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
  std::array<unsigned, kCallKinds> uses_{};
  std::vector<LoggedCall> log_;
  std::uint64_t nowMs_ = 0;
};

using test_support::frame;
using test_support::frameHeader;
using test_support::patternBytes;

}  // namespace lanewire::fake
