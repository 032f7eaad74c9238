#include "session_files.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "capture_file.h"
#include "output_file.h"
#include "seconds_text.h"
#include "system_reason.h"

namespace lanewire::tools {
namespace {

std::uint64_t steadyMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::uint64_t unixMicroseconds() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

std::string systemReason(int code) { return errnoReason(code); }

// An output being opened: kept as it was until every output is open.
using Opening = OpenedOutput;

// Opens `path` without emptying or overwriting it (output_file.h), or records why not.
Opening openKeeping(const std::string& path, const OutputRules& rules, const char* what, std::string& error) {
  if (path.empty() || !error.empty()) return {};
  std::string reason;
  Opening opening = openOutput(path, rules, reason);
  if (opening.file == nullptr) error = std::string("cannot write the ") + what + " " + path + ": " + reason;
  return opening;
}

// Empties a regular output once every output is open, so that it starts anew.
std::FILE* startedAnew(Opening& opening, const std::string& path, const char* what, std::string& error) {
  if (opening.file == nullptr || !opening.regular) return opening.file;
  std::string reason;
  if (!emptyOutput(opening.file, reason)) error = std::string("cannot write the ") + what + " " + path + ": " + reason;
  return opening.file;
}

std::uint8_t channelByte(std::int32_t channel) { return static_cast<std::uint8_t>(channel == 1 ? 1 : 0); }

}  // namespace

SessionFiles::SessionFiles(const SessionFilePaths& paths, const std::string& portName, std::ostream& out,
                           std::ostream& err, const ReaderWait& readerWait)
    : err_(err) {
  // Text mode for the log and the script, so they end lines as the system's text files do.
  // Only the capture may be a FIFO: Wireshark's, which it reads as it is written.
  Opening log = openKeeping(paths.log, OutputRules{}, "log", error_);
  OutputRules captureRules{.binary = true, .fifo = true, .readerWaitMs = readerWait.ms, .stopped = readerWait.stopped};
  Opening capture = openKeeping(paths.capture, captureRules, "capture", error_);
  Opening recording = openKeeping(paths.recording, OutputRules{}, "recording", error_);
  if (error_.empty()) {
    capture_ = {startedAnew(capture, paths.capture, "capture", error_), paths.capture, "capture"};
    recordingFile_ = {startedAnew(recording, paths.recording, "recording", error_), paths.recording, "recording"};
  }
  if (!error_.empty()) {
    const std::pair<Opening*, const std::string*> outputs[] = {
        {&log, &paths.log}, {&capture, &paths.capture}, {&recording, &paths.recording}};
    for (auto [opening, path] : outputs) {
      if (opening->file != nullptr) std::fclose(opening->file);
      if (opening->made) std::remove(path->c_str());
    }
    capture_.file = recordingFile_.file = nullptr;
    return;
  }
  if (capture_.file != nullptr) {
    Bytes start = captureSectionHeader("lanewire-monitor");
    Bytes interface = captureInterface(portName);
    start.insert(start.end(), interface.begin(), interface.end());
    write(capture_, start.data(), start.size());
  }
  if (recordingFile_.file != nullptr) {
    recording_.emplace(steadyMs());
    std::string header = SessionRecording::header(portName, isoTimestamp(wallClockMs()));
    write(recordingFile_, header.data(), header.size());
  }
  if (log.file != nullptr) log_ = std::make_unique<SessionLog>(log.file, paths.log, out, err);
}

SessionFiles::~SessionFiles() {
  log_.reset();
  for (OutputFile* output : {&capture_, &recordingFile_}) {
    if (output->file != nullptr) std::fclose(output->file);
  }
}

void SessionFiles::received(std::int32_t channel, const Bytes& payload) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (capture_.file != nullptr) {
    Bytes packet = capturePacket(CaptureDirection::DeviceToHost, channelByte(channel), payload, unixMicroseconds());
    write(capture_, packet.data(), packet.size());
  }
  if (recordingFile_.file != nullptr) {
    std::string lines = recording_->received(channel, payload, steadyMs());
    write(recordingFile_, lines.data(), lines.size());
  }
}

void SessionFiles::sent(std::int32_t channel, const Bytes& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (capture_.file != nullptr) {
    Bytes packet = capturePacket(CaptureDirection::HostToDevice, channelByte(channel), bytes, unixMicroseconds());
    write(capture_, packet.data(), packet.size());
  }
  if (recordingFile_.file != nullptr) {
    std::string line = SessionRecording::sent(channel, bytes);
    write(recordingFile_, line.data(), line.size());
  }
}

// The log needs nothing here: the monitor's notes at the gap are printed, and so logged.
void SessionFiles::lineLost(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (capture_.file != nullptr) {
    Bytes packet = captureEvent(pcapng::Event::LineLost, "line lost: " + reason, unixMicroseconds());
    write(capture_, packet.data(), packet.size());
  }
  if (recordingFile_.file != nullptr) {
    std::string line = SessionRecording::lineLost(reason);
    write(recordingFile_, line.data(), line.size());
  }
}

void SessionFiles::lineBack(std::uint64_t goneMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (capture_.file != nullptr) {
    Bytes packet = captureEvent(pcapng::Event::LineBack, "line back after " + secondsText(goneMs) + " s", unixMicroseconds());
    write(capture_, packet.data(), packet.size());
  }
  if (recordingFile_.file != nullptr) {
    std::string line = recording_->lineBack(goneMs, steadyMs());
    write(recordingFile_, line.data(), line.size());
  }
}

std::vector<std::string> SessionFiles::incomplete() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> files;
  if (log_ != nullptr && log_->failed()) files.push_back("the log " + log_->path());
  for (const OutputFile* output : {&capture_, &recordingFile_}) {
    if (output->failed) files.push_back(std::string("the ") + output->what + " " + output->path);
  }
  return files;
}

// Flushed at every event, so the files are whole up to the last event even
// when a second Ctrl-C ends the program at once. A file that cannot be
// written (a full disk) is reported once and closed; the session goes on.
void SessionFiles::write(OutputFile& output, const void* data, std::size_t size) {
  if (output.file == nullptr) return;
  if (std::fwrite(data, 1, size, output.file) == size && std::fflush(output.file) == 0) return;
  std::string reason = systemReason(errno);
  err_ << "lanewire-monitor: cannot write the " << output.what << ' ' << output.path << ": " << reason
       << "; it ends here, incomplete\n"
       << std::flush;
  std::fclose(output.file);
  output.file = nullptr;
  output.failed = true;
}

}  // namespace lanewire::tools
