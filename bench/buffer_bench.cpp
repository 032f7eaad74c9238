// Draining a large receive buffer in small reads, beside a buffer that
// erases from the front of a vector on every read.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "lanewire.h"
#include "null_platform.h"

namespace lanewire::bench {
namespace {

constexpr std::uint32_t kReadSize = 16;
constexpr uintptr_t kPort = kNullPortHandle;

// Only the drain is timed; `fill` loads the buffer before each one.
template <class Fill, class Drain>
void timeDrains(benchmark::State& state, Fill&& fill, Drain&& drain) {
  for (auto _ : state) {
    if (!fill()) {
      state.SkipWithError("the buffer could not be filled");
      break;
    }
    auto start = std::chrono::steady_clock::now();
    bool whole = drain();
    auto stop = std::chrono::steady_clock::now();
    if (!whole) {
      state.SkipWithError("the buffer did not drain whole");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void DrainLanewire(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::uint8_t piece[kReadSize];
  auto fill = [&] {
    NullPort::instance().loadFrames(1, size, 1);
    return zqaVekLwGetReceiveSize(1, kPort) == size;
  };
  timeDrains(state, fill, [&] {
    std::uint32_t taken = 0;
    for (std::size_t left = size; left != 0; left -= kReadSize) {
      if (zqaVekLwReadFile(1, kPort, piece, kReadSize, &taken) != 1) return false;
      benchmark::DoNotOptimize(piece);
    }
    return true;
  });
}
BENCHMARK(DrainLanewire)->Arg(1 << 20)->Arg(16 << 20)->Arg(64 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);

// Every read moves all the bytes behind it: quadratic, so only small sizes.
void DrainNaive(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::uint8_t piece[kReadSize];
  std::vector<std::uint8_t> buffer;
  auto fill = [&] {
    buffer.assign(size, 0x5A);
    return true;
  };
  timeDrains(state, fill, [&] {
    while (!buffer.empty()) {
      std::memcpy(piece, buffer.data(), kReadSize);
      buffer.erase(buffer.begin(), buffer.begin() + kReadSize);
      benchmark::DoNotOptimize(piece);
    }
    return true;
  });
}
BENCHMARK(DrainNaive)->Arg(1 << 18)->Arg(1 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lanewire::bench
