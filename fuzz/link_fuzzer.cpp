// Differential fuzzing of the six exports over the fake platform. Each input
// is a script: what the device sends and when (frames or raw bytes, in
// chunks, with gaps in virtual time) and what the host tool calls (pumps and
// reads on any channel, opens, closes, writes, debug mode, idle time). A
// plain model of the interface predicts every result; any difference, crash
// or sanitizer report ends the run.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Payloads up to a little more than the driver holds, and at most this much
// sent and not yet read: larger ones find nothing new and make every run
// slower.
constexpr std::size_t kMaxPayload = 5000;
constexpr std::size_t kMaxInFlight = 24 * 1024;
// A wait that nothing ends lasts as long as 301 waits of 100 ms would.
constexpr std::uint32_t kIdleWaitMs = 30100;

// Payload bytes: a window, chosen by a seed, of one block of every value.
const std::uint8_t* patternFor(std::uint8_t seed) {
  static const std::vector<std::uint8_t> block = [] {
    std::vector<std::uint8_t> bytes(kMaxPayload + 256);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 167) ^ (i >> 8));
    return bytes;
  }();
  return block.data() + seed;
}

// The fuzzer's own encoding of a frame, independent of the library's and the
// suites': three little-endian words, then the payload.
void appendFrame(Bytes& out, std::uint32_t firstWord, std::uint32_t channelWord, std::size_t length,
                 std::uint8_t seed) {
  for (std::uint32_t word : {firstWord, channelWord, static_cast<std::uint32_t>(length)}) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(word >> shift));
  }
  lanewire::fake::appendBytes(out, patternFor(seed), length);
}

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
  Bytes stream;           // what it sent from offset `base` on; what was read before is dropped
  std::size_t base = 0;
  std::vector<std::pair<std::size_t, std::uint64_t>> chunkEnds;  // (end offset, arrival ms)
  std::size_t chunksDue = 0;  // how many chunks have arrived; time only moves on
  std::size_t consumed = 0;   // offset of the first byte the host has not read
  std::size_t readAhead = 0;  // offset of the first byte still in the driver; past `consumed` when reading ahead
  Bytes written;

  const std::uint8_t* at(std::size_t offset) const { return stream.data() + (offset - base); }
  void dropConsumed() {
    std::size_t read = consumed - base;
    if (read < 65536 || read < stream.size() / 2) return;
    lanewire::fake::dropFront(stream, read);
    base = consumed;
  }
};

// A receive buffer: appended at the back, taken from the front.
struct ModelBuffer {
  Bytes bytes;
  std::size_t front = 0;
  std::size_t size() const { return bytes.size() - front; }
  const std::uint8_t* data() const { return bytes.data() + front; }
  void take(std::size_t count) {
    front += count;
    if (front >= 65536 && front >= bytes.size() / 2) {
      lanewire::fake::dropFront(bytes, front);
      front = 0;
    }
  }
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
  // As over termios: the library reads all that is queued into a buffer of
  // its own, of this size, and serves the next frames from there.
  bool readsAhead = false;
  static constexpr std::size_t kReadAheadCapacity = 16384;
  ModelBuffer buffer[2];
  std::vector<ModelDevice> devices_;
  std::map<std::string, Handle> ports;

  // As at the start, keeping the room the buffers have.
  void restart() {
    now = 0;
    debugMode = 0;
    for (ModelBuffer& b : buffer) b.bytes.clear(), b.front = 0;
    for (ModelDevice& d : devices_) {
      d.open = false;
      d.stream.clear();
      d.base = d.chunksDue = d.consumed = d.readAhead = 0;
      d.chunkEnds.clear();
      d.written.clear();
    }
    ports.clear();
  }

  ModelBuffer& bufferFor(std::int32_t channel) { return buffer[channel == 1 ? 1 : 0]; }

  ModelDevice* openDevice(Handle port) {
    for (ModelDevice& d : devices_) {
      if (d.handle == port && d.open) return &d;
    }
    return nullptr;
  }

  // Bytes due by now, in order; the driver holds at most its capacity of them.
  std::size_t queued(ModelDevice& d) const {
    while (d.chunksDue < d.chunkEnds.size() && d.chunkEnds[d.chunksDue].second <= now) ++d.chunksDue;
    std::size_t due = d.chunksDue == 0 ? 0 : d.chunkEnds[d.chunksDue - 1].first;
    return std::min(due - d.readAhead, kDriverCapacity);
  }

  // Bytes the library has read and not yet taken into a frame.
  static std::size_t heldAhead(const ModelDevice& d) { return d.readAhead - d.consumed; }

  // What the driver holds moves to the library's own buffer, as its room allows.
  void readAllQueued(ModelDevice& d) const {
    d.readAhead += std::min(queued(d), kReadAheadCapacity - heldAhead(d));
  }

