/*
 * Plays the device's side of an open port by polling: every wait here is a loop over the clock,
 * the stop request and the port's input. What is read joins a queue of unclaimed bytes, from whose
 * front a receive step takes its share and which linger shows and empties. A count beside the
 * queue says how many of its leading bytes were printed on arrival, so that they are not printed
 * again. Frames leave through send and write, which keep the totals for printSummary.
 */
#include "device_session.h"

#include <algorithm>
#include <cstdio>

#include "frame_encoding.h"
#include "numbers.h"
#include "hex_dump.h"

namespace lanewire::tools {
namespace {

constexpr std::uint32_t kPollMs = 2;

std::string bytesWord(std::uint64_t count) { return counted(count, "byte"); }

}  // namespace

// Just 1 is singular, so 0 gives "0 frames"; the noun must be one that takes a plain "s".
std::string counted(std::uint64_t count, const char* noun) {
  return std::to_string(count) + ' ' + noun + (count == 1 ? "" : "s");
}

// The session keeps references to the seam and the stream, so both must outlive it. The summary's
// time runs from here, waits and lingering included.
DeviceSession::DeviceSession(SimulatorSeam& seam, PortHandle port, std::string portName, DeviceOptions options,
                             std::ostream& out)
    : seam_(seam),
      port_(port),
      portName_(std::move(portName)),
      options_(options),
      out_(out),
      startMs_(seam.clock.nowMs()) {}

void DeviceSession::runScript(const Script& script, const std::string& scriptName) {
  for (const Step& step : script.steps) {
    if (seam_.stop.requested()) return;
    try {
      if (auto* frame = std::get_if<FrameStep>(&step.action)) {
        send(*frame, nullptr);
      } else if (auto* delay = std::get_if<DelayStep>(&step.action)) {
        waitUntil(seam_.clock.nowMs() + delay->milliseconds);
      } else {
        receive(std::get<ReceiveStep>(step.action));
      }
    } catch (const DeviceError& error) {
      // Puts the place in front, as in "demo.txt:7: waited 5000 ms for 13 bytes from the host, got
      // 4". WriteInterrupted is no DeviceError, so it passes through unchanged.
      throw DeviceError(scriptName + ':' + std::to_string(step.line) + ": " + error.what());
    }
  }
}

void DeviceSession::runLoad(const LoadPlan& load) {
  std::uint64_t start = seam_.clock.nowMs();
  for (std::uint64_t index = 0; index < load.count && !seam_.stop.requested(); ++index) {
    // Due times are counted from the start, not from the frame before, so rounding does not add
    // up: at 3 frames a second they fall at 0, 333, 666 and 1000 ms. A frame that is late goes out
    // at once, and the load catches up.
    if (load.framesPerSecond > 0) waitUntil(start + index * 1000 / load.framesPerSecond);
    // A stop during the wait ends the load before the next frame: its write could block.
    if (seam_.stop.requested()) break;
    send(loadFrame(load, index), nullptr, Shown::No);
    // waitUntil reads nothing when no rate is set or the frame is already due, so input is also
    // taken here.
    takeInput();
  }
}

void DeviceSession::linger(std::optional<std::uint32_t> milliseconds) {
  // Without a duration the end is a time the clock does not reach, which leaves the stop request
  // to end the loop.
  std::uint64_t until = milliseconds ? seam_.clock.nowMs() + *milliseconds : UINT64_MAX;
  while (seam_.clock.nowMs() < until && !seam_.stop.requested()) {
    takeInput();
    showUnclaimed();
    seam_.clock.sleepMs(kPollMs);
  }
  // Picks up what came during the last sleep. With a duration of 0, or after a stop, the loop is
  // skipped and this is the one read.
  takeInput();
  showUnclaimed();
}

void DeviceSession::printSummary() const {
  // At least 1 ms, so that a very short run does not divide by a span of zero.
  std::uint64_t elapsed = std::max<std::uint64_t>(seam_.clock.nowMs() - startMs_, 1);
  std::string rate = perSecond(framesSent_, elapsed) + " frames/s, " + perSecond(bytesSent_, elapsed) + " bytes/s";
  out_ << "sent " << counted(framesSent_, "frame") << ", " << bytesWord(bytesSent_) << " (" << rate << "); received "
       << bytesWord(bytesReceived_) << '\n';
  out_.flush();
}

void DeviceSession::send(const FrameStep& frame, const char* note, Shown shown) {
  std::vector<Bytes> writes = frameWrites(frame);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (i > 0) waitUntil(seam_.clock.nowMs() + frame.gapMs);
    // Throws instead of returning, so the caller learns that the host holds part of a frame. Here
    // i is the number of parts already written: a stop before the second of two reports "1 of its
    // 2".
    if (i > 0 && seam_.stop.requested()) {
      throw WriteInterrupted("stopped between the writes of a split frame: " + std::to_string(i) + " of its " +
                             std::to_string(writes.size()) + " went out");
    }
    write(writes[i]);
  }
  // Reached once every part is out. A frame broken off by an exception is not counted, though
  // write has already added the bytes that left.
  framesSent_ += 1;
  std::size_t size = kFrameHeaderSize + frame.payload.size();
  // With a 9-byte payload the frame is 12 + 9 = 21 bytes, and truncate=15 is shown as "cut to 15
  // of its 21 frame bytes".
  std::size_t sent = frame.truncatedSize.value_or(size);
  if (options_.quiet || shown == Shown::No) return;
  out_ << "-> ch" << frame.channel << ' ' << bytesWord(frame.payload.size());
  if (note != nullptr) out_ << " (" << note << ')';
  if (writes.size() > 1) out_ << ", in " << writes.size() << " writes " << frame.gapMs << " ms apart";
  for (std::size_t i = 0; i < frame.corrupted.size(); ++i) out_ << (i == 0 ? ", inverted at " : ",") << frame.corrupted[i];
  if (frame.truncatedSize) out_ << ", cut to " << sent << " of its " << size << " frame bytes";
  out_ << '\n';
  out_.flush();
}

