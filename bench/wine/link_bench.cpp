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
// Counts: the DLL's kernel32 calls per frame, through its import table (the
// suites' spy), which repeat exactly where times swing.
//
// A bare Win32 receiver beside them: no named mutex, one status query and one
// read of everything queued per batch, frames parsed in the program. It is
// what a receiver without the interface's mutex and per-frame calls costs.
//
// A paced line: the device writes a byte every 87 us (115200 baud) with quiet
// gaps of 25 to 45 ms between frames, and the host runs the README's loop,
// then lanewire-monitor (from this program's directory) in a process of its
// own; the latency from each frame's last byte to its handing over is printed. A
// pump that finds a header whose payload is still arriving sleeps the
// interface's 100 ms, which shows here as frames about 100 ms late.
//
// Ports come from LANEWIRE_TEST_PORTS (host end, device end), the DLL from
// LANEWIRE_DLL, as in the Wine suites.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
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

// Without the mutex: one status query and one read of all that is queued,
// the frames parsed here.
void drainBare(HANDLE port, Bytes& received, std::size_t streamSize) {
  received.clear();
  Bytes stream(streamSize);
  DWORD errors = 0, read = 0;
  COMSTAT status{};
  if (!ClearCommError(port, &errors, &status) || status.cbInQue < streamSize) throw std::runtime_error("bare: not queued");
  ReadFile(port, stream.data(), static_cast<DWORD>(streamSize), &read, nullptr);
  for (std::size_t at = 0; at + 12 <= read;) {
    DWORD length = stream[at + 8] | stream[at + 9] << 8 | stream[at + 10] << 16 | static_cast<DWORD>(stream[at + 11]) << 24;
    received.insert(received.end(), stream.begin() + static_cast<std::ptrdiff_t>(at + 12),
                    stream.begin() + static_cast<std::ptrdiff_t>(at + 12 + length));
    at += 12 + length;
  }
}

// The README's receive loop, until `total` payload bytes are in: when a round
// took nothing and channel 0's buffer is empty, Sleep(1).
void readmeLoop(uintptr_t port, std::size_t total, std::vector<std::pair<std::size_t, double>>& reached,
                const std::function<double()>& now) {
  Library& lib = library();
  static std::uint8_t bytes[65536];
  std::size_t got = 0;
  while (got < total) {
    int took = 0;
    std::uint32_t taken = 0;
    for (std::int32_t channel = 0; channel <= 1; ++channel) {
      std::uint32_t size = lib.getReceiveSize(channel, port);
      std::uint32_t length = size < sizeof bytes ? size : sizeof bytes;
      if (length > 0 && lib.readFile(channel, port, bytes, length, &taken) == 1) {
        got += taken;
        took = 1;
      }
    }
    if (!took && lib.readFile(0, port, bytes, 1, &taken) == 1) {
      got += taken;
      took = 1;
    }
    if (took) reached.emplace_back(got, now());
    if (!took) Sleep(1);
  }
}

// Frames of 1 to 60 bytes for channels 0 and 1, as the Linux paced bench sends them.
struct PacedFrames {
  std::vector<Bytes> frames;
  std::vector<std::size_t> ends;  // payload bytes up to and with each frame
  std::size_t total = 0;
  explicit PacedFrames(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t size = 1 + (i * 37) % 60;
      frames.push_back(frame(static_cast<std::uint32_t>((i * 7 / 3) % 2), patternBytes(size, static_cast<std::uint32_t>(i))));
      total += size;
      ends.push_back(total);
    }
  }
};

// A byte every 87 us, 25 to 45 ms between frames; notes each frame's last byte.
template <class Now>
void sendPaced(DevicePort& device, const PacedFrames& paced, std::vector<double>& lastByte, Now now) {
  double next = now();
  for (std::size_t i = 0; i < paced.frames.size(); ++i) {
    for (std::uint8_t byte : paced.frames[i]) {
      next += 87;
      while (now() < next) {
      }
      device.send(Bytes{byte});
    }
    lastByte[i] = now();
    next += 25000 + static_cast<double>(i % 5) * 5000;
    while (now() + 2000 < next) Sleep(1);
  }
}

