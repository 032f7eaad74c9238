#include "session_log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <streambuf>

namespace lanewire::tools {
namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian), for the UTC offset.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  auto yearOfEra = static_cast<unsigned>(year - era * 400);
  unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

std::int64_t secondsOf(const std::tm& time) {
  return daysFromCivil(time.tm_year + 1900, static_cast<unsigned>(time.tm_mon + 1), static_cast<unsigned>(time.tm_mday)) *
             86400 +
         time.tm_hour * 3600 + time.tm_min * 60 + time.tm_sec;
}

std::mutex clockMutex;  // std::localtime and std::gmtime share static results

}  // namespace

std::int64_t wallClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string isoTimestamp(std::int64_t unixMs) {
  std::int64_t wholeSeconds = unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000;
  auto moment = static_cast<std::time_t>(wholeSeconds);
  std::tm local{};
  std::tm utc{};
  {
    std::lock_guard<std::mutex> lock(clockMutex);
    if (const std::tm* found = std::localtime(&moment)) local = *found;
    if (const std::tm* found = std::gmtime(&moment)) utc = *found;
  }
  // Within a day either way; the clamp only keeps the text's width.
  int offsetMinutes = static_cast<int>(std::clamp<std::int64_t>((secondsOf(local) - secondsOf(utc)) / 60, -1439, 1439));
  int offset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(unixMs - wholeSeconds * 1000), offsetMinutes < 0 ? '-' : '+', offset / 60,
                offset % 60);
  return text;
}

// Passes every character on to the stream's own buffer at once, and keeps
// the line in progress for the log.
class SessionLog::Tee : public std::streambuf {
 public:
  Tee(SessionLog& log, std::streambuf* original) : log_(log), original_(original) {}
  ~Tee() override {
    if (!line_.empty()) log_.writeLine(line_);
  }
  std::streambuf* original() const { return original_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char character = traits_type::to_char_type(c);
    keep(&character, 1);
    return original_->sputc(character);
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    keep(text, count);
    return original_->sputn(text, count);
  }

  int sync() override { return original_->pubsync(); }

 private:
  void keep(const char* text, std::streamsize count) {
    for (std::streamsize i = 0; i < count; ++i) {
      if (!inLine_) {
        line_ = log_.stamp_() + ' ';
        inLine_ = true;
      }
      line_ += text[i];
      if (text[i] == '\n') {
        log_.writeLine(line_);
        line_.clear();
        inLine_ = false;
      }
    }
  }

  SessionLog& log_;
  std::streambuf* original_;
  std::string line_;
  bool inLine_ = false;
};

SessionLog::SessionLog(std::FILE* file, std::string path, std::ostream& out, std::ostream& err,
                       std::function<std::string()> stamp)
    : file_(file), path_(std::move(path)), stamp_(std::move(stamp)), out_(out), err_(err),
      outTee_(std::make_unique<Tee>(*this, out.rdbuf())), errTee_(std::make_unique<Tee>(*this, err.rdbuf())) {
  out_.rdbuf(outTee_.get());
  err_.rdbuf(errTee_.get());
}

SessionLog::~SessionLog() {
  out_.flush();
  err_.flush();
  out_.rdbuf(outTee_->original());
  err_.rdbuf(errTee_->original());
  outTee_.reset();
  errTee_.reset();
  if (file_ != nullptr) std::fclose(file_);
}

bool SessionLog::failed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

// Written and flushed a line at a time, so the log is whole up to the last
// line even when a second Ctrl-C ends the program at once.
void SessionLog::writeLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ == nullptr) return;
  bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size() &&
                 (line.back() == '\n' || std::fputc('\n', file_) != EOF) && std::fflush(file_) == 0;
  if (written) return;
  int code = errno;
  std::fclose(file_);
  file_ = nullptr;
  failed_ = true;
  // Past the log, straight to the stream's own buffer: the log is what failed.
  std::string report = "lanewire-monitor: cannot write the log " + path_ + ": " + std::strerror(code) + " (errno " +
                       std::to_string(code) + "); it ends here, incomplete\n";
  std::streambuf* console = errTee_ != nullptr ? errTee_->original() : err_.rdbuf();
  console->sputn(report.data(), static_cast<std::streamsize>(report.size()));
  console->pubsync();
}

}  // namespace lanewire::tools
