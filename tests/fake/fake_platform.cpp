/*
 * Plays serial devices, a named mutex and a millisecond clock from memory. The platform functions
 * that stand for system calls share one path: they exempt their own allocations, pass through
 * enter, which logs and counts the use, lets due bytes arrive and picks a fault, and then act on
 * the Device. The clock stands still until advance moves it, as wait does, and bytes sent for a
 * later moment reach the driver's queue at the first enter after that. The state is one
 * FakePlatform per process with no lock around it, so callers keep their calls in order.
 */
#include "fake_platform.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "failing_allocation.h"

namespace lanewire::fake {

const char* callName(Call call) {
  switch (call) {
    case Call::OpenPort: return "openPort";
    case Call::EnableDtrAndRts: return "enableDtrAndRts";
    case Call::QueuedBytes: return "queuedBytes";
    case Call::ReadBytes: return "readBytes";
    case Call::WriteBytes: return "writeBytes";
    case Call::ClosePort: return "closePort";
    case Call::CreateNamedMutex: return "createNamedMutex";
    case Call::LockMutex: return "lockMutex";
    case Call::UnlockMutex: return "unlockMutex";
    case Call::WaitForMoreInput: return "waitForMoreInput";
  }
  return "?";
}

// `from` must not point into `bytes`, because growing frees the old buffer before the last copy.
// Room at least doubles: 6 bytes in a capacity of 8 plus 5 more reserve max(16, 11) = 16.
void appendBytes(std::vector<std::uint8_t>& bytes, const std::uint8_t* from, std::size_t count) {
  if (count == 0) return;
  std::size_t size = bytes.size();
  if (bytes.capacity() - size < count) {
    std::vector<std::uint8_t> larger;
    larger.reserve(std::max(2 * bytes.capacity(), size + count));
    larger.resize(size);
    if (size != 0) std::memcpy(larger.data(), bytes.data(), size);
    bytes.swap(larger);
  }
  bytes.resize(size + count);
  std::memcpy(bytes.data() + size, from, count);
}

// `count` must not exceed the size, or `rest` wraps around. Dropping 4 of 10 bytes leaves 6, moved
// as a piece of 4 and then one of 2.
void dropFront(std::vector<std::uint8_t>& bytes, std::size_t count) {
  if (count == 0) return;
  std::size_t rest = bytes.size() - count;
  std::uint8_t* data = bytes.data();
  // Copied in pieces no longer than the gap, so no piece overlaps its target.
  for (std::size_t done = 0; done < rest;) {
    std::size_t piece = std::min(count, rest - done);
    std::memcpy(data + done, data + count + done, piece);
    done += piece;
  }
  bytes.resize(rest);
}

void Device::send(std::uint64_t atMs, const std::uint8_t* bytes, std::size_t count) {
  appendBytes(line_, bytes, count);
  // The end is an offset in all that was ever sent, taken after the append, so it stays true when
  // read drops the front of the line.
  chunks_.emplace_back(lineStart_ + line_.size(), atMs);
}

// clear() keeps each buffer's capacity. The offsets go back to 0 together because they are
// subtracted from one another; driverCapacity stays as the test set it.
void Device::restart() {
  written.clear();
  open = false;
  line_.clear();
  lineStart_ = 0;
  chunks_.clear();
  chunksArrived_ = arrivedEnd_ = readEnd_ = 0;
}

// Stops at the first chunk that is not due, which keeps the order sent: with chunks for 50 ms and
// then 20 ms, nothing arrives at 30 and both do at 50.
void Device::deliver(std::uint64_t nowMs) {
  while (chunksArrived_ < chunks_.size() && chunks_[chunksArrived_].second <= nowMs) {
    arrivedEnd_ = chunks_[chunksArrived_++].first;
  }
}

void Device::read(std::uint8_t* destination, std::size_t count) {
  if (count == 0) return;
  std::memcpy(destination, line_.data() + (readEnd_ - lineStart_), count);
  readEnd_ += count;
  // What was read goes once it is the larger part, so the line costs no more
  // than twice what is on it.
  std::size_t done = readEnd_ - lineStart_;
  // With 200000 bytes on the line, a read total of 65536 drops nothing yet; at 100000 the front
  // goes. Waiting for half means a drop moves about as many bytes as it frees at most.
  if (done >= 65536 && done >= line_.size() / 2) {
    dropFront(line_, done);
    lineStart_ = readEnd_;
  }
}

bool Device::nextArrival(std::uint64_t& atMs) const {
  if (chunksArrived_ == chunks_.size()) return false;
  atMs = chunks_[chunksArrived_].second;
  return true;
}

FakePlatform& FakePlatform::instance() {
  static FakePlatform fake;
  return fake;
}

// Also puts the public switches and onUnlock back to their defaults, and destroys the devices, so
// a Device reference taken earlier must not be used again.
void FakePlatform::reset() { *this = FakePlatform(); }

// Names, devices and the public switches survive, and so do references to devices. The use counts
// start over, so a fault injected afterwards counts its `nth` from here.
void FakePlatform::restart() {
  for (auto& [handle, dev] : devices_) dev.restart();
  faults_.clear();
  uses_ = {};
  log_.clear();
  nowMs_ = 0;
  mutexDepth = 0;
}

// The reference stays good while other devices are added, as map nodes do not move. A handle
// already known gives back the same device, state included.
Device& FakePlatform::addDevice(const std::string& name, Handle handle) {
  names_[name] = handle;
  return devices_[handle];
}

Device& FakePlatform::device(Handle handle) {
  Device* found = findDevice(handle);
  if (found == nullptr) throw std::logic_error("no fake device with that handle");
  return *found;
}

Device* FakePlatform::findDevice(Handle handle) {
  auto it = devices_.find(handle);
  return it == devices_.end() ? nullptr : &it->second;
}

void FakePlatform::send(Handle handle, const std::vector<std::uint8_t>& bytes, std::uint64_t afterMs) {
  send(handle, bytes.data(), bytes.size(), afterMs);
}

void FakePlatform::send(Handle handle, const std::uint8_t* bytes, std::size_t count, std::uint64_t afterMs) {
  device(handle).send(nowMs_ + afterMs, bytes, count);
}

std::size_t FakePlatform::count(Call call) const {
  return static_cast<std::size_t>(
      std::count_if(log_.begin(), log_.end(), [call](const LoggedCall& c) { return c.call == call; }));
}

// A call that fails or throws has already been logged and counted. The first matching fault in
// order of injection wins, and clearLog does not reset the counts that `nth` refers to.
const Fault* FakePlatform::enter(Call call, Handle handle, std::size_t count) {
  if (keepLog) log_.push_back({call, handle, count});
  unsigned use = ++uses_[static_cast<std::size_t>(call)];
  deliverDueBytes();
  for (const Fault& fault : faults_) {
    // With nth 3 and times 2, uses 3 and 4 are hit.
    if (fault.call != call || use < fault.nth || use >= fault.nth + fault.times) continue;
    if (fault.kind == FaultKind::Throw && call != Call::UnlockMutex) throw std::runtime_error(callName(call));
    return &fault;
  }
  return nullptr;
}

void FakePlatform::deliverDueBytes() {
  for (auto& [handle, dev] : devices_) dev.deliver(nowMs_);
}

std::uint32_t FakePlatform::wait(Handle port, std::uint32_t intervalMs) {
  std::uint64_t waited = intervalMs;
  if (wakeAfterMs != 0) waited = std::min<std::uint64_t>(waited, wakeAfterMs);
  Device* dev = findDevice(port);
  std::uint64_t next = 0;
  bool coming = dev != nullptr && dev->nextArrival(next) && next > nowMs_;
  if (wakeOnArrival && coming) waited = std::min(waited, next - nowMs_);
  if (skipEmptyWaits && dev != nullptr && dev->queued() == 0) {
    // Replaces the two shorter waits above and rounds up to whole intervals: at 100 ms, with a
    // chunk due at 130 and an interval of 20, (30 + 19) / 20 * 20 gives 40. The interval must not
    // be 0 here.
    waited = coming ? (next - nowMs_ + intervalMs - 1) / intervalMs * intervalMs : idleWaitMs;
  }
  advance(waited);
  return static_cast<std::uint32_t>(waited);
}

Handle FakePlatform::openByName(const std::string& name) {
  auto it = names_.find(name);
  if (it == names_.end()) return platform::kInvalidHandle;
  Device& dev = devices_[it->second];
  if (dev.open) return platform::kInvalidHandle;  // opened exclusively
  dev.open = true;
  return it->second;
}

}  // namespace lanewire::fake

