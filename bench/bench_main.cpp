// Runs the micro-benchmarks, then prints the figures that matter beside their
// goals, computed from the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// One benchmark's result as the summary uses it; fromMedian records whether it came from a median
// or from a single run.
struct Figure {
  double nsPerIteration = 0;
  bool fromMedian = false;
  std::map<std::string, double> counters;
};

// Reports as the console does, and keeps each run's time for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // A run that failed has no usable time, and zero iterations would make the division below
      // meaningless.
      if (run.error_occurred || run.iterations == 0) continue;
      // Of repeated runs the median stands for them all: this machine may be shared.
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      std::string name = run.run_name.str();
      // A single run may replace an earlier single run, but not a median already stored. The count
      // check comes first so that the lookup does not insert an empty figure.
      if (!median && figures.count(name) != 0 && figures[name].fromMedian) continue;
      Figure& figure = figures[name];
      figure.fromMedian = median;
      // The accumulated time is in seconds over all iterations: 0.5 s over 1,000,000 iterations
      // gives 500 ns.
      figure.nsPerIteration = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
      // The name in this loop is the counter's and hides the benchmark's.
      for (const auto& [name, counter] : run.counters) figure.counters[name] = counter.value;
    }
  }

  const Figure* find(const std::string& name) const {
    auto it = figures.find(name);
    return it == figures.end() ? nullptr : &it->second;
  }

  std::map<std::string, Figure> figures;
};

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

// Prints nothing unless both benchmarks ran, as a command-line filter may leave one out.
void printIdle(const SummaryReporter& r) {
  const Figure* pump = r.find("IdlePump");
  const Figure* bare = r.find("BareStatusQueryUnderLock");
  if (pump == nullptr || bare == nullptr) return;
  // A fraction, not a percentage: 103 ns against 100 ns gives 0.03, shown as +3.0% and within the
  // goal.
  double overhead = pump->nsPerIteration / bare->nsPerIteration - 1;
  std::printf("idle pump            %8.2f ns/call, bare query under lock %.2f ns: overhead %+.1f%% (goal < 5%%: %s)\n",
              pump->nsPerIteration, bare->nsPerIteration, overhead * 100, verdict(overhead < 0.05));
  // at throws when the counter is absent, so the IdlePump benchmark has to set allocs_per_call.
  double allocations = pump->counters.at("allocs_per_call");
  std::printf("idle pump            %8.3f heap allocations per call (goal 0: %s)\n", allocations,
              verdict(allocations == 0));
}

void printDrain(const SummaryReporter& r) {
  auto nsPerByte = [&](const char* name, long size) {
    // The key must match the registered name in full, with the suffix that UseManualTime adds,
    // e.g. DrainLanewire/1048576/manual_time. A benchmark that did not run gives 0, which the
    // callers take as a sign to skip their line.
    const Figure* f = r.find(std::string(name) + "/" + std::to_string(size) + "/manual_time");
    return f == nullptr ? 0.0 : f->nsPerIteration / static_cast<double>(size);
  };
  // These sizes, and those below, have to be among the Arg values the drain benchmarks are
  // registered with.
  for (long mib : {1, 16, 64}) {
    double figure = nsPerByte("DrainLanewire", mib << 20);
    if (figure > 0) std::printf("drain %2ld MiB         %8.3f ns/byte in 16-byte reads\n", mib, figure);
  }
  double small = nsPerByte("DrainLanewire", 1 << 20), large = nsPerByte("DrainLanewire", 64 << 20);
  if (small > 0 && large > 0) {
    // A drain whose cost is linear in the size keeps this ratio near 1: 0.6 ns/byte against 0.5
    // gives 1.20x, which meets the goal.
    std::printf("drain 64 MiB / 1 MiB %8.2fx per byte (goal <= 1.3x: %s)\n", large / small,
                verdict(large / small <= 1.3));
  }
  double naiveSmall = nsPerByte("DrainNaive", 1 << 18), naive = nsPerByte("DrainNaive", 1 << 20);
  if (naiveSmall > 0 && naive > 0) {
    std::printf("naive front-erasing  %8.3f ns/byte at 256 KiB, %.3f at 1 MiB: grows with the size\n", naiveSmall, naive);
  }
  if (small > 0 && naive > 0) std::printf("speedup at 1 MiB     %8.0fx over the naive buffer\n", naive / small);
}

void printIntake(const SummaryReporter& r) {
  for (long size : {16L, 1024L, 65536L}) {
    const Figure* intake = r.find("FrameIntake/" + std::to_string(size));
    const Figure* copy = r.find("Memcpy/" + std::to_string(size));
    if (intake == nullptr || copy == nullptr) continue;
    // Bytes per nanosecond times 1e3 is MB/s, with a megabyte of 1e6 bytes: 1024 bytes in 256 ns
    // make 4000 MB/s.
    double intakeMBs = static_cast<double>(size) * 1e3 / intake->nsPerIteration;
    double copyMBs = static_cast<double>(size) * 1e3 / copy->nsPerIteration;
    // Both rates are for the same size, so memcpy's rate over the intake's equals the intake's
    // time over memcpy's: 8000 against 4000 MB/s is 2.00x.
    std::printf("intake %5ld B frames %8.0f MB/s (%.1f ns/frame), memcpy %.0f MB/s: %.2fx memcpy's time", size,
                intakeMBs, intake->nsPerIteration, copyMBs, copyMBs / intakeMBs);
    // Only the largest frame size is held to a goal; the smaller ones are printed for comparison.
    if (size == 65536) std::printf(" (goal <= 2x: %s)", verdict(copyMBs / intakeMBs <= 2));
    std::printf(", %.3f allocations/frame\n", intake->counters.at("allocs_per_frame"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the library's own flags from argv, so whatever is left is a mistyped
  // argument and ends the program before anything runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nnative figures (null platform)\n");
  printIdle(reporter);
  printDrain(reporter);
  printIntake(reporter);
  // Goals that are not met show only in the printed text and do not change the exit code.
  return 0;
}
