// Latency on a line paced as a device writes it: one byte every 87 us (115200
// baud), quiet gaps of 25 to 45 ms between frames of 1 to 60 bytes on both
// channels. For each receiver it prints the time from each frame's last byte
// to its hand-over to the host: a raw termios loop, the receive loop of
// docs/linux.md through liblanewire.so, and lanewire-monitor (the moment it
// prints the payload's line).
//
// Usage: paced_bench [--frames N]
// Each receiver runs in a process of its own on a pty pair of its own and
// reports each hand-over's CLOCK_MONOTONIC time (one clock across
// processes); this process plays the device. Every process runs with a
// private XDG_RUNTIME_DIR, so no other program's pumps share the mutex.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include "lanewire.h"

extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The monotonic clock reads the same in every process, so a child's times can be subtracted from
// the parent's.
double nowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Frame {
  int channel;
  Bytes bytes;  // header and payload
  std::size_t payload;
};

// The frames depend only on their index, so each receiver gets the same input. Channels come in
// runs of three (0, 0, 0, 1, 1, 1), and sizes go 1, 38, 15, 52 and so on, meeting each size from 1
// to 60 once in 60 frames.
std::vector<Frame> makeFrames(std::size_t count) {
  std::vector<Frame> frames;
  for (std::size_t i = 0; i < count; ++i) {
    int channel = static_cast<int>((i * 7 / 3) % 2);
    std::size_t size = 1 + (i * 37) % 60;
    Bytes bytes;
    // The header is three 32-bit words, least significant byte first: index, channel, payload
    // size. Frame 1 is thus 12 + 38 = 50 bytes long.
    for (std::uint32_t word : {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(channel),
                               static_cast<std::uint32_t>(size)}) {
      for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(word >> shift));
    }
    for (std::size_t b = 0; b < size; ++b) bytes.push_back(static_cast<std::uint8_t>(i + b));
    frames.push_back({channel, bytes, size});
  }
  return frames;
}

// Reports "channel bytes time" for each hand-over on `out`.
void report(FILE* out, int channel, std::size_t bytes) {
  // The time is taken in the receiver's process before the line is written, so the trip through
  // the pipe does not count as latency.
  std::fprintf(out, "%d %zu %.4f\n", channel, bytes, nowMs());
  std::fflush(out);
}

[[noreturn]] void rawReceiver(const char* name, std::size_t frames, FILE* out) {
  int fd = open(name, O_RDWR | O_NOCTTY);
  termios line{};
  tcgetattr(fd, &line);
  // Without raw mode the terminal would hold bytes back until a line end, echo them and translate
  // some. It is set before "ready" goes out, since the device starts writing after that.
  cfmakeraw(&line);
  tcsetattr(fd, TCSANOW, &line);
  std::fprintf(out, "ready\n");
  std::fflush(out);
  // A read may return only part of what was asked for, often a single byte on this paced line, so
  // it repeats until the count is reached.
  auto readFully = [&](std::uint8_t* into, std::size_t count) {
    while (count > 0) {
      ssize_t got = read(fd, into, count);
      if (got <= 0) _exit(1);
      into += got;
      count -= static_cast<std::size_t>(got);
    }
  };
  std::vector<std::uint8_t> payload;
  for (std::size_t i = 0; i < frames; ++i) {
    std::uint8_t header[12];
    readFully(header, 12);
    std::uint32_t channel = header[4] | header[5] << 8 | header[6] << 16 | std::uint32_t{header[7]} << 24;
    std::uint32_t length = header[8] | header[9] << 8 | header[10] << 16 | std::uint32_t{header[11]} << 24;
    payload.resize(length);
    readFully(payload.data(), length);
    report(out, channel == 1 ? 1 : 0, length);
  }
  // Leaves without running the exit handlers inherited from the parent; the reports were flushed
  // one by one.
  _exit(0);
}

