/*
 * Drains one stream of frames in three ways, with the same tally for each. Each receive function
 * opens the port, calls ready, loops until its Channels reports both byte counts reached, and
 * returns the checksums. The libserialport and raw loops parse the 12-byte header themselves,
 * while the lanewire loop takes payload already sorted by channel. Port setup must come before
 * ready, because the caller starts its clock and its writing after that signal.
 */
#include "receivers.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libserialport.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "lanewire.h"

namespace {

// Reads a little-endian word byte by byte, so neither alignment nor host byte order matters: hex
// 10 01 00 00 gives 0x10 + 0x100 = 272.
std::uint32_t word(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

struct Channels {
  ReceiveResult result;
  std::uint64_t received[2] = {0, 0};
  // A reference, so the target must outlive the tally.
  const ReceiveTarget& target;

  explicit Channels(const ReceiveTarget& t) : target(t) {}
  void take(int channel, const std::uint8_t* bytes, std::size_t count) {
    // crc32 continues from the running value, so a payload taken in pieces gives the same checksum
    // as one taken whole.
    result.crc[channel] = static_cast<std::uint32_t>(crc32(result.crc[channel], bytes, static_cast<uInt>(count)));
    received[channel] += count;
  }
  bool complete() const { return received[0] >= target.expected[0] && received[1] >= target.expected[1]; }
};

template <class Function>
Function resolve(void* module, const char* name) {
  auto function = reinterpret_cast<Function>(dlsym(module, name));
  if (function == nullptr) throw std::runtime_error(std::string("export missing: ") + name);
  return function;
}

}  // namespace

double cpuSeconds() {
  rusage usage{};
  // Covers all threads since the process started, so runReceiverChild subtracts a reading taken at
  // ready.
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The loop of docs/linux.md: pump each channel and take what it holds; when
// neither pump brought anything and channel 0's buffer (which channel 1's
// pump may have filled) is empty too, wait for the port (the handle is its
// descriptor).
ReceiveResult receiveWithLanewire(const ReceiveTarget& target, const char* libraryPath, ReadySignal ready) {
  // RTLD_NOW binds the library's symbols here, so an unresolved one fails before ready and not
  // inside the timed loop.
  void* module = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) throw std::runtime_error(dlerror());
  auto createFile = resolve<decltype(&zqaVekLwCreateFile)>(module, "zqaVekLwCreateFile");
  auto getReceiveSize = resolve<decltype(&zqaVekLwGetReceiveSize)>(module, "zqaVekLwGetReceiveSize");
  auto readFile = resolve<decltype(&zqaVekLwReadFile)>(module, "zqaVekLwReadFile");
  auto closeHandle = resolve<decltype(&zqaVekLwCloseHandle)>(module, "zqaVekLwCloseHandle");

  std::int32_t handle = createFile(0, target.port.c_str());
  if (handle == -1) throw std::runtime_error("lanewire: cannot open " + target.port);
  auto port = static_cast<uintptr_t>(static_cast<intptr_t>(handle));
  Channels channels(target);
  std::vector<std::uint8_t> bytes(1 << 20);
  ready();
  while (!channels.complete()) {
    bool took = false;
    for (std::int32_t channel : {0, 1}) {
      std::uint32_t size = getReceiveSize(channel, port);
      while (size > 0) {
        // Larger holdings go in pieces: of 1572864 bytes, the 1 MiB buffer takes 1048576, then
        // 524288.
        std::uint32_t length = std::min<std::uint32_t>(size, static_cast<std::uint32_t>(bytes.size())), taken = 0;
        if (readFile(channel, port, bytes.data(), length, &taken) != 1) throw std::runtime_error("lanewire: read failed");
        channels.take(channel, bytes.data(), taken);
        size -= taken;
        took = true;
      }
    }
    std::uint32_t taken = 0;
    // This probe consumes the byte it finds, so the byte must be tallied; the next pass fetches
    // the rest. A result other than 1 means nothing to take here, not a failure.
    if (!took && readFile(0, port, bytes.data(), 1, &taken) == 1) {
      channels.take(0, bytes.data(), taken);
      took = true;
    }
    if (!took) {
      pollfd input{handle, POLLIN, 0};
      poll(&input, 1, 100);
    }
  }
  closeHandle(0, port);
  return channels.result;
}

// As libserialport's users write it: sp_input_waiting() until a header is
// there, then blocking reads of the header and the payload.
ReceiveResult receiveWithLibserialport(const ReceiveTarget& target, ReadySignal ready) {
  sp_port* port = nullptr;
  sp_set_debug_handler(sp_default_debug_handler);  // quiet unless LIBSERIALPORT_DEBUG is set
  if (sp_get_port_by_name(target.port.c_str(), &port) != SP_OK || sp_open(port, SP_MODE_READ_WRITE) != SP_OK) {
    throw std::runtime_error("cannot open " + target.port + ": " + sp_last_error_message());
  }
  sp_event_set* events = nullptr;
  sp_new_event_set(&events);
  sp_add_port_events(events, port, SP_EVENT_RX_READY);
  Channels channels(target);
  std::vector<std::uint8_t> payload;
  ready();
  while (!channels.complete()) {
    if (sp_input_waiting(port) < 12) {
      sp_wait(events, 100);
      continue;
    }
    std::uint8_t header[12];
    // A timeout of 0 waits without limit, so a short count means failure, not a slow line.
    if (sp_blocking_read(port, header, sizeof header, 0) != static_cast<int>(sizeof header)) {
      throw std::runtime_error("libserialport: header read failed");
    }
    std::uint32_t length = word(header + 8);
    payload.resize(length);
    if (sp_blocking_read(port, payload.data(), length, 0) != static_cast<int>(length)) {
      throw std::runtime_error("libserialport: payload read failed");
    }
    // The header holds the channel at offset 4 and the length at 8. A channel other than 1 counts
    // as 0, which keeps take inside its two-element arrays.
    channels.take(word(header + 4) == 1 ? 1 : 0, payload.data(), length);
  }
  sp_free_event_set(events);
  sp_close(port);
  sp_free_port(port);
  return channels.result;
}

namespace {

// Loops because read may return less than asked: if 12 are wanted and 5 come, 7 remain. An
// interrupted call is retried; end of input throws like an error.
void readFully(int fd, std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t got = read(fd, bytes, count);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("raw: read failed");
    bytes += got;
    count -= static_cast<std::size_t>(got);
  }
}

}  // namespace

// The limit: a raw line and blocking reads of exactly the header and the
// payload, with nothing else per frame.
ReceiveResult receiveWithRawTermios(const ReceiveTarget& target, ReadySignal ready) {
  int fd = open(target.port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("raw: cannot open " + target.port);
  termios line{};
  tcgetattr(fd, &line);
  // Without raw mode the terminal would hold bytes back until a line ends and translate some, such
  // as carriage returns.
  cfmakeraw(&line);
  tcsetattr(fd, TCSANOW, &line);
  Channels channels(target);
  std::vector<std::uint8_t> payload;
  ready();
  while (!channels.complete()) {
    std::uint8_t header[12];
    readFully(fd, header, sizeof header);
    std::uint32_t length = word(header + 8);
    // Shrinking keeps the capacity, so memory is allocated only when a payload outgrows it.
    payload.resize(length);
    readFully(fd, payload.data(), length);
    channels.take(word(header + 4) == 1 ? 1 : 0, payload.data(), length);
  }
  close(fd);
  return channels.result;
}
