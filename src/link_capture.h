// The library's own capture of the host tool's traffic, a diagnostic build of
// its own (LANEWIRE_HOST_CAPTURE): asked for with the environment variable
// LANEWIRE_CAPTURE, each port opened becomes an interface, each frame taken
// in, each write, close, give-up and debug-mode change a packet of the shared
// pcapng format (capture/pcapng.h). The shipped library is built without it:
// there every hook below is an empty inline and `on()` a constant false, so
// it holds no capture code, reads no setting and writes no file.
//
// It never changes the link: when off, each hook is one load of a flag; when
// a write of the file fails, the capture stops and the link goes on. The
// hooks never throw, and take a lock of the capture's own (never the named
// mutex), as writes may be recorded while another thread pumps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"

#if LANEWIRE_HOST_CAPTURE
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "capture/pcapng.h"
#include "capture_output.h"
#endif

namespace lanewire {

#if LANEWIRE_HOST_CAPTURE

class LinkCapture {
 public:
  // Starts the capture the process's environment asks for, if any: called
  // once, when the context is made.
  void startFromEnvironment() noexcept;
  // Starts appending to the file `pathTemplate` names, in which "%p" stands
  // for the process id and "%%" for a percent sign; nothing when it is empty
  // or the file cannot be opened.
  void start(const std::string& pathTemplate) noexcept;
  void stop() noexcept;
  bool on() const noexcept { return on_.load(std::memory_order_acquire); }

  void portOpened(const char* name, platform::Handle port) noexcept;
  void openFailed(const char* name) noexcept;
  void frameTaken(platform::Handle port, const std::uint8_t* frameHeader, std::uint32_t channel,
                  const std::uint8_t* payload, std::size_t size) noexcept;
  // `headerBytes` of the 12 came, or the payload's `arrived` of `length`.
  void headerAbandoned(platform::Handle port, std::size_t headerBytes) noexcept;
  void frameAbandoned(platform::Handle port, std::uint32_t channel, std::size_t length, std::size_t arrived,
                      bool outOfMemory) noexcept;
  // The bytes recorded are the `written` the system took, which it could read.
  void written(platform::Handle port, std::int32_t channel, const void* source, std::uint32_t length,
               std::int32_t result, std::uint32_t written) noexcept;
  void closed(platform::Handle port, std::int32_t result) noexcept;
  void closeRefused(platform::Handle port, const char* reason) noexcept;
  void debugModeSet(std::int32_t value, std::uint8_t stored) noexcept;

 private:
  template <class Text>
  void event(platform::Handle port, pcapng::Event kind, Text&& text) noexcept;
  template <class Encode>
  void record(Encode&& encode) noexcept;
  std::uint32_t interfaceOf(platform::Handle port) const;
  // A packet of `record` on the port's interface, stamped now.
  pcapng::Packet packetOn(platform::Handle port, pcapng::Record record, std::uint8_t channel) const;
  std::string portName(platform::Handle port) const;
  void closeFile();

  std::atomic<bool> on_{false};
  std::mutex mutex_;
  capture_output::File file_ = capture_output::kNoFile;
  pcapng::Buffer block_;  // reused, so a frame costs no allocation once it has grown
  struct Interface {
    std::uint32_t id;
    std::string name;
  };
  std::map<platform::Handle, Interface> interfaces_;
  std::uint32_t interfaceCount_ = 0;
};

// The capture path with the process id put in.
std::string expandCapturePath(const std::string& pathTemplate, std::uint32_t processId);

#else

// The shipped library's: nothing is ever recorded, and each hook compiles away.
class LinkCapture {
 public:
  void startFromEnvironment() noexcept {}
  static constexpr bool on() noexcept { return false; }

  void portOpened(const char*, platform::Handle) noexcept {}
  void openFailed(const char*) noexcept {}
  void frameTaken(platform::Handle, const std::uint8_t*, std::uint32_t, const std::uint8_t*, std::size_t) noexcept {}
  void headerAbandoned(platform::Handle, std::size_t) noexcept {}
  void frameAbandoned(platform::Handle, std::uint32_t, std::size_t, std::size_t, bool) noexcept {}
  void written(platform::Handle, std::int32_t, const void*, std::uint32_t, std::int32_t, std::uint32_t) noexcept {}
  void closed(platform::Handle, std::int32_t) noexcept {}
  void closeRefused(platform::Handle, const char*) noexcept {}
  void debugModeSet(std::int32_t, std::uint8_t) noexcept {}
};

#endif

}  // namespace lanewire
