// What a monitor session tells the files it writes beside its output (a
// capture, a recording): each payload received and each write made through
// the library, as they happen.
#pragma once

#include <cstdint>
#include <string>

#include "bytes.h"

namespace lanewire::tools {

class SessionObserver {
 public:
  virtual ~SessionObserver() = default;
  // A whole payload the library delivered on `channel` (0 or 1).
  virtual void received(std::int32_t channel, const Bytes& payload) = 0;
  // Bytes written to the device through the library's write on `channel`.
  virtual void sent(std::int32_t channel, const Bytes& bytes) = 0;
  // The line went away (`reason` says how), and came back `goneMs` later:
  // the files mark the gap.
  virtual void lineLost(const std::string& /*reason*/) {}
  virtual void lineBack(std::uint64_t /*goneMs*/) {}
};

}  // namespace lanewire::tools
