// A scripted stand-in for the capture's operating system (capture_output.h):
// the variable's value, files held in memory, a fixed clock and process id,
// and a failing open or write on demand.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lanewire::fake {

struct FakeCaptureOutput {
  static FakeCaptureOutput& instance();
  // Back to no variable, no files, no faults.
  void reset() { *this = FakeCaptureOutput(); }

  std::string setting;  // LANEWIRE_CAPTURE's value
  unsigned settingReads = 0;
  std::map<std::string, std::vector<std::uint8_t>> files;  // by path, as opened
  std::vector<std::string> opened;                       // each path asked for
  bool failOpen = false;
  unsigned failWriteAt = 0;  // 1-based write from which every write fails (0: none)
  bool throwOnWrite = false;
  unsigned writes = 0, closes = 0;
  std::uint64_t nowMicroseconds = 1'700'000'000'000'000ull;
  std::uint32_t pid = 4242;
};

}  // namespace lanewire::fake
