#include "byte_queue.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace lanewire {

void ByteQueue::append(const void* bytes, std::size_t count) {
  if (count == 0) return;
  std::memcpy(stagingSpace(count), bytes, count);
  stage(count);
  commitStaged();
}

void ByteQueue::take(void* destination, std::size_t count) {
  if (count == 0) return;
  std::memcpy(destination, storage_.get() + begin_, count);
  begin_ += count;
  if (begin_ == end_ && staged_ == 0) begin_ = end_ = 0;
  giveBackUnusedStorage();
}

void ByteQueue::discardStaged() {
  staged_ = 0;
  giveBackUnusedStorage();
}

std::uint8_t* ByteQueue::stagingSpace(std::size_t count, std::size_t expected) {
  if (capacity_ - end_ - staged_ < count) makeRoom(count, expected);
  return storage_.get() + end_ + staged_;
}

void ByteQueue::commitStaged() {
  end_ += staged_;
  staged_ = 0;
}

void ByteQueue::makeRoom(std::size_t count, std::size_t expected) {
  std::size_t kept = end_ - begin_ + staged_;
  if (count > SIZE_MAX - kept) throw std::bad_alloc();
  std::size_t needed = kept + count;
  // Sliding the kept bytes over a dead front at least as large as they are
  // costs no more than the taking that made that front.
  if (needed <= capacity_ && begin_ >= kept) {
    std::memmove(storage_.get(), storage_.get() + begin_, kept);
  } else {
    std::size_t grown = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
    std::size_t capacity = needed > grown ? needed : grown;
    // Each growth holds the old and the new storage at once; growing a large
    // payload piece by piece would do so when it is nearly whole, doubling the
    // peak. The announced rest is trusted only within four times the doubling,
    // so a header's length alone never reserves much more than what arrived.
    if (expected > count && expected <= SIZE_MAX - kept) {
      std::size_t whole = kept + expected;
      if (whole > capacity && whole / 4 <= capacity) capacity = whole;
    }
    // Uninitialised on purpose: untouched pages of a large buffer cost no memory.
    std::unique_ptr<std::uint8_t[]> storage(new std::uint8_t[capacity]);
    if (kept != 0) std::memcpy(storage.get(), storage_.get() + begin_, kept);
    storage_ = std::move(storage);
    capacity_ = capacity;
  }
  end_ -= begin_;
  begin_ = 0;
}

// Moving what is kept costs at most a quarter of the storage, and the next
// move needs half of that taken first, so taking in pieces still costs what
// is copied. Without memory for the smaller storage the larger one is kept.
void ByteQueue::giveBackUnusedStorage() noexcept {
  std::size_t kept = end_ - begin_ + staged_;
  if (capacity_ <= kRetainedCapacity || kept > capacity_ / 4) return;
  if (kept == 0) {
    storage_.reset();
    capacity_ = begin_ = end_ = 0;
    return;
  }
  std::size_t capacity = std::max(kRetainedCapacity, 2 * kept);
  std::unique_ptr<std::uint8_t[]> storage;
  try {
    storage.reset(new std::uint8_t[capacity]);
  } catch (const std::bad_alloc&) {
    return;
  }
  std::memcpy(storage.get(), storage_.get() + begin_, kept);
  storage_ = std::move(storage);
  capacity_ = capacity;
  end_ -= begin_;
  begin_ = 0;
}

}  // namespace lanewire
