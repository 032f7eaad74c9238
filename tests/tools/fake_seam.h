// The tools' seam faked for native tests: a virtual clock that runs events
// at chosen times, a stop request, and ports whose line, input and writes a
// test scripts. Safe to share between a pumping and a watching thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"
#include "tool_seam.h"
#include "typed_lines.h"

namespace lanewire::tools::testing {

// The typed line taken off a screen as a terminal does it (the Linux way),
// for the cases that read what the screen was sent.
inline void clearWithTerminalSequence(std::ostream& screen) { screen << "\r\x1b[K"; }

class VirtualClock : public Clock {
 public:
  std::uint64_t nowMs() override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return now_;
  }
  // Advances the time, running each event whose time is reached on the way.
  void sleepMs(std::uint32_t milliseconds) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::uint64_t until = now_ + milliseconds;
    while (!events_.empty() && events_.begin()->first <= until) {
      auto event = events_.begin();
      now_ = std::max(now_, event->first);
      auto action = std::move(event->second);
      events_.erase(event);
      action();
    }
    now_ = until;
  }
  void at(std::uint64_t ms, std::function<void()> action) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    events_.emplace(ms, std::move(action));
  }
  void set(std::uint64_t ms) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    now_ = ms;
  }

 private:
  std::recursive_mutex mutex_;
  std::uint64_t now_ = 0;
  std::multimap<std::uint64_t, std::function<void()>> events_;
};

class FakeStop : public StopRequest {
 public:
  bool requested() override { return requested_; }
  void request() { requested_ = true; }
  bool armed = false;
  void arm() override { armed = true; }

 private:
  std::atomic<bool> requested_{false};
};

struct Write {
  std::uint64_t atMs;
  Bytes bytes;
};

// A saved line state, named by when it was read.
struct FakeSavedLine : SavedLine {
  explicit FakeSavedLine(std::string read) : when(std::move(read)) {}
  std::string when;
};

class FakePorts : public SerialPorts {
 public:
  explicit FakePorts(Clock& clock) : clock_(clock) {}

  PortHandle open(const std::string& name) override {
    opened = name;
    return openResult;
  }
  void close(PortHandle port) override { closed.push_back(port); }
  bool isSerialLine(PortHandle) override { return serialLine; }
  bool takeLine(PortHandle) override { return true; }
  bool configure(PortHandle, const LineSettings& settings, std::string& refused) override {
    configured = settings;
    ++configures;
    refused = refuse;
    return refuse.empty();
  }
  // The fake line keeps what it was set to, unless `kept` says otherwise.
  bool readLine(PortHandle, LineSettings& now) override {
    now = kept ? *kept : configured;
    return true;
  }
  std::unique_ptr<SavedLine> saveLine(PortHandle) override { return std::make_unique<FakeSavedLine>("opened"); }
  bool restoreLine(PortHandle, const SavedLine& saved) override {
    ++restores;
    restored.push_back(static_cast<const FakeSavedLine&>(saved).when);
    return true;
  }
  std::unique_ptr<SavedLine> lineAsFound(const std::string& name) override {
    foundAsked.push_back(name);
    if (!readableBeforeOpen) return nullptr;
    return std::make_unique<FakeSavedLine>("found");
  }
  bool discardInput(PortHandle) override {
    std::lock_guard<std::mutex> lock(mutex_);
    input_.clear();
    return true;
  }
  std::size_t outputQueueBytes(PortHandle) override { return outputQueue; }
  long queuedInput(PortHandle) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<long>(input_.size());
  }
  std::size_t read(PortHandle, std::uint8_t* destination, std::size_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t taken = std::min(count, input_.size());
    std::copy_n(input_.begin(), taken, destination);
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(taken));
    return taken;
  }
  // A write takes everything, unless `blockingWrite` says it blocks: then it
  // takes that many bytes and returns when a stop comes (`onBlock` brings it).
  std::size_t write(PortHandle, const std::uint8_t* source, std::size_t count) override {
    std::size_t taken = count;
    if (blockingWrite && *blockingWrite < count) {
      taken = *blockingWrite;
      if (onBlock) onBlock();
    }
    writes.push_back({clock_.nowMs(), Bytes(source, source + taken)});
    return taken;
  }
  LineState state(PortHandle) override { return line; }
  // Breaks are kept as the times the line went into break and out of it.
  bool setBreak(PortHandle, bool on) override {
    if (!hasModemLines) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    breaks.push_back({clock_.nowMs(), on});
    return true;
  }
  bool modemLines(PortHandle, ModemLines& now) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hasModemLines) return false;
    now = modem_;
    return true;
  }
  // The device drives its modem lines.
  void drive(ModemLines lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    modem_ = lines;
  }
  PumpMutex pumpMutex() override { return mutex; }
  std::string lastErrorText() override { return reason; }

  // The host writes `text` to the device's end.
  void arrive(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    input_.insert(input_.end(), text.begin(), text.end());
  }

  PortHandle openResult = 7;
  bool serialLine = true;
  std::string refuse;  // what configure refuses, when not empty
  std::atomic<LineState> line{LineState::Up};
  std::atomic<PumpMutex> mutex{PumpMutex::Free};
  std::string reason = "Input/output error (errno 5)";
  std::optional<std::size_t> blockingWrite;
  std::atomic<bool> hasModemLines{true};  // false: a pty's, with no break and no modem lines
  std::function<void()> onBlock;

  std::string opened;
  std::vector<PortHandle> closed;
  LineSettings configured;
  int configures = 0;
  std::optional<LineSettings> kept;  // what a read of the line gives back, when not what was set
  int restores = 0;
  std::vector<std::string> restored;  // the `when` of each state put back
  bool readableBeforeOpen = true;     // whether lineAsFound reads the line
  std::size_t outputQueue = 0;        // the driver's output queue as reported; 0: not reported
  std::vector<std::string> foundAsked;
  std::vector<Write> writes;
  struct BreakChange {
    std::uint64_t atMs;
    bool on;
    bool operator==(const BreakChange&) const = default;
  };
  std::vector<BreakChange> breaks;

 private:
  Clock& clock_;
  std::mutex mutex_;
  Bytes input_;
  ModemLines modem_;
};

// Standard input's lines as a test types them, at times on the virtual clock.
class FakeTypedLines : public TypedLines {
 public:
  void type(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
  }
  void end() { ended_ = true; }
  std::vector<std::string> take() override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> taken;
    taken.swap(lines_);
    return taken;
  }
  bool ended() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_ && lines_.empty();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::atomic<bool> ended_{false};
};

}  // namespace lanewire::tools::testing
