// Peak resident size of the process while 64 MiB of payload is buffered,
// over the null platform (whose port holds no payload of its own). Two
// arrival patterns: many 64 KiB frames, and one 64 MiB frame that the driver
// hands over 4095 bytes at a time, as a virtual port's queue does. Each runs in
// a process of its own, since the library keeps a buffer's storage.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "lanewire.h"
#include "null_platform.h"

namespace {

using lanewire::bench::NullPort;
constexpr std::size_t kPayload = 64u << 20;
constexpr uintptr_t kPort = lanewire::bench::kNullPortHandle;

// A field of /proc/self/status, in KiB.
long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field) + 1));
  }
  return -1;
}

// The peak resident size starts again from the current one.
bool resetPeak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

void emptyBuffer() {
  std::uint32_t size = zqaVekLwGetReceiveSize(0, kPort);
  std::uint32_t taken = 0;
  std::string rest(size, '\0');
  zqaVekLwReadFile(0, kPort, rest.data(), size, &taken);
}

bool measure(const char* pattern, std::size_t payloadLength, std::size_t queueLimit) {
  emptyBuffer();
  NullPort::instance().idle(0);
  zqaVekLwGetReceiveSize(0, kPort);
  if (!resetPeak()) {
    std::fprintf(stderr, "cannot reset the peak resident size (/proc/self/clear_refs)\n");
    return false;
  }
  long before = statusKiB("VmRSS:");
  NullPort::instance().loadFrames(0, payloadLength, kPayload / payloadLength, queueLimit);
  while (zqaVekLwGetReceiveSize(0, kPort) < kPayload) {}
  long peak = statusKiB("VmHWM:");
  double ratio = static_cast<double>(peak - before) * 1024 / static_cast<double>(kPayload);
  std::printf("peak memory          %8.2fx the 64 MiB buffered, %s (resident %ld KiB before, peak %ld KiB) (goal <= 1.25x: %s)\n",
              ratio, pattern, before, peak, ratio <= 1.25 ? "met" : "NOT met");
  std::fflush(stdout);
  return true;
}

bool measureInChild(const char* pattern, std::size_t payloadLength, std::size_t queueLimit) {
  std::fflush(stdout);
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) _exit(measure(pattern, payloadLength, queueLimit) ? 0 : 1);
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  bool ok = measureInChild("as 1024 frames of 64 KiB", 64u << 10, SIZE_MAX) &&
            measureInChild("as one frame, 4095 bytes per poll", kPayload, 4095);
  if (!ok) std::fprintf(stderr, "peak memory: the measurement failed\n");
  return ok ? 0 : 1;
}