  void send(ModelDevice& d, const std::uint8_t* bytes, std::size_t count, std::uint64_t afterMs) {
    std::uint64_t at = now + afterMs;
    // A serial line keeps order: a chunk cannot overtake the one before it.
    if (!d.chunkEnds.empty() && d.chunkEnds.back().second > at) at = d.chunkEnds.back().second;
    lanewire::fake::appendBytes(d.stream, bytes, count);
    d.chunkEnds.emplace_back(d.base + d.stream.size(), at);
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
        if (d.handle != port) continue;
        d.open = false;
        d.consumed = d.readAhead;  // what was read ahead goes with the port
      }
      return 1;
    }
    return 1;
  }

  // The fake's wait after a poll that brought nothing: up to the next chunk's
  // arrival in whole intervals of 100 ms, as that many waits would, or, when
  // none is on its way, kIdleWaitMs.
  std::uint64_t waitFor(ModelDevice& d) const {
    if (d.chunksDue == d.chunkEnds.size()) return kIdleWaitMs;
    return (d.chunkEnds[d.chunksDue].second - now + 99) / 100 * 100;
  }

  // At most one frame: a header once 12 bytes are queued, then the payload as
  // it comes; a poll that brings nothing waits, and once more than 30 000 ms
  // were waited in all the frame is dropped.
  std::uint32_t pump(std::int32_t channel, Handle port) {
    ModelDevice* d = openDevice(port);
    if (readsAhead) return pumpReadingAhead(channel, d);
    if (d != nullptr && queued(*d) >= 12) {
      d->readAhead = d->consumed + 12;
      const std::uint8_t* h = d->at(d->consumed);
      std::uint32_t word = h[4] | h[5] << 8 | h[6] << 16 | std::uint32_t{h[7]} << 24;
      std::uint32_t length = h[8] | h[9] << 8 | h[10] << 16 | std::uint32_t{h[11]} << 24;
      d->consumed += 12;
      std::size_t start = d->consumed, missing = length;
      std::uint64_t waited = 0;
      while (missing != 0) {
        std::size_t part = std::min(queued(*d), missing);
        d->consumed += part;
        d->readAhead = d->consumed;
        missing -= part;
        if (missing == 0 || part != 0) continue;
        std::uint64_t wait = waitFor(*d);
        now += wait;
        waited += wait;
        if (waited > 30000) break;
      }
      if (missing == 0) {
        Bytes& to = buffer[word == 1 ? 1 : 0].bytes;
        lanewire::fake::appendBytes(to, d->at(start), d->consumed - start);
      }
      d->dropConsumed();
    }
    return static_cast<std::uint32_t>(bufferFor(channel).size());
  }

  // The same, from the bytes read ahead first: a header once they and the
  // driver's hold 12 (all the driver holds is read ahead all the same), then
  // the payload from them and from the driver as it comes.
  std::uint32_t pumpReadingAhead(std::int32_t channel, ModelDevice* d) {
    if (d != nullptr && heldAhead(*d) < 12) readAllQueued(*d);
    if (d != nullptr && heldAhead(*d) >= 12) {
      const std::uint8_t* h = d->at(d->consumed);
      std::uint32_t word = h[4] | h[5] << 8 | h[6] << 16 | std::uint32_t{h[7]} << 24;
      std::uint32_t length = h[8] | h[9] << 8 | h[10] << 16 | std::uint32_t{h[11]} << 24;
      d->consumed += 12;
      std::size_t start = d->consumed, missing = length;
      std::uint64_t waited = 0;
      for (;;) {
        std::size_t part = std::min(heldAhead(*d), missing);
        d->consumed += part;
        missing -= part;
        if (missing == 0) break;
        if (queued(*d) != 0) {
          readAllQueued(*d);
          continue;
        }
        std::uint64_t wait = waitFor(*d);
        now += wait;
        waited += wait;
        if (waited > 30000) break;
      }
      if (missing == 0) {
        Bytes& to = buffer[word == 1 ? 1 : 0].bytes;
        lanewire::fake::appendBytes(to, d->at(start), length);
      }
      d->dropConsumed();
    }
    return static_cast<std::uint32_t>(bufferFor(channel).size());
  }
};

struct Link {
  Model model;
  FakePlatform& fake = FakePlatform::instance();
  std::int32_t lastOpened[2] = {-1, -1};  // what the caller last got for COM5 and COM7
  Bytes scratch;  // reused for each frame sent and each buffer read

  // One link for all inputs: the model's and the fake's buffers keep their
  // room from one input to the next, so a run allocates little beyond what
  // the library itself does.
  static Link& forInput() {
    static Link* link = new Link;
    link->start();
    return *link;
  }

