// A platform that costs next to nothing, for measuring the library's own work:
// one port whose driver hands out an endless (or counted) run of identical
// frames, synthesised on read so even huge payloads take no memory of their
// own; a real in-process mutex for the named one; and counters of each call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"

namespace lanewire::bench {

struct NullPortCounters {
  std::uint64_t statusQueries = 0;
  std::uint64_t reads = 0;
  std::uint64_t waits = 0;  // polls that found nothing new
};

class NullPort {
 public:
  static NullPort& instance();

  // The driver holds `queued` bytes that never make a header.
  void idle(std::size_t queued);
  // The driver holds `frames` frames (0: without end) for `channel`, each with
  // `payloadLength` bytes, and reports at most `queueLimit` bytes at a time.
  void loadFrames(std::uint32_t channel, std::size_t payloadLength, std::uint64_t frames,
                  std::size_t queueLimit = SIZE_MAX);

  bool queued(std::size_t& count);
  std::size_t read(std::uint8_t* destination, std::size_t count);

  NullPortCounters counters;

 private:
  std::uint64_t remaining() const;

  std::uint8_t header_[12] = {};
  std::size_t payloadLength_ = 0;
  std::size_t frameSize_ = 0;
  std::size_t position_ = 0;  // within the current frame
  std::uint64_t framesLeft_ = 0;  // including the current one
  bool endless_ = false;
  std::size_t idleQueued_ = 0;
  std::size_t queueLimit_ = SIZE_MAX;
};

inline constexpr platform::Handle kNullPortHandle = 0x5000;

}  // namespace lanewire::bench
