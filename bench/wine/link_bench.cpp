// The DLL end to end on a linked pair of serial ports, beside a raw loop in
// this program that makes the system calls a receive pump needs and no more.
//
// Cost per frame: the device's end queues a batch of frames that fits in the
// driver's queue, and only once the host's end holds all of it is the drain
// timed, so the figure is the calls' cost and never a wait for the line. The
// DLL and the raw loop drain the same batches on the same ports, taking turns.
//
// Streaming: the device's end sends frames as fast as the line takes them and
// the host pumps and reads them as they come; the DLL's Sleep import is
// redirected to count the pump's 100 ms waits.
//
// Ports come from LANEWIRE_TEST_PORTS (host end, device end), the DLL from
// LANEWIRE_DLL, as in the Wine suites.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "system_call_spy.h"
#include "test_bench.h"

namespace lanewire::wine {
namespace {

constexpr DWORD kDriverQueue = 4095;  // what a virtual port's driver holds
constexpr int kRounds = 41;

class Stopwatch {
 public:
  Stopwatch() { QueryPerformanceCounter(&start_); }
  double microseconds() const {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - start_.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
  }

 private:
  LARGE_INTEGER start_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Frames for channels 0 and 1 in turn, and their payloads in order.
struct Batch {
  Bytes stream;
  Bytes payloads;
  std::size_t frames = 0;
};

Batch makeBatch(std::size_t payloadLength, std::size_t frames, std::uint32_t seed) {
  Batch batch;
  batch.frames = frames;
  for (std::size_t i = 0; i < frames; ++i) {
    Bytes payload = patternBytes(payloadLength, seed + static_cast<std::uint32_t>(i));
    Bytes one = frame(static_cast<std::uint32_t>(i % 2), payload);
    batch.stream.insert(batch.stream.end(), one.begin(), one.end());
    batch.payloads.insert(batch.payloads.end(), payload.begin(), payload.end());
  }
  return batch;
}

// The host tool's receive loop through the DLL: pump a channel, take what it
// holds, the other channel likewise, until `total` bytes are taken.
void drainThroughDll(uintptr_t port, Bytes& received, std::size_t total, std::size_t pumpLimit) {
  Library& lib = library();
  received.resize(total);
  std::size_t got = 0, pumps = 0;
  while (got < total) {
    for (std::int32_t channel = 0; channel < 2 && got < total; ++channel) {
      if (++pumps > pumpLimit) throw std::runtime_error("the DLL did not take in the frames");
      std::uint32_t size = lib.getReceiveSize(channel, port);
      if (size == 0) continue;
      if (size > total - got) throw std::runtime_error("the DLL buffered more than was sent");
      std::uint32_t taken = 0;
      if (lib.readFile(channel, port, received.data() + got, size, &taken) != 1) {
        throw std::runtime_error("buffer read failed");
      }
      got += size;
    }
  }
}

// The same frames with the calls a pump makes when the payload is queued:
// mutex wait, status query, header read, (with `poll`) the status query that
// finds the payload queued, payload read, release.
void drainRaw(HANDLE port, HANDLE mutex, Bytes& received, std::size_t frames, bool poll) {
  received.clear();
  std::size_t got = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    WaitForSingleObject(mutex, INFINITE);
    DWORD errors = 0, read = 0;
    COMSTAT status{};
    if (!ClearCommError(port, &errors, &status) || status.cbInQue < 12) throw std::runtime_error("raw: no header");
    std::uint8_t header[12];
    ReadFile(port, header, 12, &read, nullptr);
    DWORD length = header[8] | header[9] << 8 | header[10] << 16 | static_cast<DWORD>(header[11]) << 24;
    if (poll && (!ClearCommError(port, &errors, &status) || status.cbInQue < length)) {
      throw std::runtime_error("raw: payload not queued");
    }
    received.resize(got + length);
    ReadFile(port, received.data() + got, length, &read, nullptr);
    got += read;
    ReleaseMutex(mutex);
  }
}

class LinkBench {
 public:
  LinkBench() : lib_(library()) {
    if (!device_.isOpen()) throw std::runtime_error("cannot open the device end " + devicePortName());
    handle_ = lib_.createFile(0, hostPortName().c_str());
    if (handle_ == -1) throw std::runtime_error("cannot open the host end " + hostPortName());
    mutex_ = CreateMutexA(nullptr, FALSE, "VEK_DEVICE_LANEWIRE");
    if (mutex_ == nullptr) throw std::runtime_error("cannot open the named mutex");
    device_.discardInput();
    lib_.drainBuffers();
  }
  ~LinkBench() {
    CloseHandle(mutex_);
    lib_.closeHandle(1, port());
  }