// Both channels' bytes count together: a loop hands over one frame's payload
// at a time, whichever channel it is for.
void printLatency(const char* receiver, const PacedFrames& paced, const std::vector<double>& lastByte,
                  const std::vector<std::pair<std::size_t, double>>& reached) {
  std::vector<double> latency;
  std::size_t next = 0;
  for (std::size_t i = 0; i < paced.frames.size(); ++i) {
    while (next < reached.size() && reached[next].first < paced.ends[i]) ++next;
    if (next == reached.size()) {
      std::printf("paced line, %s: a frame never came\n", receiver);
      return;
    }
    latency.push_back((reached[next].second - lastByte[i]) / 1000);
  }
  std::vector<double> sorted = latency;
  std::sort(sorted.begin(), sorted.end());
  auto at = [&](double q) { return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())))]; };
  auto late = std::count_if(latency.begin(), latency.end(), [](double ms) { return ms > 50; });
  std::printf("paced line, %zu frames of 1-60 B, a byte every 87 us, %s: from last byte to hand-over p50 %.2f ms, "
              "p90 %.2f ms, p99 %.2f ms, max %.2f ms; %ld frames over 50 ms late\n",
              paced.frames.size(), receiver, at(0.5), at(0.9), at(0.99), sorted.back(), static_cast<long>(late));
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
    std::vector<double> dll, raw, rawNoPoll, bare;
    Bytes received;
    // Small batches get more rounds, so every median stands on some 600 frames.
    int rounds = std::max(kRounds, static_cast<int>(600 / frames));
    for (int round = 0; round < rounds; ++round) {
      // Turns in a rotating order, so drift on the machine falls on all four.
      for (int turn = 0; turn < 4; ++turn) {
        int which = (turn + round) % 4;
        queueBatch(batch);
        Stopwatch time;
        if (which == 0) drainThroughDll(port(), received, batch.payloads.size(), 4 * frames + 8);
        else if (which == 3) drainBare(hostHandle(), received, batch.stream.size());
        else drainRaw(hostHandle(), mutex_, received, frames, which == 1);
        double perFrame = time.microseconds() / static_cast<double>(frames);
        if (received != batch.payloads) throw std::runtime_error("the drained payloads differ from those sent");
        (which == 0 ? dll : which == 1 ? raw : which == 2 ? rawNoPoll : bare).push_back(perFrame);
      }
    }
    double d = median(dll), r = median(raw), n = median(rawNoPoll), b = median(bare);
    std::printf("%7zu B %6zu %10.2f %10.2f %8.3f %s %12.2f %8.3f %10.2f %8.3f\n", payloadLength, frames, d, r, r / d,
                r / d >= 0.95 ? "met    " : "NOT met", n, n / d, b, b / d);
  }

  // The DLL's kernel32 calls per frame, draining one batch with the spy on.
  void callsPerFrame(std::size_t payloadLength) {
    std::size_t frames = kDriverQueue / (12 + payloadLength);
    Batch batch = makeBatch(payloadLength, frames, 3);
    Bytes received;
    queueBatch(batch);
    SystemCalls counted;
    {
      SystemCallSpy spy(lib_.module);
      drainThroughDll(port(), received, batch.payloads.size(), 4 * frames + 8);
      counted = spy.calls();
    }
    if (received != batch.payloads) throw std::runtime_error("the drained payloads differ from those sent");
    // The drain's last pump of a round may find nothing: those pumps are counted apart.
    double f = static_cast<double>(frames);
    std::printf("%7zu B %6zu %8.2f %8.2f %8.2f %8.2f %8.2f\n", payloadLength, frames, counted.waits / f,
                counted.releases / f, counted.clearCommErrors / f, static_cast<double>(counted.readCounts.size()) / f,
                static_cast<double>(counted.sleeps.size()) / f);
  }

  // Frames paced as a device writes them; the README's loop receives them.
  void pacedLine(std::size_t frameCount) {
    PacedFrames paced(frameCount);
    Stopwatch clock;
    auto now = [&] { return clock.microseconds(); };
    std::vector<double> lastByte(frameCount);
    std::thread sender([&] { sendPaced(device_, paced, lastByte, now); });
    std::vector<std::pair<std::size_t, double>> reached;
    readmeLoop(port(), paced.total, reached, now);
    sender.join();
    printLatency("the README's loop", paced, lastByte, reached);
  }

  // The same line with lanewire-monitor receiving in a process of its own,
  // each payload timed as its line reaches this program's end of the pipe.
  void pacedMonitor(std::size_t frameCount, const std::string& monitorPath) {
    PacedFrames paced(frameCount);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::string command = "\"" + monitorPath + "\" " + hostPortName() + " --format text --no-time --frames " +
                          std::to_string(frameCount);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
      throw std::runtime_error("cannot start " + monitorPath);
    }
    CloseHandle(writeEnd);
    Sleep(1500);  // the monitor opens the port and starts pumping
    Stopwatch clock;
    auto now = [&] { return clock.microseconds(); };
    std::vector<double> lastByte(frameCount);
    std::vector<std::pair<std::size_t, double>> reached;
    std::thread collector([&] {
      std::string line;
      std::size_t got = 0;
      char c = 0;
      DWORD read = 0;
      while (got < paced.total && ReadFile(readEnd, &c, 1, &read, nullptr) && read == 1) {
        if (c != '\n') {
          line += c;
          continue;
        }
        unsigned channel = 0;
        std::size_t bytes = 0;
        if (std::sscanf(line.c_str(), "ch%u %zu byte", &channel, &bytes) == 2) {
          got += bytes;
          reached.emplace_back(got, now());
        }
        line.clear();
      }
    });
    sendPaced(device_, paced, lastByte, now);
    if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
    collector.join();
    CloseHandle(readEnd);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    printLatency("lanewire-monitor", paced, lastByte, reached);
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
    std::printf("payload  frames  DLL us/f   raw us/f  raw/DLL goal>=0.95  raw-no-poll us/f  /DLL  bare us/f  /DLL\n");
    for (std::size_t payload : {16, 256, 1024}) bench.costPerFrame(payload);
    std::printf("the DLL's kernel32 calls per frame, counted at its imports, one batch each:\n");
    std::printf("payload  frames    waits releases  queries    reads   sleeps\n");
    for (std::size_t payload : {16, 256, 1024}) bench.callsPerFrame(payload);
    bench.pacedLine(60);
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string directory(self);
    directory.resize(directory.find_last_of("\\/") + 1);
    bench.pacedMonitor(60, directory + "lanewire-monitor.exe");
    bench.streaming(1024, 4000);
    bench.streaming(16, 20000);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "link bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