  // Everything the library allocated for an input is freed with it, so that
  // libFuzzer sees no leak to chase by running the input again.
  void finish() {
    lanewire::fake::resetProcessWideLink(true);
    model.restart();
  }

 private:
  Link() {
    lanewire::fake::resetProcessWideLink();
    fake.keepLog = false;
    fake.skipEmptyWaits = true;
    fake.idleWaitMs = kIdleWaitMs;
    for (const ModelDevice& d : model.devices_) {
      fake.addDevice(d.name, d.handle).driverCapacity = kDriverCapacity;
    }
  }

  void start() {
    lanewire::fake::resetProcessWideLink(true);  // the context outlives every input
    model.restart();
    lastOpened[0] = lastOpened[1] = -1;
  }

 public:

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
    std::size_t length = s.u16() % kMaxPayload;
    std::uint8_t seed = s.byte();
    scratch.clear();
    appendFrame(scratch, s.u32(), word, length, seed);
    std::size_t pieces = 1 + s.byte() % 4;
    std::uint64_t delay = s.byte() * 10u, gap = s.byte() * 10u;
    for (std::size_t i = 0, at = 0; i < pieces; ++i) {
      std::size_t size = i + 1 == pieces ? scratch.size() - at : scratch.size() / pieces;
      deviceSends(scratch.data() + at, size, delay + i * gap);
      at += size;
    }
  }

  void sendRaw(Script& s) {
    std::uint8_t bytes[32];
    std::size_t count = s.byte() % 32;
    for (std::size_t i = 0; i < count; ++i) bytes[i] = s.byte();
    deviceSends(bytes, count, s.byte() * 10u);
  }

  void deviceSends(const std::uint8_t* bytes, std::size_t count, std::uint64_t afterMs) {
    const ModelDevice& d = model.devices_[0];
    if (count == 0 || d.base + d.stream.size() - d.consumed + count > kMaxInFlight) return;
    fake.send(model.devices_[0].handle, bytes, count, afterMs);
    model.send(model.devices_[0], bytes, count, afterMs);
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
    // The destination is reused, not allocated per read: bytes of a guard
    // value past what the read may write (and from its start when it must
    // take nothing) show a write out of bounds.
    constexpr std::uint8_t kGuard = 0xA5;
    constexpr std::size_t kGuardSize = 16;
    bool mayTake = length <= buffered;
    std::size_t room = mayTake ? length : std::min<std::size_t>(length, kGuardSize);
    scratch.assign(room + kGuardSize, kGuard);
    std::uint32_t taken = 0xFEED;
    std::int32_t result = zqaVekLwReadFile(channel, 0, nullDestination ? nullptr : scratch.data(), length,
                                           nullTaken ? nullptr : &taken);
    ModelBuffer& from = model.bufferFor(channel);
    bool serves = !nullTaken && !(nullDestination && length != 0) && length <= from.size();
    expectSame("read result", result, serves ? 1 : 0);
    expectSame("read count", taken, serves ? length : 0xFEED);
    // A write where none may be starts at the front: the first guard bytes show it.
    static const Bytes guards(2 * kGuardSize, kGuard);
    std::size_t untouched = serves ? length : 0;
    if (std::memcmp(scratch.data() + untouched, guards.data(),
                    std::min(scratch.size() - untouched, guards.size())) != 0) {
      diverged("bytes written past the read", static_cast<std::int64_t>(untouched), -1);
    }
    if (!serves) return;
    if (length != 0 && std::memcmp(scratch.data(), from.data(), length) != 0) {
      std::size_t i = 0;
      while (scratch[i] == from.data()[i]) ++i;
      diverged("read byte", scratch[i], from.data()[i]);
    }
    from.take(length);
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
    expectSame("write result", result, d != nullptr ? 1 : 0);
    if (d != nullptr) {
      d->written.insert(d->written.end(), bytes.begin(), bytes.end());
      const Bytes& real = fake.device(d->handle).written;
      if (real.size() == d->written.size() && !bytes.empty() &&
          std::memcmp(real.data() + real.size() - bytes.size(), bytes.data(), bytes.size()) != 0) {
        diverged("bytes written to the device", 0, 1);
      }
    }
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
      // Their content is compared by each write; any other call must add none.
      expectSame("bytes written to the device", static_cast<std::int64_t>(real.written.size()),
                 static_cast<std::int64_t>(d.written.size()));
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Link& link = Link::forInput();
  // Every kind of platform, without spending a byte of the script, by the
  // input's length: a query before every read (Windows), counts held until
  // read, or all that is queued read ahead (termios).
  bool countsHeld = size % 3 != 0, readsAhead = size % 3 == 2;
  FakePlatform::instance().countsStayQueued = countsHeld;
  FakePlatform::instance().readsAhead = readsAhead;
  link.model.readsAhead = readsAhead;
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
  link.finish();
  return 0;
}
