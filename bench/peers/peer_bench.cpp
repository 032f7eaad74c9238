// Receives the same frames on one pty pair with liblanewire.so, libserialport,
// pyserial and a raw termios loop, and prints each one's frames/s, payload
// MB/s and CPU seconds, with each as a ratio to the raw loop, and the system
// calls each makes per frame.
//
// Usage: peer_bench [--frames-scale X] [--repeats N]
// Each receiver runs in a process of its own (pyserial and libserialport as
// programs of their own, the others forked), and this one plays the device:
// it opens the host end by name, reports "ready", receives every frame and
// reports its own CPU seconds and the CRC-32 of each channel's bytes, which
// are checked against what was sent.
//
// Times swing on a shared machine, so the receivers take turns round by
// round (the order rotating) and each ratio to the raw loop is taken within
// one round; the table gives the least, the median and the most of them.
// System calls are counted in a round of their own, untimed, by the kernel's
// raw_syscalls tracepoint (perf stat attached to the receiver once it is
// ready); they repeat from run to run where times do not. Every process runs
// with a private XDG_RUNTIME_DIR, so no other process's pumps share the
// library's named mutex.
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include "receivers.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Stream {
  std::vector<std::uint8_t> bytes;
  std::uint64_t expected[2] = {0, 0};
  std::uint32_t crc[2] = {0, 0};
};

// `frames` frames of `size` payload bytes, alternating between the channels.
Stream makeStream(std::size_t frames, std::uint32_t size) {
  Stream stream;
  stream.bytes.reserve(frames * (12 + size));
  std::uint32_t state = 12345;
  std::vector<std::uint8_t> payload(size);
  for (std::size_t i = 0; i < frames; ++i) {
    std::uint32_t channel = static_cast<std::uint32_t>(i % 2);
    for (std::uint32_t word : {static_cast<std::uint32_t>(i), channel, size}) {
      for (int shift = 0; shift < 32; shift += 8) stream.bytes.push_back(static_cast<std::uint8_t>(word >> shift));
    }
    for (auto& byte : payload) byte = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 16);
    stream.bytes.insert(stream.bytes.end(), payload.begin(), payload.end());
    stream.crc[channel] = static_cast<std::uint32_t>(crc32(stream.crc[channel], payload.data(), size));
    stream.expected[channel] += size;
  }
  return stream;
}

enum class Receiver { Raw, Lanewire, Libserialport, Pyserial };
const char* receiverName(Receiver r) {
  switch (r) {
    case Receiver::Raw: return "raw termios loop";
    case Receiver::Lanewire: return "liblanewire.so";
    case Receiver::Libserialport: return "libserialport";
    case Receiver::Pyserial: return "pyserial";
  }
  return "?";
}

void signalReady() {
  std::printf("ready\n");
  std::fflush(stdout);
}

// Runs a C++ receiver in this (forked) process, reporting on stdout.
[[noreturn]] void runReceiverChild(Receiver receiver, const ReceiveTarget& target) {
  try {
    // CPU time counts from the moment the port is open and set up.
    static double start = 0;
    ReadySignal signal = [] {
      start = cpuSeconds();
      signalReady();
    };
    ReceiveResult result;
    if (receiver == Receiver::Raw) result = receiveWithRawTermios(target, signal);
    if (receiver == Receiver::Lanewire) result = receiveWithLanewire(target, LANEWIRE_SO_PATH, signal);
    std::printf("%.6f %u %u\n", cpuSeconds() - start, result.crc[0], result.crc[1]);
    std::fflush(stdout);
    _exit(0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", receiverName(receiver), e.what());
    _exit(1);
  }
}

struct Measurement {
  double wallSeconds;
  double cpuSeconds;
  std::optional<double> systemCalls;  // in the counting round only
};

// Attaches perf stat to `pid`, counting its system calls until it exits.
struct SystemCallCounter {
  pid_t perf = -1;
  std::string output;

  explicit SystemCallCounter(pid_t pid, const std::string& directory) : output(directory + "/perf.out") {
    std::string target = std::to_string(pid);
    const char* argv[] = {"perf", "stat", "-x,", "-e", "raw_syscalls:sys_enter", "-p", target.c_str(), "-o",
                          output.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&perf, "perf", &actions, nullptr, const_cast<char**>(argv), environ) != 0) perf = -1;
    posix_spawn_file_actions_destroy(&actions);
    // perf needs a moment to attach; the device has not started writing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  // The count, once the receiver has exited; nothing when perf could not count.
  std::optional<double> count() {
    if (perf == -1) return std::nullopt;
    int status = 0;
    waitpid(perf, &status, 0);
    std::ifstream in(output);
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("raw_syscalls:sys_enter") == std::string::npos) continue;
      char* end = nullptr;
      double value = std::strtod(line.c_str(), &end);
      if (end != line.c_str()) return value;
    }
    return std::nullopt;
  }
};

