// The files a monitor session writes beside what it prints, each asked for
// by its option: --log (what it prints, stamped), --pcap (a capture) and
// --record (a device script that replays the session).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "monitor_settings.h"
#include "session_log.h"
#include "session_observer.h"
#include "session_recording.h"

namespace lanewire::tools {

// How long a capture FIFO's reader is awaited, and what ends the wait early.
struct ReaderWait {
  std::uint32_t ms = 0;
  std::function<bool()> stopped = {};
};

class SessionFiles : public SessionObserver {
 public:
  // Opens the files named (the log for appending, the others anew; each as
  // output_file.h opens it: no link followed, no open that blocks, regular
  // files, the capture also a FIFO of the user's own) and, with a log, starts
  // copying `out` and `err` into it. Every file is opened before any is
  // emptied: on failure error() names the file and the reason, and each file
  // is as it was before (one this made is removed).
  SessionFiles(const SessionFilePaths& paths, const std::string& portName, std::ostream& out, std::ostream& err,
               const ReaderWait& readerWait = {});
  ~SessionFiles() override;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // The files a write to failed, each reported to `err` when it failed and
  // closed then, e.g. "the capture x.pcapng"; the session went on without them.
  std::vector<std::string> incomplete();

  void received(std::int32_t channel, const Bytes& payload) override;
  void sent(std::int32_t channel, const Bytes& bytes) override;
  void lineLost(const std::string& reason) override;
  void lineBack(std::uint64_t goneMs) override;

 private:
  struct OutputFile {
    std::FILE* file = nullptr;
    std::string path;
    const char* what = "";
    bool failed = false;
  };
  void write(OutputFile& output, const void* data, std::size_t size);

  std::string error_;
  std::ostream& err_;
  std::mutex mutex_;  // payloads and writes may be told from different threads
  OutputFile capture_;
  OutputFile recordingFile_;
  std::optional<SessionRecording> recording_;
  std::unique_ptr<SessionLog> log_;
};

}  // namespace lanewire::tools
