// The receive pump and the buffer read, through the exports, over the null
// platform: what the library adds to the calls it must make.
#include <benchmark/benchmark.h>

#include <cstring>
#include <new>
#include <vector>

#include "failing_allocation.h"
#include "lanewire.h"
#include "link_context.h"
#include "null_platform.h"

#if LANEWIRE_HOST_CAPTURE
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "capture_output.h"
#endif

namespace lanewire::bench {
namespace {

using fake::allocationsSoFar;

constexpr uintptr_t kPort = kNullPortHandle;

// Page-aligned, so that no copy is slowed by the two buffers' relative
// alignment (some CPUs copy many times slower when the destination lies a few
// bytes past a 4 KiB multiple from the source).
struct AlignedBytes {
  explicit AlignedBytes(std::size_t size)
      : bytes(static_cast<std::uint8_t*>(::operator new(size, std::align_val_t{4096}))) {
    std::memset(bytes, 0x5A, size);
  }
  ~AlignedBytes() { ::operator delete(bytes, std::align_val_t{4096}); }
  AlignedBytes(const AlignedBytes&) = delete;
  AlignedBytes& operator=(const AlignedBytes&) = delete;
  std::uint8_t* bytes;
};

void emptyBuffers() {
  for (std::int32_t channel : {0, 1}) {
    std::vector<std::uint8_t> rest(zqaVekLwGetReceiveSize(channel, kPort));
    std::uint32_t taken = 0;
    zqaVekLwReadFile(channel, kPort, rest.data(), static_cast<std::uint32_t>(rest.size()), &taken);
  }
}

// Fewer than a header's bytes queued: the pump's whole work is the status
// query under the mutex.
void IdlePump(benchmark::State& state) {
  NullPort::instance().idle(11);
  zqaVekLwGetReceiveSize(0, kPort);  // the context exists before timing starts
  std::uint64_t before = allocationsSoFar();
  for (auto _ : state) benchmark::DoNotOptimize(zqaVekLwGetReceiveSize(0, kPort));
  state.counters["allocs_per_call"] =
      static_cast<double>(allocationsSoFar() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(IdlePump);

// The same calls made directly: the floor under an idle pump.
void BareStatusQueryUnderLock(benchmark::State& state) {
  NullPort::instance().idle(11);
  platform::Handle mutex = getContext().mutex;
  for (auto _ : state) {
    platform::lockMutex(mutex);
    std::size_t queued = 0;
    benchmark::DoNotOptimize(platform::queuedBytes(kPort, queued));
    benchmark::DoNotOptimize(queued);
    platform::unlockMutex(mutex);
  }
}
BENCHMARK(BareStatusQueryUnderLock);

// One pump call that takes in one frame, then one read of its payload;
// `everyThousandFrames`, when given, runs after each thousandth.
void intakeFrames(benchmark::State& state, void (*everyThousandFrames)()) {
  const auto length = static_cast<std::uint32_t>(state.range(0));
  emptyBuffers();
  NullPort::instance().loadFrames(0, length, 0);
  AlignedBytes destination(length);
  std::uint64_t before = allocationsSoFar();
  std::uint64_t frames = 0;
  for (auto _ : state) {
    std::uint32_t size = zqaVekLwGetReceiveSize(0, kPort);
    std::uint32_t taken = 0;
    if (size != length || zqaVekLwReadFile(0, kPort, destination.bytes, length, &taken) != 1) {
      state.SkipWithError("a frame did not arrive whole");
      break;
    }
    benchmark::DoNotOptimize(destination.bytes);
    if (everyThousandFrames != nullptr && ++frames % 1000 == 0) everyThousandFrames();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * length);
  state.counters["allocs_per_frame"] =
      static_cast<double>(allocationsSoFar() - before) / static_cast<double>(state.iterations());
  NullPort::instance().idle(0);
}
void FrameIntake(benchmark::State& state) { intakeFrames(state, nullptr); }
BENCHMARK(FrameIntake)->Arg(16)->Arg(1024)->Arg(64 * 1024);

#if LANEWIRE_HOST_CAPTURE

// A regular file of the benchmark's own for the capture (it writes no other
// kind), emptied every thousand frames so the disk does not fill; the capture
// appends, so it goes on at the new end.
struct ScratchCaptureFile {
  ScratchCaptureFile() {
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/lanewire-bench-XXXXXX";
    int fd = ::mkstemp(path.data());
    if (fd >= 0) ::close(fd);
  }
  ~ScratchCaptureFile() { ::unlink(path.c_str()); }
  std::string path;
};
ScratchCaptureFile* scratchCapture = nullptr;
void emptyScratchCapture() { (void)::truncate(scratchCapture->path.c_str(), 0); }

// The same with the capture build's capture on: each frame's packet encoded
// and written with one write(2) to a file (the kernel's copy into its page
// cache included; the emptying costs one truncate per thousand frames).
void FrameIntakeCaptured(benchmark::State& state) {
  ScratchCaptureFile file;
  scratchCapture = &file;
  LinkCapture& capture = getContext().capture;
  capture.start(file.path);
  if (!capture.on()) {
    state.SkipWithError("the capture did not start");
    return;
  }
  intakeFrames(state, emptyScratchCapture);
  capture.stop();
  scratchCapture = nullptr;
}
BENCHMARK(FrameIntakeCaptured)->Arg(16)->Arg(1024)->Arg(64 * 1024);

// What the capture adds at the least: one write of a packet's block (the
// payload, its frame header and 48 bytes of block and pseudo-header) to
// /dev/null through the capture's output, with no file behind it.
void CaptureBlockWrite(benchmark::State& state) {
  AlignedBytes block(static_cast<std::size_t>(state.range(0)) + 12 + 48);
  capture_output::File file = static_cast<capture_output::File>(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  for (auto _ : state) benchmark::DoNotOptimize(capture_output::writeAll(file, block.bytes, state.range(0) + 60));
  capture_output::close(file);
}
BENCHMARK(CaptureBlockWrite)->Arg(16)->Arg(1024)->Arg(64 * 1024);

#endif

// One copy of the same bytes: what a payload costs at the least.
void Memcpy(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  AlignedBytes source(length), destination(length);
  for (auto _ : state) {
    std::memcpy(destination.bytes, source.bytes, length);
    benchmark::DoNotOptimize(destination.bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(length));
}
BENCHMARK(Memcpy)->Arg(16)->Arg(1024)->Arg(64 * 1024);

}  // namespace
}  // namespace lanewire::bench
