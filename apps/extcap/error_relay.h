// Passes the monitor's standard error and notes on to Wireshark, which shows
// what an extcap program writes there as an error of the capture. Once Wireshark has asked the
// capture to stop, what the monitor says while it stops (a write to the
// closed FIFO that failed, its totals) is no error of the capture, and is
// dropped; so is its "stopping", whoever asked.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

namespace lanewire::tools {

class ErrorRelay {
 public:
  explicit ErrorRelay(std::ostream& out) : out_(out) {}

  // Bytes the monitor wrote to its standard error; whole lines go on at once.
  void take(const char* bytes, std::size_t count);
  // From now on nothing more goes on.
  void stopAsked() { stopped_ = true; }
  // The monitor has ended: a last line without its newline goes on too.
  void finish();

 private:
  std::ostream& out_;
  std::string pending_;
  bool stopped_ = false;
};

}  // namespace lanewire::tools
