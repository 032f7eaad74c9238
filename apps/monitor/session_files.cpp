#include "session_files.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "capture_file.h"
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

// Opens `path` with fopen's `mode`, or records why not.
std::FILE* openFile(const std::string& path, const char* mode, const char* what, std::string& error) {
  if (path.empty() || !error.empty()) return nullptr;
  std::FILE* file = std::fopen(path.c_str(), mode);
  if (file == nullptr) {
    error = std::string("cannot write the ") + what + " " + path + ": " + systemReason(errno);
  }
  return file;
}

std::uint8_t channelByte(std::int32_t channel) { return static_cast<std::uint8_t>(channel == 1 ? 1 : 0); }

}  // namespace

SessionFiles::SessionFiles(const SessionFilePaths& paths, const std::string& portName, std::ostream& out,
                           std::ostream& err)
    : err_(err) {
  // Text mode for the log and the script, so they end lines as the system's text files do.
  std::FILE* log = openFile(paths.log, "a", "log", error_);
  capture_ = {openFile(paths.capture, "wb", "capture", error_), paths.capture};
  recordingFile_ = {openFile(paths.recording, "w", "recording", error_), paths.recording};
  if (!error_.empty()) {
    for (std::FILE* file : {log, capture_.file, recordingFile_.file}) {
      if (file != nullptr) std::fclose(file);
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
  if (log != nullptr) log_ = std::make_unique<SessionLog>(log, out, err);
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

// Flushed at every event, so the files are whole up to the last event even
// when a second Ctrl-C ends the program at once. A file that cannot be
// written (a full disk) is reported once and then left alone.
void SessionFiles::write(OutputFile& output, const void* data, std::size_t size) {
  if (output.file == nullptr) return;
  if (std::fwrite(data, 1, size, output.file) == size && std::fflush(output.file) == 0) return;
  std::string reason = systemReason(errno);
  err_ << "lanewire-monitor: cannot write " << output.path << ": " << reason << "; it ends here\n" << std::flush;
  std::fclose(output.file);
  output.file = nullptr;
}

}  // namespace lanewire::tools