  void idlePump() {
    constexpr int kCalls = 2000;
    std::vector<double> dll, raw;
    for (int round = 0; round < kRounds; ++round) {
      Stopwatch dllTime;
      for (int i = 0; i < kCalls; ++i) lib_.getReceiveSize(0, port());
      dll.push_back(dllTime.microseconds() / kCalls);
      Stopwatch rawTime;
      for (int i = 0; i < kCalls; ++i) {
        WaitForSingleObject(mutex_, INFINITE);
        DWORD errors = 0;
        COMSTAT status{};
        ClearCommError(hostHandle(), &errors, &status);
        ReleaseMutex(mutex_);
      }
      raw.push_back(rawTime.microseconds() / kCalls);
    }
    double d = median(dll), r = median(raw);
    std::printf("idle pump: DLL %.2f us/call, raw (wait, status query, release) %.2f us: raw/DLL %.3f (goal >= 0.95: %s)\n",
                d, r, r / d, r / d >= 0.95 ? "met" : "NOT met");
  }

  // What each call the pump makes costs on its own, for where the time goes.
  void systemCallCosts() {
    constexpr int kCalls = 2000;
    auto perCall = [&](auto&& call) {
      std::vector<double> rounds;
      for (int round = 0; round < 5; ++round) {
        Stopwatch time;
        for (int i = 0; i < kCalls; ++i) call();
        rounds.push_back(time.microseconds() / kCalls);
      }
      return median(rounds);
    };
    double lock = perCall([&] {
      WaitForSingleObject(mutex_, INFINITE);
      ReleaseMutex(mutex_);
    });
    double query = perCall([&] {
      DWORD errors = 0;
      COMSTAT status{};
      ClearCommError(hostHandle(), &errors, &status);
    });
    Batch headers = makeBatch(0, kDriverQueue / 12, 1);
    std::vector<double> reads;
    for (int round = 0; round < 5; ++round) {
      queueBatch(headers);
      Stopwatch time;
      for (std::size_t i = 0; i < headers.frames; ++i) {
        std::uint8_t header[12];
        DWORD got = 0;
        ReadFile(hostHandle(), header, 12, &got, nullptr);
      }
      reads.push_back(time.microseconds() / static_cast<double>(headers.frames));
    }
    std::printf("system calls: mutex wait + release %.2f us, status query %.2f us, 12-byte read %.2f us\n", lock,
                query, median(reads));
  }

  void costPerFrame(std::size_t payloadLength) {
    std::size_t frames = kDriverQueue / (12 + payloadLength);
    Batch batch = makeBatch(payloadLength, frames, static_cast<std::uint32_t>(payloadLength));
    std::vector<double> dll, raw, rawNoPoll;
    Bytes received;
    // Small batches get more rounds, so every median stands on some 600 frames.
    int rounds = std::max(kRounds, static_cast<int>(600 / frames));
    for (int round = 0; round < rounds; ++round) {
      // Turns in a rotating order, so drift on the machine falls on all three.
      for (int turn = 0; turn < 3; ++turn) {
        int which = (turn + round) % 3;
        queueBatch(batch);
        Stopwatch time;
        if (which == 0) drainThroughDll(port(), received, batch.payloads.size(), 4 * frames + 8);
        else drainRaw(hostHandle(), mutex_, received, frames, which == 1);
        double perFrame = time.microseconds() / static_cast<double>(frames);
        if (received != batch.payloads) throw std::runtime_error("the drained payloads differ from those sent");
        (which == 0 ? dll : which == 1 ? raw : rawNoPoll).push_back(perFrame);
      }
    }
    double d = median(dll), r = median(raw), n = median(rawNoPoll);
    std::printf("%7zu B %6zu %10.2f %10.2f %8.3f %s %12.2f %8.3f\n", payloadLength, frames, d, r, r / d,
                r / d >= 0.95 ? "met    " : "NOT met", n, n / d);
  }

