// Differential fuzzing of the six exports over the fake platform. Each input
// is a script: what the device sends and when (frames or raw bytes, in
// chunks, with gaps in virtual time) and what the host tool calls (pumps and
// reads on any channel, opens, closes, writes, debug mode, idle time). A
// plain model of the interface predicts every result; any difference, crash
// or sanitizer report ends the run.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "fresh_link.h"
#include "lanewire.h"
#include "link_context.h"

namespace {

using lanewire::fake::FakePlatform;
using lanewire::platform::Handle;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kDriverCapacity = 4095;
constexpr Handle kInvalid = ~Handle{0};

[[noreturn]] void diverged(const char* what, std::int64_t library, std::int64_t model) {
  std::fprintf(stderr, "divergence: %s: library %lld, model %lld\n", what, static_cast<long long>(library),
               static_cast<long long>(model));
  std::abort();
}

void expectSame(const char* what, std::int64_t library, std::int64_t model) {
  if (library != model) diverged(what, library, model);
}

// The script, read a byte at a time; past its end every read is 0.
class Script {
 public:
  Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t u16() { return byte() | std::uint32_t{byte()} << 8; }
  std::uint32_t u32() { return u16() | u16() << 16; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A device as the model sees it: everything it ever sent, when each chunk
// reaches the driver, and how far the host has read.
struct ModelDevice {
  std::string name;
  Handle handle;
  bool open = false;
  Bytes stream;
  std::vector<std::pair<std::size_t, std::uint64_t>> chunkEnds;  // (end offset in stream, arrival ms)
  std::size_t consumed = 0;
  Bytes written;
};

// The interface as its contract reads, with nothing of the implementation.
class Model {
 public:
  Model() {
    devices_.push_back({"COM5", 0x0A5C});
    devices_.push_back({"COM7", 0xFFFFFFFF80000B7Cull});  // its 32-bit result is negative
  }

  std::uint64_t now = 0;
  std::uint8_t debugMode = 0;
  std::deque<std::uint8_t> buffer[2];
  std::vector<ModelDevice> devices_;
  std::map<std::string, Handle> ports;

  std::deque<std::uint8_t>& bufferFor(std::int32_t channel) { return buffer[channel == 1 ? 1 : 0]; }

  ModelDevice* openDevice(Handle port) {
    for (ModelDevice& d : devices_) {
      if (d.handle == port && d.open) return &d;
    }
    return nullptr;
  }

  // Bytes due by now, in order; the driver holds at most its capacity of them.
  std::size_t queued(const ModelDevice& d) const {
    std::size_t due = 0;
    for (auto [end, at] : d.chunkEnds) {
      if (at > now) break;
      due = end;
    }
    return std::min(due - d.consumed, kDriverCapacity);
  }

  void send(ModelDevice& d, const Bytes& bytes, std::uint64_t afterMs) {
    std::uint64_t at = now + afterMs;
    // A serial line keeps order: a chunk cannot overtake the one before it.
    if (!d.chunkEnds.empty() && d.chunkEnds.back().second > at) at = d.chunkEnds.back().second;
    d.stream.insert(d.stream.end(), bytes.begin(), bytes.end());
    d.chunkEnds.emplace_back(d.stream.size(), at);
  }

  std::int32_t open(const char* name) {
    if (name == nullptr) return -1;
    if (auto it = ports.find(name); it != ports.end()) return static_cast<std::int32_t>(it->second);
    for (ModelDevice& d : devices_) {
      if (d.name != name || d.open) continue;
      d.open = true;
      ports[name] = d.handle;
      return static_cast<std::int32_t>(d.handle);
    }
    return -1;
  }

  std::int32_t close(std::int32_t channel, Handle port) {
    if (channel != 0) debugMode = 0;
    if (debugMode != 0 || port == kInvalid) return 1;
    for (auto it = ports.begin(); it != ports.end(); ++it) {
      if (it->second != port) continue;
      ports.erase(it);
      for (ModelDevice& d : devices_) {
        if (d.handle == port) d.open = false;
      }
      return 1;
    }
    return 1;
  }

  // At most one frame: a header once 12 bytes are queued, then the payload as
  // it comes; a poll that brings nothing waits 100 ms, and after 301 of those
  // the frame is dropped.
  std::uint32_t pump(std::int32_t channel, Handle port) {
    ModelDevice* d = openDevice(port);
    if (d != nullptr && queued(*d) >= 12) {
      const std::uint8_t* h = d->stream.data() + d->consumed;
      std::uint32_t word = h[4] | h[5] << 8 | h[6] << 16 | std::uint32_t{h[7]} << 24;
      std::uint32_t length = h[8] | h[9] << 8 | h[10] << 16 | std::uint32_t{h[11]} << 24;
      d->consumed += 12;
      Bytes payload;
      std::size_t missing = length;
      int emptyPolls = 0;
      while (missing != 0) {
        std::size_t part = std::min(queued(*d), missing);
        payload.insert(payload.end(), d->stream.begin() + static_cast<std::ptrdiff_t>(d->consumed),
                       d->stream.begin() + static_cast<std::ptrdiff_t>(d->consumed + part));
        d->consumed += part;
        missing -= part;
        if (missing == 0 || part != 0) continue;
        now += 100;
        if (++emptyPolls == 301) break;
      }
      if (missing == 0) {
        std::deque<std::uint8_t>& to = buffer[word == 1 ? 1 : 0];
        to.insert(to.end(), payload.begin(), payload.end());
      }
    }
    return static_cast<std::uint32_t>(bufferFor(channel).size());
  }
};

struct Link {
  Model model;
  FakePlatform& fake = FakePlatform::instance();
  std::int32_t lastOpened[2] = {-1, -1};  // what the caller last got for COM5 and COM7

  Link() {
    lanewire::fake::resetProcessWideLink();  // the context outlives every input
    for (const ModelDevice& d : model.devices_) {
      fake.addDevice(d.name, d.handle).driverCapacity = kDriverCapacity;
    }
  }

  static std::int32_t channelFrom(std::uint8_t b) {
    static const std::int32_t kChannels[] = {0, 1, 0, 1, 2, -1, INT_MIN, INT_MAX};
    return kChannels[b % 8];
  }

  Handle portFrom(std::uint8_t b) const {
    auto asPassed = [](std::int32_t handle) { return static_cast<Handle>(static_cast<std::intptr_t>(handle)); };
    switch (b % 6) {
      case 0: case 1: case 2: return asPassed(lastOpened[0]);
      case 3: return asPassed(lastOpened[1]);
      case 4: return 0x1234;
      default: return b & 0x80 ? kInvalid : 0;
    }
  }

  void sendFrame(Script& s) {
    std::uint8_t kind = s.byte();
    std::uint32_t word = kind % 4 == 3 ? s.u32() : kind % 4;
    Bytes payload = lanewire::fake::patternBytes(s.u16() % 9000, s.byte());
    Bytes bytes = lanewire::fake::frame(word, payload, s.u32());
    std::size_t pieces = 1 + s.byte() % 4;
    std::uint64_t delay = s.byte() * 10u, gap = s.byte() * 10u;
    for (std::size_t i = 0, at = 0; i < pieces; ++i) {
      std::size_t size = i + 1 == pieces ? bytes.size() - at : bytes.size() / pieces;
      Bytes piece(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
      deviceSends(piece, delay + i * gap);
      at += size;
    }
  }

  void sendRaw(Script& s) {
    Bytes bytes(s.byte() % 32);
    for (std::uint8_t& b : bytes) b = s.byte();
    deviceSends(bytes, s.byte() * 10u);
  }

  void deviceSends(const Bytes& bytes, std::uint64_t afterMs) {
    if (bytes.empty()) return;
    fake.send(model.devices_[0].handle, bytes, afterMs);
    model.send(model.devices_[0], bytes, afterMs);
  }

  void pump(Script& s) {
    std::uint8_t b = s.byte();
    std::int32_t channel = channelFrom(b);
    Handle port = portFrom(s.byte());
    expectSame("pump result", zqaVekLwGetReceiveSize(channel, port), model.pump(channel, port));
  }

  void read(Script& s) {
    std::uint8_t b = s.byte();
    std::int32_t channel = channelFrom(b);
    std::size_t buffered = model.bufferFor(channel).size();
    std::uint32_t length = 0;
    switch (s.byte() % 5) {
      case 0: length = s.u16() % 12000; break;
      case 1: case 2: length = static_cast<std::uint32_t>(buffered); break;
      case 3: length = static_cast<std::uint32_t>(buffered + 1); break;
      default: length = 0xFFFFFFFFu; break;
    }
    bool nullDestination = b & 0x40, nullTaken = b & 0x80 && b & 0x20;
    Bytes out(length <= buffered ? length : 0);
    std::uint32_t taken = 0xFEED;
    std::int32_t result = zqaVekLwReadFile(channel, 0, nullDestination ? nullptr : out.data(), length,
                                           nullTaken ? nullptr : &taken);
    std::deque<std::uint8_t>& from = model.bufferFor(channel);
    bool serves = !nullTaken && !(nullDestination && length != 0) && length <= from.size();
    expectSame("read result", result, serves ? 1 : 0);
    expectSame("read count", taken, serves ? length : 0xFEED);
    if (!serves) return;
    for (std::uint32_t i = 0; i < length; ++i) {
      if (out[i] != from[i]) diverged("read byte", out[i], from[i]);
    }
    from.erase(from.begin(), from.begin() + length);
  }

  void close(Script& s) {
    std::int32_t channel = channelFrom(s.byte());
    Handle port = portFrom(s.byte());
    expectSame("close result", zqaVekLwCloseHandle(channel, port), model.close(channel, port));
  }

  void open(Script& s) {
    static const char* const kNames[] = {"COM5", "COM7", "COM5", "com5", "COM9", "", nullptr, "COM7"};
    std::uint8_t b = s.byte();
    const char* name = kNames[b % 8];
    std::int32_t result = zqaVekLwCreateFile(channelFrom(b >> 3), name);
    expectSame("open result", result, model.open(name));
    if (result != -1 && name != nullptr) lastOpened[name[3] == '5' ? 0 : 1] = result;
  }

  void debugMode(Script& s) {
    std::uint8_t b = s.byte();
    std::int32_t value = b & 0x80 ? static_cast<std::int32_t>(s.u32()) : b % 3;
    model.debugMode = static_cast<std::uint8_t>(value);
    expectSame("debug mode result", zqaVekLwSetDebugMode(channelFrom(b), value), model.debugMode);
  }

  void write(Script& s) {
    std::uint8_t b = s.byte();
    Handle port = portFrom(s.byte());
    Bytes bytes(b % 16);
    for (std::uint8_t& x : bytes) x = s.byte();
    std::uint32_t written = 0xFEED;
    std::uint32_t* count = b & 0x80 ? nullptr : &written;
    std::int32_t result = zqaVekLwWriteFile(0, port, bytes.data(), static_cast<std::uint32_t>(bytes.size()), count);
    ModelDevice* d = model.openDevice(port);
    if (d != nullptr) d->written.insert(d->written.end(), bytes.begin(), bytes.end());
    expectSame("write result", result, d != nullptr ? 1 : 0);
    if (count != nullptr) expectSame("write count", written, d != nullptr ? bytes.size() : 0);
  }

  void idle(Script& s) {
    std::uint64_t ms = s.byte() * 50u;
    fake.advance(ms);
    model.now += ms;
  }

  void compareState() {
    lanewire::LinkContext& context = lanewire::getContext();
    expectSame("virtual time", static_cast<std::int64_t>(fake.nowMs()), static_cast<std::int64_t>(model.now));
    expectSame("mutex held after the call", fake.mutexDepth, 0);
    for (int c : {0, 1}) {
      expectSame("buffered bytes", static_cast<std::int64_t>(context.receiveBuffer[c].size()),
                 static_cast<std::int64_t>(model.buffer[c].size()));
    }
    expectSame("ports recorded", static_cast<std::int64_t>(context.ports.size()),
               static_cast<std::int64_t>(model.ports.size()));
    for (const ModelDevice& d : model.devices_) {
      const lanewire::fake::Device& real = fake.device(d.handle);
      expectSame("port open", real.open, d.open);
      if (real.written != d.written) diverged("bytes written to the device", 0, 1);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Link link;
  Script script(data, size);
  while (!script.done()) {
    switch (script.byte() % 10) {
      case 0: link.sendFrame(script); break;
      case 1: link.sendRaw(script); break;
      case 2: case 3: link.pump(script); break;
      case 4: link.read(script); break;
      case 5: link.close(script); break;
      case 6: link.open(script); break;
      case 7: link.debugMode(script); break;
      case 8: link.write(script); break;
      default: link.idle(script); break;
    }
    link.compareState();
  }
  return 0;
}