// The loop of docs/linux.md, as written there.
[[noreturn]] void lanewireReceiver(const char* name, std::size_t total, FILE* out) {
  // Loaded after the fork, so the library's state belongs to this process alone.
  void* module = dlopen(LANEWIRE_SO_PATH, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) _exit(1);
  auto createFile = reinterpret_cast<decltype(&zqaVekLwCreateFile)>(dlsym(module, "zqaVekLwCreateFile"));
  auto getReceiveSize = reinterpret_cast<decltype(&zqaVekLwGetReceiveSize)>(dlsym(module, "zqaVekLwGetReceiveSize"));
  auto readFile = reinterpret_cast<decltype(&zqaVekLwReadFile)>(dlsym(module, "zqaVekLwReadFile"));
  std::int32_t handle = createFile(0, name);
  if (handle == -1) _exit(1);
  uintptr_t port = static_cast<uintptr_t>(static_cast<intptr_t>(handle));
  std::fprintf(out, "ready\n");
  std::fflush(out);
  std::uint8_t bytes[4096];
  std::size_t got = 0;
  // Counts payload bytes over both channels, not frames, since one hand-over may hold part of a
  // frame or several.
  while (got < total) {
    int took = 0;
    std::uint32_t taken = 0;
    for (std::int32_t channel = 0; channel < 2; ++channel) {
      std::uint32_t size = getReceiveSize(channel, port);
      std::uint32_t length = size < sizeof bytes ? size : sizeof bytes;
      if (length > 0 && readFile(channel, port, bytes, length, &taken) == 1) {
        report(out, channel, taken);
        got += taken;
        took = 1;
      }
    }
    // With nothing reported on either channel, it still tries to read one byte of channel 0. A
    // byte gained this way is a hand-over of its own, and the next pass picks up the rest.
    if (!took && readFile(0, port, bytes, 1, &taken) == 1) {
      report(out, 0, taken);
      got += taken;
      took = 1;
    }
    if (!took) {
      // The port handle serves as a file descriptor here. The wait ends on input or after 100 ms,
      // and the sizes are asked for again either way.
      pollfd input = {handle, POLLIN, 0};
      poll(&input, 1, 100);
    }
  }
  _exit(0);
}

// While the line runs, the device side fills the first vector and the collector thread the second,
// so they need no lock; both are read only after the join.
struct Run {
  std::vector<double> lastByte;                        // per frame
  std::vector<std::pair<std::size_t, double>> reached;  // total payload bytes so far, and when
};