std::string readLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

Measurement measure(Receiver receiver, const Stream& stream, const std::string* countIn = nullptr) {
  int device = -1, keeper = -1;
  char name[256] = {};
  if (openpty(&device, &keeper, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  // A binary link's port: no software flow control (which would take 0x11 and 0x13).
  termios line{};
  tcgetattr(keeper, &line);
  line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
  tcsetattr(keeper, TCSANOW, &line);
  ReceiveTarget target{name, {stream.expected[0], stream.expected[1]}};

  int report[2];
  if (pipe(report) != 0) throw std::runtime_error("pipe failed");
  pid_t child = -1;
  if (receiver == Receiver::Pyserial || receiver == Receiver::Libserialport) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, report[1], 1);
    posix_spawn_file_actions_addclose(&actions, report[0]);
    posix_spawn_file_actions_addclose(&actions, device);
    posix_spawn_file_actions_addclose(&actions, keeper);
    std::string e0 = std::to_string(target.expected[0]), e1 = std::to_string(target.expected[1]);
    const char* python[] = {"/usr/bin/python3", PYSERIAL_RECEIVER, name, e0.c_str(), e1.c_str(), nullptr};
    const char* libserialport[] = {LIBSERIALPORT_RECEIVER, name, e0.c_str(), e1.c_str(), nullptr};
    const char** argv = receiver == Receiver::Pyserial ? python : libserialport;
    if (posix_spawn(&child, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      throw std::runtime_error(std::string("cannot start ") + argv[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
  } else {
    std::fflush(stdout);  // the child must not print what this process still buffers
    child = fork();
    if (child == 0) {
      dup2(report[1], 1);
      close(report[0]);
      close(device);
      close(keeper);
      runReceiverChild(receiver, target);
    }
  }
  close(report[1]);
  if (readLine(report[0]) != "ready") throw std::runtime_error(std::string(receiverName(receiver)) + " did not start");
  std::optional<SystemCallCounter> counter;
  if (countIn != nullptr) counter.emplace(child, *countIn);

  auto start = Clock::now();
  for (std::size_t done = 0; done < stream.bytes.size();) {
    ssize_t put = write(device, stream.bytes.data() + done, std::min<std::size_t>(65536, stream.bytes.size() - done));
    if (put <= 0) throw std::runtime_error("device write failed");
    done += static_cast<std::size_t>(put);
  }
  std::string result = readLine(report[0]);
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  int status = 0;
  waitpid(child, &status, 0);
  close(report[0]);
  close(keeper);
  close(device);

  double cpu = 0;
  unsigned crc0 = 0, crc1 = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(result.c_str(), "%lf %u %u", &cpu, &crc0, &crc1) != 3) {
    throw std::runtime_error(std::string(receiverName(receiver)) + " failed");
  }
  if (crc0 != stream.crc[0] || crc1 != stream.crc[1]) {
    throw std::runtime_error(std::string(receiverName(receiver)) + " received other bytes than were sent");
  }
  Measurement measured{wall, cpu, std::nullopt};
  if (counter) measured.systemCalls = counter->count();
  return measured;
}

std::string sizeName(std::uint32_t bytes) {
  if (bytes >= (1u << 20)) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " B";
}

double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A private directory for the named mutex, removed with what is in it.
struct PrivateRuntimeDirectory {
  std::string path;
  PrivateRuntimeDirectory() {
    char name[] = "/tmp/lanewire-bench-XXXXXX";  // mkdtemp makes it 0700
    if (mkdtemp(name) == nullptr) throw std::runtime_error("cannot make a private XDG_RUNTIME_DIR");
    path = name;
    setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
  }
  ~PrivateRuntimeDirectory() {
    std::string command = "rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "peer_bench: %s left behind\n", path.c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  double scale = 1.0;
  int repeats = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--frames-scale") == 0) scale = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--repeats") == 0) repeats = std::max(1, std::atoi(argv[i + 1]));
  }
  struct Size {
    std::uint32_t bytes;
    std::size_t frames;
  };
  const Size sizes[] = {{16, 400000}, {256, 200000}, {4096, 20000}, {1 << 20, 60}};
  const Receiver receivers[] = {Receiver::Raw, Receiver::Lanewire, Receiver::Libserialport, Receiver::Pyserial};
  constexpr std::size_t kReceivers = std::size(receivers);

  try {
    PrivateRuntimeDirectory runtime;
    std::printf("Receiving frames on one pty pair, both channels; %d interleaved rounds, each receiver once a round.\n",
                repeats);
    std::printf("frames/s, MB/s and CPU s: medians of the rounds; vs raw: the least / median / most of the rounds' ratios.\n");
    std::printf("syscalls/frame: a round of its own, counted by the raw_syscalls tracepoint.\n");
    std::printf("%-8s %-18s %8s %10s %8s %7s %19s %8s %9s\n", "payload", "receiver", "frames", "frames/s", "MB/s",
                "CPU s", "frames/s vs raw", "CPU vs", "syscalls");
    std::printf("%-8s %-18s %8s %10s %8s %7s %19s %8s %9s\n", "", "", "", "", "", "", "min / median / max", "raw", "/frame");
    for (const Size& size : sizes) {
      std::size_t frames = std::max<std::size_t>(100, static_cast<std::size_t>(static_cast<double>(size.frames) * scale));
      Stream stream = makeStream(frames, size.bytes);
      double payloadMb = static_cast<double>(stream.expected[0] + stream.expected[1]) / 1e6;
      std::vector<Measurement> runs[kReceivers];
      for (int round = 0; round < repeats; ++round) {
        for (std::size_t k = 0; k < kReceivers; ++k) {
          std::size_t r = (k + static_cast<std::size_t>(round)) % kReceivers;
          runs[r].push_back(measure(receivers[r], stream));
        }
      }
      for (std::size_t r = 0; r < kReceivers; ++r) {
        std::vector<double> wall, cpu, rateRatio, cpuRatio;
        for (int round = 0; round < repeats; ++round) {
          wall.push_back(runs[r][round].wallSeconds);
          cpu.push_back(runs[r][round].cpuSeconds);
          rateRatio.push_back(runs[0][round].wallSeconds / runs[r][round].wallSeconds);
          cpuRatio.push_back(runs[r][round].cpuSeconds / runs[0][round].cpuSeconds);
        }
        std::optional<double> calls = measure(receivers[r], stream, &runtime.path).systemCalls;
        double medianWall = medianOf(wall);
        auto [least, most] = std::minmax_element(rateRatio.begin(), rateRatio.end());
        char ratios[64], perFrame[32] = "n/a";
        std::snprintf(ratios, sizeof ratios, "%.2f / %.2f / %.2f", *least, medianOf(rateRatio), *most);
        if (calls) std::snprintf(perFrame, sizeof perFrame, "%.3f", *calls / static_cast<double>(frames));
        std::printf("%-8s %-18s %8zu %10.0f %8.1f %7.3f %19s %8.2f %9s\n", sizeName(size.bytes).c_str(),
                    receiverName(receivers[r]), frames, static_cast<double>(frames) / medianWall,
                    payloadMb / medianWall, medianOf(cpu), ratios, medianOf(cpuRatio), perFrame);
        std::fflush(stdout);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "peer_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