  void streaming(std::size_t payloadLength, std::size_t frames) {
    Batch batch = makeBatch(payloadLength, frames, 7);
    Bytes received;
    SystemCallSpy spy(lib_.module);
    std::size_t pumps = 0, pumpsThatSlept = 0;
    Stopwatch time;
    std::thread sender([&] { device_.send(batch.stream); });
    std::size_t got = 0, total = batch.payloads.size();
    received.resize(total);
    while (got < total && time.microseconds() < 120e6) {
      for (std::int32_t channel = 0; channel < 2 && got < total; ++channel) {
        std::size_t sleepsBefore = spy.calls().sleeps.size();
        std::uint32_t size = lib_.getReceiveSize(channel, port());
        ++pumps;
        if (spy.calls().sleeps.size() != sleepsBefore) ++pumpsThatSlept;
        std::uint32_t taken = 0;
        if (size != 0 && size <= total - got && lib_.readFile(channel, port(), received.data() + got, size, &taken) == 1) {
          got += size;
        }
      }
    }
    double seconds = time.microseconds() / 1e6;
    sender.join();
    if (got != total || received != batch.payloads) throw std::runtime_error("the stream did not arrive whole");
    std::printf("streaming %zu frames of %zu B: %.0f frames/s, %.2f MB/s of payload, %zu pump calls, %zu slept "
                "(%zu sleeps of 100 ms, counted at the DLL's Sleep import)\n",
                frames, payloadLength, static_cast<double>(frames) / seconds,
                static_cast<double>(total) / seconds / 1e6, pumps, pumpsThatSlept, spy.calls().sleeps.size());
  }

 private:
  uintptr_t port() const { return portArgument(handle_); }
  HANDLE hostHandle() const { return reinterpret_cast<HANDLE>(port()); }

  // Sends the batch and waits until the host's driver holds all of it.
  void queueBatch(const Batch& batch) {
    device_.send(batch.stream);
    for (int i = 0; i < 2000 && queuedAt(hostHandle()) < static_cast<long>(batch.stream.size()); ++i) Sleep(1);
    if (queuedAt(hostHandle()) != static_cast<long>(batch.stream.size())) {
      throw std::runtime_error("the batch did not arrive whole at the host's end");
    }
  }

  Library& lib_;
  DevicePort device_;
  std::int32_t handle_ = -1;
  HANDLE mutex_ = nullptr;
};

}  // namespace
}  // namespace lanewire::wine

int main() {
  using namespace lanewire::wine;
  try {
    LinkBench bench;
    std::printf("%s (%d-bit), host %s, device %s\n", libraryPath().c_str(), static_cast<int>(sizeof(void*) * 8),
                hostPortName().c_str(), devicePortName().c_str());
    bench.systemCallCosts();
    bench.idlePump();
    std::printf("cost per frame, batches queued whole before timing, both channels, median of %d or more rounds:\n",
                kRounds);
    std::printf("payload  frames  DLL us/f   raw us/f  raw/DLL goal>=0.95  raw-no-poll us/f  /DLL\n");
    for (std::size_t payload : {16, 256, 1024}) bench.costPerFrame(payload);
    bench.streaming(1024, 4000);
    bench.streaming(16, 20000);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "link bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
