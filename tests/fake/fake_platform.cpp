#include "fake_platform.h"

#include <algorithm>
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

FakePlatform& FakePlatform::instance() {
  static FakePlatform fake;
  return fake;
}

void FakePlatform::reset() { *this = FakePlatform(); }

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
  device(handle).arrivals.emplace_back(nowMs_ + afterMs, bytes);
}

std::size_t FakePlatform::count(Call call) const {
  return static_cast<std::size_t>(
      std::count_if(log_.begin(), log_.end(), [call](const LoggedCall& c) { return c.call == call; }));
}

const Fault* FakePlatform::enter(Call call, Handle handle, std::size_t count) {
  log_.push_back({call, handle, count});
  unsigned use = ++uses_[call];
  deliverDueBytes();
  for (const Fault& fault : faults_) {
    if (fault.call != call || use < fault.nth || use >= fault.nth + fault.times) continue;
    if (fault.kind == FaultKind::Throw && call != Call::UnlockMutex) throw std::runtime_error(callName(call));
    return &fault;
  }
  return nullptr;
}

// Bytes whose moment has come move into the driver queue as far as it has room;
// the rest wait, as a sender blocks on a full line.
void FakePlatform::deliverDueBytes() {
  for (auto& [handle, dev] : devices_) {
    while (!dev.arrivals.empty() && dev.arrivals.front().first <= nowMs_ &&
           dev.driverQueue.size() < dev.driverCapacity) {
      auto& bytes = dev.arrivals.front().second;
      std::size_t room = dev.driverCapacity - dev.driverQueue.size();
      std::size_t moved = std::min(room, bytes.size());
      dev.driverQueue.insert(dev.driverQueue.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(moved));
      bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(moved));
      if (bytes.empty()) dev.arrivals.pop_front();
    }
  }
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
  if (fake.enter(Call::QueuedBytes, port, 0) != nullptr || dev == nullptr || !dev->open) return false;
  count = dev->driverQueue.size();
  return true;
}

std::size_t readBytes(Handle port, std::uint8_t* destination, std::size_t count) {
  fake::AllocationExemption bookkeeping;
  FakePlatform& fake = FakePlatform::instance();
  fake::Device* dev = fake.findDevice(port);
  const fake::Fault* fault = fake.enter(Call::ReadBytes, port, count);
  if (dev == nullptr || !dev->open) return 0;
  std::size_t delivered = std::min(count, dev->driverQueue.size());
  if (fault != nullptr) delivered = fault->kind == FaultKind::Short && delivered > fault->shortBy ? delivered - fault->shortBy : 0;
  std::copy_n(dev->driverQueue.begin(), delivered, destination);
  dev->driverQueue.erase(dev->driverQueue.begin(), dev->driverQueue.begin() + static_cast<std::ptrdiff_t>(delivered));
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
  ++fake.mutexDepth;
}

void unlockMutex(Handle mutex) {
  fake::AllocationExemption bookkeeping;
  FakePlatform& fake = FakePlatform::instance();
  fake.enter(Call::UnlockMutex, mutex, 0);
  --fake.mutexDepth;
}

void waitForMoreInput(Handle port) {
  fake::AllocationExemption bookkeeping;
  FakePlatform& fake = FakePlatform::instance();
  fake.enter(Call::WaitForMoreInput, port, 0);
  fake.advance(100);
}

}  // namespace lanewire::platform