void DeviceSession::receive(const ReceiveStep& step) {
  std::uint64_t deadline = seam_.clock.nowMs() + step.timeoutMs;
  takeInput();
  // The count is checked before the deadline, so bytes that arrive during the last sleep still
  // satisfy the step. Bytes queued during earlier steps count too.
  while (unclaimed_.size() < step.count) {
    // Nothing is taken from the queue on a stop; runScript ends before its next step, and linger
    // can still show these bytes.
    if (seam_.stop.requested()) return;
    if (seam_.clock.nowMs() >= deadline) {
      throw DeviceError("waited " + std::to_string(step.timeoutMs) + " ms for " + bytesWord(step.count) +
                        " from the host, got " + std::to_string(unclaimed_.size()));
    }
    seam_.clock.sleepMs(kPollMs);
    takeInput();
  }
  Bytes bytes(unclaimed_.begin(), unclaimed_.begin() + static_cast<std::ptrdiff_t>(step.count));
  unclaimed_.erase(unclaimed_.begin(), unclaimed_.begin() + static_cast<std::ptrdiff_t>(step.count));
  // If 20 queued bytes were all shown on arrival and 13 are claimed, nothing is printed here and
  // the mark drops to 7. Without the session's echo the mark is 0, and all 13 are printed.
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
  long queued = seam_.ports.queuedInput(port_);
  if (queued <= 0) return;
  Bytes chunk(static_cast<std::size_t>(queued));
  // A read may deliver fewer bytes than were queued; the rest of the buffer is cut off.
  chunk.resize(seam_.ports.read(port_, chunk.data(), chunk.size()));
  if (chunk.empty()) return;
  bytesReceived_ += chunk.size();
  // Echoed bytes are queued as well, so a script's receive step can still wait for them.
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
  for (std::uint64_t now = seam_.clock.nowMs(); now < until && !seam_.stop.requested(); now = seam_.clock.nowMs()) {
    takeInput();
    // Sleeps no longer than what is left: with 1 ms to go it sleeps 1 ms, not 2.
    seam_.clock.sleepMs(static_cast<std::uint32_t>(std::min<std::uint64_t>(kPollMs, until - now)));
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
  std::size_t written = seam_.ports.write(port_, bytes.data(), bytes.size());
  // Counted before the checks below, so the summary includes the bytes of a write that was cut
  // short.
  bytesSent_ += written;
  if (written == bytes.size()) return;
  // A short write means a stop or a failure. The two have different exception types because
  // simulate gives them different exit statuses.
  if (seam_.stop.requested()) {
    throw WriteInterrupted("stopped inside a write: " + std::to_string(written) + " of its " + bytesWord(bytes.size()) +
                           " went out");
  }
  throw DeviceError("cannot write to " + portName_ + ": " + seam_.ports.lastErrorText());
}

}  // namespace lanewire::tools
