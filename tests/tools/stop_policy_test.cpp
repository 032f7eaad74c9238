// The monitor's stop policy on a virtual clock: the pump runs "elsewhere" as
// events on the clock (a call that starts, ends or never returns), while the
// policy watches as the program's main thread does.
#include <gtest/gtest.h>

#include "fake_seam.h"
#include "stall_watch.h"
#include "stop_policy.h"

namespace lanewire::tools {
namespace {

using testing::FakePorts;
using testing::FakeStop;
using testing::VirtualClock;

// A run's surroundings: the seam, the stall watch and what the policy said.
struct StopScene {
  // A policy that never ends the run fails its case instead of hanging:
  // after a virtual minute the pump "ends by itself".
  StopScene() { pumpEndsAt(60'000); }

  StopOutcome watch(std::optional<std::uint32_t> limitMs = {}) {
    StopTimes times;
    times.limitMs = limitMs;
    SessionPort port("COM5", 7);
    StopPolicy policy(seam, port, times, stallWatch,
                      {[this](const std::string& text) { notes.push_back(text); },
                       [this](const std::string& text) { warnings.push_back(text); }});
    StopOutcome outcome = policy.watch(pumpDone, stopping);
    EXPECT_TRUE(stopping) << "the pump is always asked to stop";
    return outcome;
  }
  // The pump side ends its run at `ms` (its frame limit, or its answer to the stop).
  void pumpEndsAt(std::uint64_t ms) { clock.at(ms, [this] { pumpDone = true; }); }
  // From when the policy asked the pump to stop: `ms` later the pump ends.
  void pumpEndsAfterStop(std::uint64_t ms) {
    clock.at(0, [this, ms] { waitForStop(ms); });
  }
  void waitForStop(std::uint64_t ms) {
    if (stopping) {
      pumpEndsAt(clock.nowMs() + ms);
    } else {
      clock.at(clock.nowMs() + 1, [this, ms] { waitForStop(ms); });
    }
  }

  VirtualClock clock;
  FakePorts ports{clock};
  FakeStop stop;
  MonitorSeam seam{{}, ports, clock, stop};
  StallWatch stallWatch{clock};
  std::atomic<bool> pumpDone{false};
  std::atomic<bool> stopping{false};
  std::vector<std::string> notes;
  std::vector<std::string> warnings;
};

TEST(StopPolicyTest, APumpThatEndsByItselfEndsTheRunWithoutAGrace) {
  StopScene scene;
  scene.pumpEndsAt(500);
  StopOutcome outcome = scene.watch(2000);
  EXPECT_EQ(outcome.reason, StopReason::FrameLimit);
  EXPECT_FALSE(outcome.pumpStillInLibrary);
  EXPECT_LE(scene.clock.nowMs(), 520u);
  EXPECT_TRUE(scene.warnings.empty());
}

// Each way a run ends, and the grace the pump call under way is given then:
// 300 ms, or 1000 ms after Ctrl-C (time for a second one to mean something).
TEST(StopPolicyTest, EachStopGivesThePumpItsGraceThenLeavesIt) {
  struct Case {
    const char* name;
    std::function<void(StopScene&)> trigger;  // what ends the run, at 400 ms
    std::optional<std::uint32_t> limitMs;
    std::uint64_t pumpEndsAfterStopMs;
    StopReason reason;
    bool pumpStillInLibrary;
    const char* warning;
  };
  const Case cases[] = {
      {"time limit, call returns", nullptr, 400, 200, StopReason::TimeLimit, false, nullptr},
      {"time limit, call stuck", nullptr, 400, 900, StopReason::TimeLimit, true, nullptr},
      {"Ctrl-C, call returns late", [](StopScene& t) { t.stop.request(); }, {}, 900, StopReason::Interrupted,
       false, "stopping (Ctrl-C again quits at once)"},
      {"Ctrl-C, call stuck", [](StopScene& t) { t.stop.request(); }, {}, 5000, StopReason::Interrupted, true,
       "stopping (Ctrl-C again quits at once)"},
      {"hang-up", [](StopScene& t) { t.ports.line = LineState::HungUp; }, {}, 100, StopReason::LineLost, false,
       "lost COM5: hung up (the device or the line went away)"},
      {"status query fails", [](StopScene& t) { t.ports.line = LineState::Failed; }, {}, 100,
       StopReason::LineLost, false, "lost COM5: its status query failed: Input/output error (errno 5)"},
  };
  for (const Case& c : cases) {
    StopScene scene;
    if (c.trigger) scene.clock.at(400, [&scene, &c] { c.trigger(scene); });
    scene.pumpEndsAfterStop(c.pumpEndsAfterStopMs);
    StopOutcome outcome = scene.watch(c.limitMs);
    EXPECT_EQ(outcome.reason, c.reason) << c.name;
    EXPECT_EQ(outcome.pumpStillInLibrary, c.pumpStillInLibrary) << c.name;
    std::uint64_t grace = c.reason == StopReason::Interrupted ? 1000 : 300;
    std::uint64_t ended = c.pumpStillInLibrary ? 400 + grace : 400 + c.pumpEndsAfterStopMs;
    EXPECT_NEAR(static_cast<double>(scene.clock.nowMs()), static_cast<double>(ended), 40.0) << c.name;
    if (c.warning != nullptr) {
      EXPECT_EQ(scene.warnings, std::vector<std::string>{c.warning}) << c.name;
    } else {
      EXPECT_TRUE(scene.warnings.empty()) << c.name;
    }
  }
}

TEST(StopPolicyTest, TheTimeLimitHoldsWhileAPumpCallWaitsAndTheWaitIsToldOnce) {
  StopScene scene;
  scene.clock.at(100, [&scene] { scene.stallWatch.pumpStarting(PumpMutex::Free); });
  scene.ports.mutex = PumpMutex::HeldHere;
  StopOutcome outcome = scene.watch(3000);
  EXPECT_EQ(outcome.reason, StopReason::TimeLimit);
  EXPECT_TRUE(outcome.pumpStillInLibrary);
  EXPECT_NEAR(static_cast<double>(scene.clock.nowMs()), 3300.0, 40.0);
  ASSERT_EQ(scene.notes.size(), 1u);
  EXPECT_NE(scene.notes[0].find("waiting 1.0 s inside the library for the rest of a frame"), std::string::npos) << scene.notes[0];
}

TEST(StopPolicyTest, ACallWaitingForAnotherProcessIsToldAsSuch) {
  StopScene scene;
  scene.clock.at(0, [&scene] { scene.stallWatch.pumpStarting(PumpMutex::HeldElsewhere); });
  scene.ports.mutex = PumpMutex::HeldElsewhere;
  scene.clock.at(2500, [&scene] { scene.stop.request(); });
  scene.watch();
  ASSERT_EQ(scene.notes.size(), 1u);
  EXPECT_NE(scene.notes[0].find("another process holds it"), std::string::npos) << scene.notes[0];
}

}  // namespace
}  // namespace lanewire::tools
