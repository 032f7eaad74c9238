// Receives the same frames on one pty pair with liblanewire.so, libserialport,
// pyserial and a raw termios loop, and prints each one's frames/s, payload
// MB/s and CPU seconds, with each as a ratio to the raw loop.
//
// Usage: peer_bench [--frames-scale X] [--repeats N]
// Each receiver runs in a process of its own (pyserial and libserialport as
// programs of their own, the others forked), and this one plays the device:
// it opens the host end by name, reports "ready", receives every frame and
// reports its own CPU seconds and the CRC-32 of each channel's bytes, which
// are checked against what was sent.
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
};

std::string readLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

Measurement measure(Receiver receiver, const Stream& stream) {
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
  return {wall, cpu};
}

}  // namespace

int main(int argc, char** argv) {
  double scale = 1.0;
  int repeats = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--frames-scale") == 0) scale = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--repeats") == 0) repeats = std::max(1, std::atoi(argv[i + 1]));
  }
  struct Size {
    std::uint32_t bytes;
    std::size_t frames;
  };
  const Size sizes[] = {{16, 200000}, {256, 100000}, {4096, 10000}};
  const Receiver receivers[] = {Receiver::Raw, Receiver::Lanewire, Receiver::Libserialport, Receiver::Pyserial};

  std::printf("Receiving frames on one pty pair, both channels; median of %d runs each.\n", repeats);
  std::printf("%-8s %-18s %8s %12s %9s %9s %10s %9s %9s\n", "payload", "receiver", "frames", "frames/s", "MB/s",
              "CPU s", "frames/s", "MB/s", "CPU s");
  std::printf("%-8s %-18s %8s %12s %9s %9s %10s %9s %9s\n", "", "", "", "", "", "", "vs raw", "vs raw", "vs raw");
  try {
    for (const Size& size : sizes) {
      std::size_t frames = std::max<std::size_t>(100, static_cast<std::size_t>(static_cast<double>(size.frames) * scale));
      Stream stream = makeStream(frames, size.bytes);
      double payloadMb = static_cast<double>(stream.expected[0] + stream.expected[1]) / 1e6;
      double rawRate = 0, rawCpu = 0;
      for (Receiver receiver : receivers) {
        std::vector<Measurement> runs;
        for (int r = 0; r < repeats; ++r) runs.push_back(measure(receiver, stream));
        std::sort(runs.begin(), runs.end(), [](auto& a, auto& b) { return a.wallSeconds < b.wallSeconds; });
        Measurement median = runs[runs.size() / 2];
        double rate = static_cast<double>(frames) / median.wallSeconds;
        if (receiver == Receiver::Raw) rawRate = rate, rawCpu = median.cpuSeconds;
        std::printf("%-8s %-18s %8zu %12.0f %9.1f %9.3f %10.2f %9.2f %9.2f\n",
                    (std::to_string(size.bytes) + " B").c_str(), receiverName(receiver), frames, rate,
                    payloadMb / median.wallSeconds, median.cpuSeconds, rate / rawRate, rate / rawRate,
                    median.cpuSeconds / rawCpu);
        std::fflush(stdout);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "peer_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
