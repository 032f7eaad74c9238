// Bytes of a port read ahead of the frame the pump takes in. Where counted
// bytes stay queued (termios), the pump reads everything the driver holds in
// one read and serves the next headers and payloads from here, so a stream of
// small frames costs a read per burst rather than system calls per frame.
// The bytes belong to the port's handle until the library closes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace lanewire {

class ReadAheadBuffer {
 public:
  // More than a tty ever holds for its reader (4 KiB), so one read empties it.
  static constexpr std::size_t kCapacity = 16384;

  // Allocates the whole capacity at once; throws std::bad_alloc.
  ReadAheadBuffer() : storage_(new std::uint8_t[kCapacity]) {}

  std::size_t size() const { return end_ - begin_; }
  const std::uint8_t* data() const { return storage_.get() + begin_; }
  void drop(std::size_t count) {
    begin_ += count;
    if (begin_ == end_) begin_ = end_ = 0;
  }

  // The free room after the bytes held, which move to the front first (the
  // pump reads ahead only when it holds less than a header, so that is cheap).
  std::uint8_t* room(std::size_t& count) {
    if (begin_ != 0) {
      std::memmove(storage_.get(), storage_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    count = kCapacity - end_;
    return storage_.get() + end_;
  }
  void added(std::size_t count) { end_ += count; }

 private:
  std::unique_ptr<std::uint8_t[]> storage_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace lanewire
