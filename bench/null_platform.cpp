/*
 * Stands in for a serial driver with one process-wide port that makes up its bytes as they are
 * read. Loading frames or idling sets the port's state; the queue query then reports what is left,
 * up to a limit, and reads advance through header and payload until the frames run out. The
 * platform functions at the end pass every port handle to that one port, so loading it again
 * changes what all of them see. The port's state has no lock of its own.
 */
#include "null_platform.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace lanewire::bench {
namespace {

// Payload bytes are copied from this block over and over: a real copy per
// byte, as a driver's read makes, without holding the payload anywhere.
constexpr std::size_t kPatternSize = 64 * 1024;
const std::uint8_t* patternBlock() {
  static const std::uint8_t* block = [] {
    auto* bytes = new std::uint8_t[kPatternSize];
    for (std::size_t i = 0; i < kPatternSize; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return bytes;
  }();
  return block;
}

std::mutex namedMutex;

// Least significant byte first: 65536 becomes 00 00 01 00.
void putWord(std::uint8_t* bytes, std::uint32_t word) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

}  // namespace

NullPort& NullPort::instance() {
  static NullPort* port = new NullPort;
  return *port;
}

void NullPort::idle(std::size_t queued) {
  // With no frames left, read delivers nothing; the idle bytes are only ever reported, still
  // capped by the limit of the last load.
  framesLeft_ = 0;
  endless_ = false;
  idleQueued_ = queued;
}

void NullPort::loadFrames(std::uint32_t channel, std::size_t payloadLength, std::uint64_t frames,
                          std::size_t queueLimit) {
  putWord(header_ + 4, channel);
  putWord(header_ + 8, static_cast<std::uint32_t>(payloadLength));
  payloadLength_ = payloadLength;
  frameSize_ = sizeof header_ + payloadLength;
  position_ = 0;
  framesLeft_ = frames;
  endless_ = frames == 0;
  idleQueued_ = 0;
  queueLimit_ = queueLimit;
  // Builds the block now, so that the first read does not pay for it.
  patternBlock();
}

std::uint64_t NullPort::remaining() const {
  if (endless_) return UINT64_MAX;
  if (framesLeft_ == 0) return idleQueued_;
  // With 28-byte frames, three left and 10 bytes of the current one read, this is 2 * 28 + 18 =
  // 74.
  return (framesLeft_ - 1) * frameSize_ + (frameSize_ - position_);
}

bool NullPort::queued(std::size_t& count) {
  ++counters.statusQueries;
  count = static_cast<std::size_t>(std::min<std::uint64_t>(remaining(), queueLimit_));
  return true;
}

std::size_t NullPort::read(std::uint8_t* destination, std::size_t count) {
  ++counters.reads;
  std::size_t delivered = 0;
  // Each turn copies one piece that stays within the header, or within the payload and the pattern
  // block. The result falls short of the count only when the frames run out.
  while (delivered < count && (endless_ || framesLeft_ != 0)) {
    std::size_t piece;
    if (position_ < sizeof header_) {
      piece = std::min(count - delivered, sizeof header_ - position_);
      std::memcpy(destination + delivered, header_ + position_, piece);
    } else {
      std::size_t offset = (position_ - sizeof header_) % kPatternSize;
      piece = std::min({count - delivered, frameSize_ - position_, kPatternSize - offset});
      std::memcpy(destination + delivered, patternBlock() + offset, piece);
    }
    delivered += piece;
    position_ += piece;
    // An empty payload ends its frame here straight after the header, so the payload branch never
    // sees a piece of zero bytes.
    if (position_ == frameSize_) {
      position_ = 0;
      if (!endless_) --framesLeft_;
    }
  }
  return delivered;
}

}  // namespace lanewire::bench

namespace lanewire::platform {

using bench::NullPort;

Handle openPort(const char*) { return bench::kNullPortHandle; }
void enableDtrAndRts(Handle) {}
bool queuedBytes(Handle, std::size_t& count) { return NullPort::instance().queued(count); }
// A query before every read, as the DLLs make them: the core's dearest path.
bool countedBytesStayQueued() { return false; }
bool readsAhead() { return false; }
std::size_t readBytes(Handle, std::uint8_t* destination, std::size_t count) {
  return NullPort::instance().read(destination, count);
}
std::int32_t writeBytes(Handle, const void*, std::uint32_t length, std::uint32_t* written) {
  if (written != nullptr) *written = length;
  return 1;
}
std::int32_t closePort(Handle) { return 1; }
// Every name yields the same mutex.
Handle createNamedMutex(const char*) { return reinterpret_cast<Handle>(&bench::namedMutex); }
void lockMutex(Handle mutex) { reinterpret_cast<std::mutex*>(mutex)->lock(); }
void unlockMutex(Handle mutex) { reinterpret_cast<std::mutex*>(mutex)->unlock(); }
// Reports the whole interval as waited without waiting: the bench measures work, not sleeps.
Waited waitForMoreInput(Handle, std::chrono::milliseconds interval) {
  ++NullPort::instance().counters.waits;
  return {interval};
}

}  // namespace lanewire::platform
