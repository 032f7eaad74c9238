// --log: what the monitor prints, appended to a file as it is printed, each
// line stamped with the wall-clock time it began, e.g.
//   2026-12-23T14:05:09.412+01:00 ch0 16 bytes
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

namespace lanewire::tools {

// ISO 8601 local time with milliseconds and the offset from UTC.
std::string isoTimestamp(std::int64_t unixMs);
// Milliseconds since 1970-01-01 UTC.
std::int64_t wallClockMs();

class SessionLog {
 public:
  // Copies everything written to `out` and `err` into `file` (open for
  // appending, and closed by this log), a line at a time, stamped with
  // `stamp()`'s text taken at each line's first character. The streams print
  // as before; they get their own buffers back when the log ends.
  // A write to `file` that fails is reported on `err` (not into the log) and
  // closes the file; the streams print on.
  SessionLog(std::FILE* file, std::string path, std::ostream& out, std::ostream& err,
             std::function<std::string()> stamp = [] { return isoTimestamp(wallClockMs()); });
  ~SessionLog();
  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;

  // True once a write to the file failed: the log misses what came after.
  bool failed();
  const std::string& path() const { return path_; }

  class Tee;

 private:
  void writeLine(const std::string& line);

  std::FILE* file_;
  std::string path_;
  bool failed_ = false;
  std::function<std::string()> stamp_;
  std::mutex mutex_;  // the two streams may be written from different threads
  std::ostream& out_;
  std::ostream& err_;
  std::unique_ptr<Tee> outTee_;
  std::unique_ptr<Tee> errTee_;
};

}  // namespace lanewire::tools
