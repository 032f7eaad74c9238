/*
 * Turns what happens on the link into pcapng blocks appended to a capture file. `start` opens the
 * file and writes a section header and the library's own interface, and until that has succeeded
 * the hooks do nothing. Each hook hands `record` an encoder, directly or through `event` for those
 * that are told in words; `record` runs it under `mutex_` and writes the result. The mutex guards
 * the file, the block buffer and the table of ports, while the atomic `on_` lets a hook return
 * without locking when no capture runs. A failure closes the file, and the hooks stay idle until
 * another `start` succeeds.
 */
#include "link_capture.h"

#include <cstdio>

namespace lanewire {
namespace {

// Interface 0 is the library itself: events on no port it opened.
constexpr std::uint32_t kLibraryInterface = 0;

// Least significant byte first on every machine: 0x0102 is stored as 02 01 00 00. Needs room for
// four bytes at `at`.
void putWord(std::uint8_t* at, std::uint32_t word) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

// The longest text is 9 characters, 16 hex digits and the terminator, 26 bytes, so it is never
// cut.
std::string handleText(platform::Handle port) {
  char text[32];
  std::snprintf(text, sizeof text, "handle 0x%llx", static_cast<unsigned long long>(port));
  return text;
}

}  // namespace

// One pass from left to right, so what a "%%" leaves is not read again: "%%p" gives "%p", not the
// id. With id 42, "a%p" gives "a42". A "%" at the end or before any other character is kept as it
// is.
std::string expandCapturePath(const std::string& pathTemplate, std::uint32_t processId) {
  std::string path;
  for (std::size_t i = 0; i < pathTemplate.size(); ++i) {
    char next = i + 1 < pathTemplate.size() ? pathTemplate[i + 1] : '\0';
    if (pathTemplate[i] == '%' && next == 'p') {
      path += std::to_string(processId);
      ++i;
    } else if (pathTemplate[i] == '%' && next == '%') {
      path += '%';
      ++i;
    } else {
      path += pathTemplate[i];
    }
  }
  return path;
}

void LinkCapture::startFromEnvironment() noexcept {
  try {
    start(capture_output::readSetting(capture_output::kCaptureVariable));
  } catch (...) {
    // No capture then; the link is not touched.
  }
}

// A call while a file is open changes nothing. The inner try covers the time after the file is
// opened, so an encoder that throws still gets it closed.
void LinkCapture::start(const std::string& pathTemplate) noexcept {
  if (pathTemplate.empty()) return;
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_ != capture_output::kNoFile) return;
    file_ = capture_output::openForAppend(expandCapturePath(pathTemplate, capture_output::processId()).c_str());
    if (file_ == capture_output::kNoFile) return;
    try {
      // A new section each run: a file appended to by many runs holds them all.
      block_.clear();
      pcapng::appendSectionHeader(block_, "lanewire library (a host tool's capture)");
      pcapng::appendInterface(block_, "lanewire");
      // Interface ids count from the start of a section. The library's block above took 0, so the
      // next port opened gets 1.
      interfaces_.clear();
      interfaceCount_ = 1;
      if (capture_output::writeAll(file_, block_.data(), block_.size())) {
        // Set only once the opening blocks are in the file, so no packet can come before them.
        on_.store(true, std::memory_order_release);
        return;
      }
    } catch (...) {
    }
    closeFile();
  } catch (...) {
    // No capture then; the link is not touched.
  }
}

void LinkCapture::stop() noexcept {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    closeFile();
  } catch (...) {
  }
}

// Called with `mutex_` held. Does no harm when no file is open.
void LinkCapture::closeFile() {
  on_.store(false, std::memory_order_release);
  if (file_ != capture_output::kNoFile) capture_output::close(file_);
  file_ = capture_output::kNoFile;
}

// One block per event, encoded into the reused buffer and written in one
// piece. Anything that goes wrong stops the capture: a file with a torn or
// missing block reads worse than one that ends early.
template <class Encode>
void LinkCapture::record(Encode&& encode) noexcept {
  if (!on()) return;
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag was read before the lock was taken; another thread may have closed the file in
    // between.
    if (file_ == capture_output::kNoFile) return;
    try {
      block_.clear();
      encode(block_);
      if (capture_output::writeAll(file_, block_.data(), block_.size())) return;
    } catch (...) {
    }
    closeFile();
  } catch (...) {
    // Without the lock `file_` may not be touched, so only the atomic flag is cleared.
    on_.store(false, std::memory_order_release);
  }
}

std::uint32_t LinkCapture::interfaceOf(platform::Handle port) const {
  auto found = interfaces_.find(port);
  return found != interfaces_.end() ? found->second.id : kLibraryInterface;
}

std::string LinkCapture::portName(platform::Handle port) const {
  auto found = interfaces_.find(port);
  return found != interfaces_.end() ? found->second.name : handleText(port);
}

