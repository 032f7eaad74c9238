#include "receive.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

namespace lanewire {
namespace {

std::uint32_t littleEndianWord(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

// Owns the named mutex for one scope, so it is released on every path.
class PumpLock {
 public:
  explicit PumpLock(platform::Handle mutex) : mutex_(mutex) { platform::lockMutex(mutex_); }
  ~PumpLock() { platform::unlockMutex(mutex_); }
  PumpLock(const PumpLock&) = delete;
  PumpLock& operator=(const PumpLock&) = delete;

 private:
  platform::Handle mutex_;
};

// Drops a partly received payload unless it was committed.
class StagedPayload {
 public:
  explicit StagedPayload(ByteQueue& buffer) : buffer_(buffer) {}
  ~StagedPayload() { buffer_.discardStaged(); }
  StagedPayload(const StagedPayload&) = delete;
  StagedPayload& operator=(const StagedPayload&) = delete;

  void commit() { buffer_.commitStaged(); }

 private:
  ByteQueue& buffer_;
};

// The receive timing. A poll of the port that brings no byte of the frame is
// followed by a wait of up to one interval for more input; the frame is
// abandoned once the time waited for it in all exceeds the give-up bound.
// Where each wait is a full sleep of the interval (Windows), that is right
// after the 301st wait. Where a wait ends when bytes arrive (POSIX), only the
// time actually waited counts, so a payload may come in any number of bursts.
constexpr std::chrono::milliseconds kPollInterval{100};
constexpr std::chrono::milliseconds kGiveUpAfterWaiting = 300 * kPollInterval;

// The time waited so far for one frame: its header's rest and its payload
// share it, and bytes that arrive do not renew it.
class WaitBudget {
 public:
  // Waits once; false when the frame has now waited too long. `seen`: the
  // bytes the wait found queued as it ended (0 where it did not ask).
  bool waitForMoreInput(platform::Handle port, std::size_t& seen) {
    platform::Waited waited = platform::waitForMoreInput(port, kPollInterval);
    waited_ += waited.time;
    seen = waited.queued;
    return waited_ <= kGiveUpAfterWaiting;
  }

 private:
  std::chrono::microseconds waited_{0};
};

// Polls the port until `length` bytes have come through `readPart`, taking
// each part as the driver queues it, so a payload larger than the driver's
// queue still arrives whole. Only a poll that brings no byte waits, and those
// waits are what the budget counts. `readPart(wanted, missing)` reads at most
// `wanted` queued bytes of the `missing` still to come and returns how many it
// took. `counted`: bytes an earlier query counted that are known to be still
// queued; when they cover all `length` they stand in for the first query, as
// the count a wait found stands in for the query after it. False when it gave up.
template <class ReadPart>
bool pollFor(platform::Handle port, std::size_t length, WaitBudget& budget, ReadPart&& readPart,
             std::optional<std::size_t> counted = std::nullopt) {
  // The bytes known to be still queued, which the next poll takes without
  // asking; kAsk when the next poll asks.
  constexpr std::size_t kAsk = SIZE_MAX;
  std::size_t stillQueued = counted && *counted >= length ? *counted : kAsk;
  std::size_t missing = length;
  for (;;) {
    std::size_t queued = stillQueued;
    bool answered = stillQueued != kAsk || platform::queuedBytes(port, queued);
    stillQueued = kAsk;
    std::size_t arrived = 0;
    if (answered && missing != 0 && queued != 0) {
      arrived = readPart(std::min(queued, missing), missing);
      missing -= arrived;
    }
    if (answered && missing == 0) return true;
    if (arrived != 0) continue;
    std::size_t seen = 0;
    if (!budget.waitForMoreInput(port, seen)) return false;
    if (seen != 0) stillQueued = seen;
  }
}

std::size_t readAtMost(platform::Handle port, std::uint8_t* destination, std::size_t count) {
  return std::min(platform::readBytes(port, destination, count), count);
}

struct PayloadIntake {
  bool complete;
  bool kept;            // false when the buffer could not grow and the payload was thrown away
  std::size_t arrived;  // bytes of it that came
};

// Reads the payload straight into the tail of its buffer and appends it only
// when complete. Should the buffer be unable to grow, the rest of the payload
// is still read and thrown away, so the next frame starts at its header.
PayloadIntake receivePayload(platform::Handle port, ByteQueue& destination, std::size_t length, WaitBudget& budget,
                             std::optional<std::size_t> counted) {
  StagedPayload payload(destination);
  bool keeping = true;
  std::size_t arrivedInAll = 0;
  std::uint8_t discarded[256];
  bool complete = pollFor(port, length, budget, [&](std::size_t wanted, std::size_t missing) {
    std::size_t arrived = 0;
    if (keeping) {
      try {
        arrived = readAtMost(port, destination.stagingSpace(wanted, missing), wanted);
        destination.stage(arrived);
        arrivedInAll += arrived;
        return arrived;
      } catch (const std::bad_alloc&) {
        keeping = false;
      }
    }
    arrived = readAtMost(port, discarded, std::min(wanted, sizeof discarded));
    arrivedInAll += arrived;
    return arrived;
  }, counted);
  if (complete && keeping) payload.commit();
  return PayloadIntake{complete, keeping, arrivedInAll};
}

// What the capture, when on, records of a frame: the payload now at the
// buffer's tail with its header, or why it was not kept.
void captureIntake(LinkCapture& capture, platform::Handle port, const std::uint8_t* header, const FrameHeader& frame,
                   const ByteQueue& buffer, const PayloadIntake& intake) {
  std::uint32_t channel = frame.channel == 1 ? 1 : 0;
  if (intake.complete && intake.kept) {
    capture.frameTaken(port, header, channel, buffer.data() + buffer.size() - frame.length, frame.length);
  } else {
    capture.frameAbandoned(port, channel, frame.length, intake.arrived, !intake.kept);
  }
}

void takeInOneFrame(LinkContext& context, platform::Handle port) {
  std::size_t queued = 0;
  if (!platform::queuedBytes(port, queued) || queued < kFrameHeaderSize) return;

  std::uint8_t header[kFrameHeaderSize];
  std::size_t got = readAtMost(port, header, kFrameHeaderSize);
  // A read that took nothing leaves the stream where it was. One that took
  // part of the header is completed, as dropping that part would read the
  // middle of the frame as the next header.
  if (got == 0) return;
  // Where counted bytes stay queued, the count before a whole header may
  // already cover the payload, which is then read without asking again.
  std::optional<std::size_t> counted;
  if (got == kFrameHeaderSize && platform::countedBytesStayQueued()) counted = queued - got;
  WaitBudget budget;
  if (got < kFrameHeaderSize && !pollFor(port, kFrameHeaderSize - got, budget, [&](std::size_t wanted, std::size_t) {
        std::size_t arrived = readAtMost(port, header + got, wanted);
        got += arrived;
        return arrived;
      })) {
    context.capture.headerAbandoned(port, got);
    return;
  }
  FrameHeader frame = decodeFrameHeader(header);
  ByteQueue& buffer = context.bufferFor(frame.channel);
  PayloadIntake intake = receivePayload(port, buffer, frame.length, budget, counted);
  if (context.capture.on()) captureIntake(context.capture, port, header, frame, buffer, intake);
}

// Reads what the driver holds, up to the buffer's room, behind the bytes
// already read ahead; true when it brought any. `counted`: a count known to
// be still queued, which stands in for the query.
bool readAhead(platform::Handle port, ReadAheadBuffer& ahead, std::size_t counted = 0) {
  std::size_t queued = counted;
  if (queued == 0 && (!platform::queuedBytes(port, queued) || queued == 0)) return false;
  std::size_t room = 0;
  std::uint8_t* into = ahead.room(room);
  std::size_t got = readAtMost(port, into, std::min(queued, room));
  ahead.added(got);
  return got != 0;
}

// The payload from the bytes read ahead, then from the port as it comes: all
// the driver holds goes straight into the buffer's tail when it is all
// payload, else into the read-ahead buffer, whose bytes past the payload stay
// there for the next pump. Should the buffer be unable to grow, the rest of
// the payload is still taken and thrown away, so the next frame starts at its
// header. On a give-up everything read ahead was payload, and is dropped.
PayloadIntake receivePayloadReadingAhead(platform::Handle port, ReadAheadBuffer& ahead, ByteQueue& destination,
                                         std::size_t length, WaitBudget& budget) {
  StagedPayload payload(destination);
  bool keeping = true;
  std::size_t missing = length;
  auto takeAhead = [&] {
    std::size_t count = std::min(ahead.size(), missing);
    if (count == 0) return;
    if (keeping) {
      try {
        std::memcpy(destination.stagingSpace(count, missing), ahead.data(), count);
        destination.stage(count);
      } catch (const std::bad_alloc&) {
        keeping = false;
      }
    }
    ahead.drop(count);
    missing -= count;
  };
  takeAhead();
  std::size_t counted = 0;
  while (missing != 0) {
    std::size_t queued = counted;
    counted = 0;
    bool answered = queued != 0 || platform::queuedBytes(port, queued);
    if (answered && queued != 0 && keeping && queued <= missing) {
      try {
        std::size_t got = readAtMost(port, destination.stagingSpace(queued, missing), queued);
        destination.stage(got);
        missing -= got;
        if (got != 0) continue;
      } catch (const std::bad_alloc&) {
        keeping = false;
        counted = queued;  // nothing was read: taken through the read-ahead buffer and thrown away
        continue;
      }
    } else if (answered && queued != 0 && readAhead(port, ahead, queued)) {
      takeAhead();
      continue;
    }
    if (!budget.waitForMoreInput(port, counted)) {
      return PayloadIntake{false, keeping, length - missing};
    }
  }
  if (keeping) payload.commit();
  return PayloadIntake{true, keeping, length};
}

// The bytes read ahead for `port`, made when a query finds bytes for a port
// that has none yet; null when it has none and none can be made (no memory).
ReadAheadBuffer* readAheadFor(LinkContext& context, platform::Handle port, bool make) {
  auto held = context.readAhead.find(port);
  if (held != context.readAhead.end()) return &held->second;
  if (!make) return nullptr;
  try {
    return &context.readAhead.try_emplace(port).first->second;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Takes in at most one frame from what was read ahead and what the driver
// holds. Fewer than a header's bytes in both take nothing (what is queued is
// read ahead all the same, so a host waiting on the descriptor is not woken
// again by bytes the pump cannot use yet). Returns false where no read-ahead
// buffer could be had and nothing was read: the pump then reads directly.
bool takeInOneFrameReadingAhead(LinkContext& context, platform::Handle port) {
  ReadAheadBuffer* ahead = readAheadFor(context, port, false);
  if (ahead == nullptr || ahead->size() < kFrameHeaderSize) {
    std::size_t queued = 0;
    if (!platform::queuedBytes(port, queued) || queued == 0) return true;
    if (ahead == nullptr && (ahead = readAheadFor(context, port, true)) == nullptr) return false;
    std::size_t before = ahead->size();
    // A read cut short of the count is read on, so a header already queued is
    // taken now; one that brought nothing leaves the stream where it was.
    bool brought = readAhead(port, *ahead, queued);
    while (brought && ahead->size() < kFrameHeaderSize && ahead->size() - before < queued) {
      brought = readAhead(port, *ahead);
    }
    if (ahead->size() < kFrameHeaderSize) return true;
  }
  std::uint8_t header[kFrameHeaderSize];
  std::memcpy(header, ahead->data(), kFrameHeaderSize);
  ahead->drop(kFrameHeaderSize);
  FrameHeader frame = decodeFrameHeader(header);
  ByteQueue& buffer = context.bufferFor(frame.channel);
  WaitBudget budget;
  PayloadIntake intake = receivePayloadReadingAhead(port, *ahead, buffer, frame.length, budget);
  if (context.capture.on()) captureIntake(context.capture, port, header, frame, buffer, intake);
  return true;
}

}  // namespace

FrameHeader decodeFrameHeader(const std::uint8_t (&header)[kFrameHeaderSize]) {
  return FrameHeader{littleEndianWord(header + 4), littleEndianWord(header + 8)};
}

std::uint32_t pumpReceive(LinkContext& context, std::int32_t channel, platform::Handle port) {
  const ByteQueue& requested = context.bufferFor(static_cast<std::uint32_t>(channel));
  PumpLock lock(context.mutex);
  if (!platform::readsAhead() || !takeInOneFrameReadingAhead(context, port)) takeInOneFrame(context, port);
  // Read under the lock: a pump of another thread may be growing this buffer.
  return static_cast<std::uint32_t>(requested.size());
}

void dropReadAhead(LinkContext& context, platform::Handle port) { context.readAhead.erase(port); }

std::int32_t readReceived(LinkContext& context, std::int32_t channel, void* destination,
                          std::uint32_t length, std::uint32_t* taken) {
  if (taken == nullptr || (destination == nullptr && length != 0)) return 0;
  ByteQueue& buffer = context.bufferFor(static_cast<std::uint32_t>(channel));
  if (length > buffer.size()) return 0;
  buffer.take(destination, length);
  *taken = length;
  return 1;
}

}  // namespace lanewire