// Returns an empty string for a blank line and at the end of input alike; the caller tells them
// apart with feof.
std::string readLine(FILE* in) {
  char line[512];
  if (std::fgets(line, sizeof line, in) == nullptr) return {};
  std::string text(line);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

enum class Receiver { Raw, Lanewire, Monitor };

// Starts one receiver on the far end of a new pty pair, writes the frames to the near end at line
// pace, and returns when each frame was sent and when payload was handed over.
Run measure(Receiver receiver, const std::vector<Frame>& frames) {
  int device = -1, keeper = -1;
  char name[256] = {};
  // The keeper holds the receiver's end open, so that the settings made below last until the
  // receiver opens it by name.
  if (openpty(&device, &keeper, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  termios line{};
  tcgetattr(keeper, &line);
  // Payloads contain 0x11 and 0x13, which the terminal would otherwise swallow as flow control
  // characters.
  line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
  tcsetattr(keeper, TCSANOW, &line);
  std::size_t total = 0;
  for (const Frame& f : frames) total += f.payload;

  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  pid_t child = -1;
  if (receiver == Receiver::Monitor) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The monitor's standard output becomes the pipe; the descriptors that belong to the parent
    // are closed in the child.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, device);
    posix_spawn_file_actions_addclose(&actions, keeper);
    std::string count = std::to_string(frames.size());
    const char* argv[] = {LANEWIRE_MONITOR_PATH, name, "--format", "text", "--no-time", "--frames", count.c_str(), nullptr};
    if (posix_spawn(&child, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      throw std::runtime_error("cannot start lanewire-monitor");
    }
    posix_spawn_file_actions_destroy(&actions);
  } else {
    std::fflush(stdout);
    child = fork();
    if (child == 0) {
      close(pipeFds[0]);
      close(device);
      close(keeper);
      FILE* out = fdopen(pipeFds[1], "w");
      // Neither receiver function returns, so the child never runs the parent's code below.
      if (receiver == Receiver::Raw) rawReceiver(name, frames.size(), out);
      lanewireReceiver(name, total, out);
    }
  }
  // While the parent kept a writing end open, the collector would never see the end of input after
  // a receiver exits.
  close(pipeFds[1]);
  FILE* in = fdopen(pipeFds[0], "r");
  Run run;
  if (receiver == Receiver::Monitor) {
    // The monitor says nothing until its first payload: give it time to open the port.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  } else if (readLine(in) != "ready") {
    throw std::runtime_error("a receiver did not start");
  }
  // The receiver reads its hand-overs while the device writes; the monitor's
  // lines are timed here as they come.
  std::thread collector([&] {
    std::size_t got = 0;
    while (got < total) {
      std::string text = readLine(in);
      // A receiver that ends early leaves the totals short, and print then says that a frame never
      // arrived.
      if (text.empty() && std::feof(in)) break;
      if (receiver == Receiver::Monitor) {
        unsigned channel = 0;
        std::size_t bytes = 0;
        // Lines that do not start with a channel and a byte count are skipped. A line beginning
        // "ch1 38 byte" adds 38 to the total.
        if (std::sscanf(text.c_str(), "ch%u %zu byte", &channel, &bytes) != 2) continue;
        got += bytes;
        run.reached.emplace_back(got, nowMs());
        continue;
      }
      int channel = 0;
      std::size_t bytes = 0;
      double at = 0;
      if (std::sscanf(text.c_str(), "%d %zu %lf", &channel, &bytes, &at) != 3) continue;
      got += bytes;
      run.reached.emplace_back(got, at);
    }
  });
  // Deadlines are absolute, so a late wake-up does not push back the bytes after it; a 50-byte
  // frame is planned to take 50 * 0.087 = 4.35 ms.
  double next = nowMs();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    for (std::uint8_t byte : frames[i].bytes) {
      next += 0.087;
      // Splits milliseconds into seconds and nanoseconds: 12345.5 becomes 12 s and 345500000 ns.
      timespec until{static_cast<time_t>(next / 1e3), static_cast<long>(std::fmod(next, 1e3) * 1e6)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
      if (write(device, &byte, 1) != 1) throw std::runtime_error("device write failed");
    }
    // Taken after the write returns, so a very quick receiver can stamp its hand-over slightly
    // earlier and give a latency just below zero.
    run.lastByte.push_back(nowMs());
    // The gap runs from now rather than from the schedule, so a frame that ran late does not
    // shorten the quiet after it. It cycles through 25, 30, 35, 40 and 45 ms.
    next = nowMs() + 25 + static_cast<double>(i % 5) * 5;
  }
  collector.join();
  kill(child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);
  std::fclose(in);
  close(keeper);
  close(device);
  return run;
}

// Matches frames to hand-overs by running payload totals. Sizes 1, 38 and 15 give totals 1, 39 and
// 54: the second frame counts as delivered at the first hand-over that reaches 39, and one that
// jumps to 54 serves the second and third alike.
void print(const char* name, const std::vector<Frame>& frames, const Run& run) {
  std::vector<double> latency;
  std::size_t total = 0, at = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    total += frames[i].payload;
    while (at < run.reached.size() && run.reached[at].first < total) ++at;
    if (at == run.reached.size()) {
      std::printf("%-30s a frame never arrived\n", name);
      return;
    }
    latency.push_back(run.reached[at].second - run.lastByte[i]);
  }
  std::vector<double> sorted = latency;
  std::sort(sorted.begin(), sorted.end());
  // Picks a measured value without interpolating: for 150 frames p99 is index 148. The cap keeps
  // the index inside the vector.
  auto q = [&](double p) { return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))]; };
  auto late = std::count_if(latency.begin(), latency.end(), [](double ms) { return ms > 50; });
  std::printf("%-30s %8.3f %8.3f %8.3f %8.3f %6ld\n", name, q(0.5), q(0.9), q(0.99), sorted.back(), static_cast<long>(late));
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 150;
  for (int i = 1; i + 1 < argc; i += 2) {
    // At least 10 frames, also when the value is not a number, so the percentiles always have
    // samples.
    if (std::strcmp(argv[i], "--frames") == 0) count = std::max(10, std::atoi(argv[i + 1]));
  }
  char directory[] = "/tmp/lanewire-paced-XXXXXX";
  if (mkdtemp(directory) == nullptr) return 1;
  // Set before the first receiver starts, because the children inherit the environment.
  setenv("XDG_RUNTIME_DIR", directory, 1);
  std::vector<Frame> frames = makeFrames(count);
  int status = 0;
  try {
    std::printf("Paced line: %zu frames of 1-60 B, both channels, a byte every 87 us, 25-45 ms between frames.\n", count);
    std::printf("From a frame's last byte to its hand-over, ms:\n");
    std::printf("%-30s %8s %8s %8s %8s %6s\n", "receiver", "p50", "p90", "p99", "max", ">50ms");
    // The receivers run one after another, each measured in full before its row is printed.
    print("raw termios loop", frames, measure(Receiver::Raw, frames));
    print("liblanewire.so, linux.md loop", frames, measure(Receiver::Lanewire, frames));
    print("lanewire-monitor", frames, measure(Receiver::Monitor, frames));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "paced_bench: %s\n", e.what());
    status = 1;
  }
  // Reached after a failed run as well, so the private directory is removed either way.
  std::string remove = std::string("rm -rf '") + directory + "'";
  if (std::system(remove.c_str()) != 0) status = 1;
  return status;
}
