// A growable byte buffer that is appended to at the back and consumed from the
// front. Taking bytes costs what is copied, never what remains behind them.
//
// Bytes can also be staged past the end (read straight from a port into the
// buffer's tail) and become part of the content only when committed, so an
// incomplete payload never shows and is never copied twice.
//
// Storage that a large frame made grow is given back once the bytes it held
// are taken or dropped, so one huge frame does not keep its memory for the
// rest of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lanewire {

class ByteQueue {
 public:
  // Storage up to this size is kept for the next frames however little the
  // queue holds; larger storage is given back once what the queue holds, staged
  // bytes included, fits in a quarter of it.
  static constexpr std::size_t kRetainedCapacity = std::size_t{1} << 20;

  std::size_t size() const { return end_ - begin_; }
  std::size_t capacity() const { return capacity_; }
  const std::uint8_t* data() const { return storage_.get() + begin_; }

  // Appends `count` bytes, committing them together with anything staged.
  void append(const void* bytes, std::size_t count);

  // Copies `count` bytes from the front to `destination` and removes them,
  // then gives back storage the rest no longer needs (see kRetainedCapacity).
  // The caller makes sure that `count <= size()`. Never throws.
  void take(void* destination, std::size_t count);

  // Room for `count` more staged bytes; the pointer is valid until the next
  // call that changes the queue. Throws std::bad_alloc and then changes nothing.
  // `expected` is how many bytes the caller still means to stage in all (a
  // payload's announced rest): when it is within a few doublings, growth makes
  // room for all of it at once.
  std::uint8_t* stagingSpace(std::size_t count, std::size_t expected = 0);
  void stage(std::size_t count) { staged_ += count; }
  std::size_t staged() const { return staged_; }
  void commitStaged();
  // Drops what is staged and gives back storage the content no longer needs. Never throws.
  void discardStaged();

 private:
  void makeRoom(std::size_t count, std::size_t expected);
  void giveBackUnusedStorage() noexcept;

  std::unique_ptr<std::uint8_t[]> storage_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;   // first byte not yet taken
  std::size_t end_ = 0;     // one past the last committed byte
  std::size_t staged_ = 0;  // bytes staged after end_
};

}  // namespace lanewire
