#include "device_session.h"

#include <algorithm>
#include <cstdio>

#include "frame_encoding.h"
#include "hex_dump.h"

namespace lanewire::tools {
namespace {

constexpr std::uint32_t kPollMs = 2;

std::string bytesWord(std::uint64_t count) { return counted(count, "byte"); }

}  // namespace

std::string counted(std::uint64_t count, const char* noun) {
  return std::to_string(count) + ' ' + noun + (count == 1 ? "" : "s");
}

DeviceSession::DeviceSession(os::Handle port, std::string portName, DeviceOptions options, std::ostream& out)
    : port_(port), portName_(std::move(portName)), options_(options), out_(out), startMs_(os::nowMs()) {}

void DeviceSession::runScript(const Script& script, const std::string& scriptName) {
  for (const Step& step : script.steps) {
    if (os::interrupted()) return;
    try {
      if (auto* frame = std::get_if<FrameStep>(&step.action)) {
        send(*frame, nullptr);
      } else if (auto* delay = std::get_if<DelayStep>(&step.action)) {
        waitUntil(os::nowMs() + delay->milliseconds);
      } else {
        receive(std::get<ReceiveStep>(step.action));
      }
    } catch (const DeviceError& error) {
      throw DeviceError(scriptName + ':' + std::to_string(step.line) + ": " + error.what());
    }
  }
}

void DeviceSession::runLoad(const LoadPlan& load) {
  std::uint64_t start = os::nowMs();
  for (std::uint64_t index = 0; index < load.count && !os::interrupted(); ++index) {
    if (load.framesPerSecond > 0) waitUntil(start + index * 1000 / load.framesPerSecond);
    send(loadFrame(load, index), nullptr, false);
    takeInput();
  }
}

void DeviceSession::linger(std::optional<std::uint32_t> milliseconds) {
  std::uint64_t until = milliseconds ? os::nowMs() + *milliseconds : UINT64_MAX;
  while (os::nowMs() < until && !os::interrupted()) {
    takeInput();
    showUnclaimed();
    os::sleepMs(kPollMs);
  }
  takeInput();
  showUnclaimed();
}

void DeviceSession::printSummary() const {
  std::uint64_t elapsed = std::max<std::uint64_t>(os::nowMs() - startMs_, 1);
  char rate[64];
  std::snprintf(rate, sizeof rate, "%.1f frames/s, %.1f bytes/s", static_cast<double>(framesSent_) * 1000.0 / static_cast<double>(elapsed),
                static_cast<double>(bytesSent_) * 1000.0 / static_cast<double>(elapsed));
  out_ << "sent " << counted(framesSent_, "frame") << ", " << bytesWord(bytesSent_) << " (" << rate << "); received "
       << bytesWord(bytesReceived_) << '\n';
  out_.flush();
}

void DeviceSession::send(const FrameStep& frame, const char* note, bool show) {
  std::vector<Bytes> writes = frameWrites(frame);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (i > 0) waitUntil(os::nowMs() + frame.gapMs);
    write(writes[i]);
  }
  framesSent_ += 1;
  std::size_t size = kFrameHeaderSize + frame.payload.size();
  std::size_t sent = frame.truncatedSize.value_or(size);
  if (options_.quiet || !show) return;
  out_ << "-> ch" << frame.channel << ' ' << bytesWord(frame.payload.size());
  if (note != nullptr) out_ << " (" << note << ')';
  if (writes.size() > 1) out_ << ", in " << writes.size() << " writes " << frame.gapMs << " ms apart";
  for (std::size_t i = 0; i < frame.corrupted.size(); ++i) out_ << (i == 0 ? ", inverted at " : ",") << frame.corrupted[i];
  if (frame.truncatedSize) out_ << ", cut to " << sent << " of its " << size << " frame bytes";
  out_ << '\n';
  out_.flush();
}

void DeviceSession::receive(const ReceiveStep& step) {
  std::uint64_t deadline = os::nowMs() + step.timeoutMs;
  takeInput();
  while (unclaimed_.size() < step.count) {
    if (os::interrupted()) return;
    if (os::nowMs() >= deadline) {
      throw DeviceError("waited " + std::to_string(step.timeoutMs) + " ms for " + bytesWord(step.count) +
                        " from the host, got " + std::to_string(unclaimed_.size()));
    }
    os::sleepMs(kPollMs);
    takeInput();
  }
  Bytes bytes(unclaimed_.begin(), unclaimed_.begin() + static_cast<std::ptrdiff_t>(step.count));
  unclaimed_.erase(unclaimed_.begin(), unclaimed_.begin() + static_cast<std::ptrdiff_t>(step.count));
  std::size_t alreadyShown = std::min(unclaimedShown_, bytes.size());
  unclaimedShown_ -= alreadyShown;
  if (alreadyShown < bytes.size()) showReceived(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(alreadyShown), bytes.end()));
  if (step.echoChannel) {
    FrameStep echo;
    echo.channel = *step.echoChannel;
    echo.payload = bytes;
    send(echo, "echo");
  }
  out_.flush();
}

void DeviceSession::takeInput() {
  long queued = os::queuedInput(port_);
  if (queued <= 0) return;
  Bytes chunk(static_cast<std::size_t>(queued));
  chunk.resize(os::readPort(port_, chunk.data(), chunk.size()));
  if (chunk.empty()) return;
  bytesReceived_ += chunk.size();
  unclaimed_.insert(unclaimed_.end(), chunk.begin(), chunk.end());
  if (options_.echoChannel) {
    // What came in is shown before the echo that answers it.
    showReceived(chunk);
    unclaimedShown_ = unclaimed_.size();
    FrameStep echo;
    echo.channel = *options_.echoChannel;
    echo.payload = chunk;
    send(echo, "echo");
  }
}

void DeviceSession::waitUntil(std::uint64_t until) {
  for (std::uint64_t now = os::nowMs(); now < until && !os::interrupted(); now = os::nowMs()) {
    takeInput();
    os::sleepMs(static_cast<std::uint32_t>(std::min<std::uint64_t>(kPollMs, until - now)));
  }
}

void DeviceSession::showUnclaimed() {
  if (unclaimedShown_ < unclaimed_.size()) {
    showReceived(Bytes(unclaimed_.begin() + static_cast<std::ptrdiff_t>(unclaimedShown_), unclaimed_.end()));
  }
  unclaimed_.clear();
  unclaimedShown_ = 0;
}

void DeviceSession::showReceived(const Bytes& bytes) {
  if (options_.quiet) return;
  out_ << "<- " << bytesWord(bytes.size()) << '\n' << hexDump(bytes);
  out_.flush();
}

void DeviceSession::write(const Bytes& bytes) {
  std::size_t written = os::writePort(port_, bytes.data(), bytes.size());
  bytesSent_ += written;
  if (written == bytes.size()) return;
  if (os::interrupted()) {
    throw WriteInterrupted("stopped inside a write: " + std::to_string(written) + " of its " + bytesWord(bytes.size()) +
                           " went out");
  }
  throw DeviceError("cannot write to " + portName_ + ": " + os::lastErrorText());
}

}  // namespace lanewire::tools