// Called under the lock, so the time is taken in the order the packets go into the file.
pcapng::Packet LinkCapture::packetOn(platform::Handle port, pcapng::Record record, std::uint8_t channel) const {
  pcapng::Packet packet;
  packet.interfaceId = interfaceOf(port);
  packet.unixMicroseconds = capture_output::unixMicroseconds();
  packet.record = record;
  packet.channel = channel;
  return packet;
}

// `text()` is made under the capture's lock, where it may read the interfaces.
template <class Text>
void LinkCapture::event(platform::Handle port, pcapng::Event kind, Text&& text) noexcept {
  // An event has no channel of its own, so its kind travels in the packet's channel byte.
  record([&](pcapng::Buffer& out) {
    // The interface first: making the words of a close forgets the port's interface.
    pcapng::Packet packet = packetOn(port, pcapng::Record::Event, static_cast<std::uint8_t>(kind));
    std::string words = text();
    // Points into `words`, which must therefore live until the packet is appended.
    packet.bytes = reinterpret_cast<const std::uint8_t*>(words.data());
    packet.size = words.size();
    pcapng::appendPacket(out, packet);
  });
}

void LinkCapture::portOpened(const char* name, platform::Handle port) noexcept {
  record([&](pcapng::Buffer& out) {
    pcapng::appendInterface(out, name);
    // The id must match the block's place in the section, so the count moves once for each
    // interface appended. A handle seen before gets the new id and name.
    interfaces_[port] = Interface{interfaceCount_++, name};
  });
}

void LinkCapture::openFailed(const char* name) noexcept {
  event(platform::kInvalidHandle, pcapng::Event::OpenFailed, [&] { return std::string("could not open ") + name; });
}

void LinkCapture::frameTaken(platform::Handle port, const std::uint8_t* frameHeader, std::uint32_t channel,
                             const std::uint8_t* payload, std::size_t size) noexcept {
  record([&](pcapng::Buffer& out) {
    // Only the low eight bits of the channel are kept: 256 is recorded as 0.
    pcapng::Packet packet = packetOn(port, pcapng::Record::Frame, static_cast<std::uint8_t>(channel));
    packet.fields = frameHeader;
    packet.bytes = payload;
    packet.size = size;
    pcapng::appendPacket(out, packet);
  });
}

void LinkCapture::headerAbandoned(platform::Handle port, std::size_t headerBytes) noexcept {
  event(port, pcapng::Event::GaveUp, [&] {
    return "gave up on a frame header: " + std::to_string(headerBytes) + " of its 12 bytes came within the wait bound";
  });
}

void LinkCapture::frameAbandoned(platform::Handle port, std::uint32_t channel, std::size_t length,
                                 std::size_t arrived, bool outOfMemory) noexcept {
  event(port, pcapng::Event::GaveUp, [&] {
    std::string what = "frame for channel " + std::to_string(channel) + " of " + std::to_string(length) + " bytes";
    return outOfMemory ? "dropped a " + what + ": no memory for its payload"
                       : "gave up on a " + what + ": " + std::to_string(arrived) + " came within the wait bound";
  });
}

// The three counts take the place that a frame's header has in its packet: result, length asked,
// length written.
void LinkCapture::written(platform::Handle port, std::int32_t channel, const void* source, std::uint32_t length,
                          std::int32_t result, std::uint32_t written) noexcept {
  record([&](pcapng::Buffer& out) {
    std::uint8_t fields[12];
    putWord(fields, static_cast<std::uint32_t>(result));
    putWord(fields + 4, length);
    putWord(fields + 8, written);
    pcapng::Packet packet = packetOn(port, pcapng::Record::Write, static_cast<std::uint8_t>(channel));
    packet.fields = fields;
    packet.bytes = static_cast<const std::uint8_t*>(source);
    // Never reads past the source: 6 written of 10 records the first 6 bytes, while a count above
    // the length, or a null source, records none. The fields still hold the counts as they came.
    packet.size = source != nullptr && written <= length ? written : 0;
    pcapng::appendPacket(out, packet);
  });
}

void LinkCapture::closed(platform::Handle port, std::int32_t result) noexcept {
  event(port, pcapng::Event::Closed, [&] {
    // The name is read before the erase, after which only the handle's number could be given.
    std::string words = "closed " + portName(port) + ": result " + std::to_string(result);
    // A handle the system hands out again later is another port's.
    interfaces_.erase(port);
    return words;
  });
}

// A port the library did not open has no entry, so it appears on interface 0 by its number, as
// "close of handle 0x1c not made".
void LinkCapture::closeRefused(platform::Handle port, const char* reason) noexcept {
  event(port, pcapng::Event::CloseRefused, [&] { return "close of " + portName(port) + " not made: " + reason; });
}

// The value asked is added only when storing it in a byte changed it: 256 gives "debug mode set to
// 0 (asked 256)".
void LinkCapture::debugModeSet(std::int32_t value, std::uint8_t stored) noexcept {
  event(platform::kInvalidHandle, pcapng::Event::DebugMode, [&] {
    return "debug mode set to " + std::to_string(stored) + (value != stored ? " (asked " + std::to_string(value) + ")" : "");
  });
}

}  // namespace lanewire