namespace lanewire::platform {

using fake::Call;
using fake::FakePlatform;
using fake::FaultKind;

// The exemption comes first, since the log entry and the string made from `name` may allocate.
// `name` must not be null.
Handle openPort(const char* name) {
  fake::AllocationExemption bookkeeping;
  FakePlatform& fake = FakePlatform::instance();
  if (fake.enter(Call::OpenPort, 0, 0) != nullptr) return kInvalidHandle;
  return fake.openByName(name);
}

void enableDtrAndRts(Handle port) {
  fake::AllocationExemption bookkeeping;
  FakePlatform::instance().enter(Call::EnableDtrAndRts, port, 0);
}

bool queuedBytes(Handle port, std::size_t& count) {
  fake::AllocationExemption bookkeeping;
  FakePlatform& fake = FakePlatform::instance();
  fake::Device* dev = fake.findDevice(port);
  // enter runs before queued() so that bytes due now are counted. On failure `count` is left
  // untouched.
  if (fake.enter(Call::QueuedBytes, port, 0) != nullptr || dev == nullptr || !dev->open) return false;
  count = dev->queued();
  return true;
}

bool countedBytesStayQueued() { return FakePlatform::instance().countsStayQueued; }

bool readsAhead() { return FakePlatform::instance().readsAhead; }

std::size_t readBytes(Handle port, std::uint8_t* destination, std::size_t count) {
  fake::AllocationExemption bookkeeping;
  FakePlatform& fake = FakePlatform::instance();
  fake::Device* dev = fake.findDevice(port);
  const fake::Fault* fault = fake.enter(Call::ReadBytes, port, count);
  if (dev == nullptr || !dev->open) return 0;
  std::size_t delivered = std::min(count, dev->queued());
  // A short read is cut from what the queue could give, not from `count`: asked for 10 with 4
  // queued and shortBy 1, it delivers 3.
  if (fault != nullptr) delivered = fault->kind == FaultKind::Short && delivered > fault->shortBy ? delivered - fault->shortBy : 0;
  dev->read(destination, delivered);
  return delivered;
}

std::int32_t writeBytes(Handle port, const void* source, std::uint32_t length, std::uint32_t* written) {
  fake::AllocationExemption bookkeeping;
  FakePlatform& fake = FakePlatform::instance();
  fake::Device* dev = fake.findDevice(port);
  const fake::Fault* fault = fake.enter(Call::WriteBytes, port, length);
  std::uint32_t count = 0;
  std::int32_t result = 0;
  if (dev != nullptr && dev->open && (fault == nullptr || fault->kind == FaultKind::Short)) {
    count = length;
    // A short write still reports success, and the shortfall shows in `*written` alone: 6 bytes
    // with shortBy 1 give 5.
    if (fault != nullptr) count = length > fault->shortBy ? length - static_cast<std::uint32_t>(fault->shortBy) : 0;
    const auto* bytes = static_cast<const std::uint8_t*>(source);
    dev->written.insert(dev->written.end(), bytes, bytes + count);
    result = 1;
  }
  if (written != nullptr) *written = count;
  return result;
}

std::int32_t closePort(Handle port) {
  fake::AllocationExemption bookkeeping;
  FakePlatform& fake = FakePlatform::instance();
  fake::Device* dev = fake.findDevice(port);
  // An injected failure leaves the device open, so a later close can still succeed.
  if (fake.enter(Call::ClosePort, port, 0) != nullptr || dev == nullptr || !dev->open) return 0;
  dev->open = false;
  return 1;
}

Handle createNamedMutex(const char* name) {
  fake::AllocationExemption bookkeeping;
  FakePlatform& fake = FakePlatform::instance();
  if (fake.enter(Call::CreateNamedMutex, 0, 0) != nullptr) return kInvalidHandle;
  fake.mutexName = name;
  return fake.mutexHandle;
}

void lockMutex(Handle mutex) {
  fake::AllocationExemption bookkeeping;
  FakePlatform& fake = FakePlatform::instance();
  fake.enter(Call::LockMutex, mutex, 0);
  // A Throw fault leaves enter before this line, so a lock that threw adds nothing to the depth.
  ++fake.mutexDepth;
}

void unlockMutex(Handle mutex) {
  fake::AllocationExemption bookkeeping;
  FakePlatform& fake = FakePlatform::instance();
  fake.enter(Call::UnlockMutex, mutex, 0);
  --fake.mutexDepth;
  // Runs after the depth has dropped, still inside the exemption. A callback that leads to another
  // unlock is entered again, so it has to end that recursion itself.
  if (fake.onUnlock) fake.onUnlock();
}

Waited waitForMoreInput(Handle port, std::chrono::milliseconds interval) {
  fake::AllocationExemption bookkeeping;
  FakePlatform& fake = FakePlatform::instance();
  auto ms = static_cast<std::uint32_t>(interval.count());
  // Lets due bytes in before wait looks at the queue. The returned fault is ignored, so a Throw
  // fault is the one kind that has an effect here.
  fake.enter(Call::WaitForMoreInput, port, ms);
  return {std::chrono::milliseconds(fake.wait(port, ms))};
}

}  // namespace lanewire::platform
