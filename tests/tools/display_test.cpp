// What the monitor shows: rates that a slow link does not round to zero, one
// offset width per hex dump, text with valid UTF-8 kept, and the notes of a
// pump call that waits or gives up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sstream>

#include "fake_library.h"
#include "fake_seam.h"
#include "hex_dump.h"
#include "monitor.h"
#include "stall_watch.h"

namespace lanewire::tools {
namespace {

using testing::VirtualClock;

// A library whose pump brings `frames` frames of "abcd" on channel 0, one a call.
struct FourByteFrames : testing::FakeLibrary {
  explicit FourByteFrames(int frames) : framesQueued(frames) {}
  std::uint32_t getReceiveSize(std::int32_t channel, std::uintptr_t) override {
    if (channel != 0 || framesQueued == 0) return 0;
    --framesQueued;
    return 4;
  }
  std::int32_t readFile(std::int32_t, std::uintptr_t, void* destination, std::uint32_t length,
                        std::uint32_t* taken) override {
    if (length != 4) return 0;
    std::memcpy(destination, "abcd", 4);
    *taken = 4;
    return 1;
  }
  int framesQueued;
};

std::string totalsLine(int frames, std::uint32_t elapsedMs) {
  FourByteFrames library(frames);
  LinkExports link = library.exports();
  VirtualClock clock;
  MonitorOptions options;
  options.quiet = true;
  std::ostringstream out;
  SessionPort port("COM5", 0);
  Monitor monitor(link, port, options, clock, out, out);
  // The run ends at its time limit, as the stop policy ends it.
  std::atomic<bool> stopping{false};
  clock.at(elapsedMs, [&] { stopping = true; });
  monitor.printTotals(monitor.run(stopping) ? StopReason::FrameLimit : StopReason::TimeLimit);
  std::string text = out.str();
  std::size_t start = text.find("ch0 total");
  return text.substr(start, text.find('\n', start) - start);
}

TEST(Display, RatesKeepEnoughDigitsToBeNonzero) {
  const std::tuple<int, std::uint32_t, const char*> cases[] = {
      {1, 2000, "1 frame, 4 bytes (0.5 frames/s, 2.0 bytes/s)"},
      {1, 400000, "1 frame, 4 bytes (0.0025 frames/s, 0.01 bytes/s)"},
      {3, 7000, "3 frames, 12 bytes (0.43 frames/s, 1.7 bytes/s)"},
      {1, 4000000, "1 frame, 4 bytes (0.00025 frames/s, 0.001 bytes/s)"},
      {0, 1000, "0 frames, 0 bytes (0.0 frames/s, 0.0 bytes/s)"},
      {5, 5000, "5 frames, 20 bytes (1.0 frames/s, 4.0 bytes/s)"},
  };
  for (auto [frames, elapsedMs, expected] : cases) {
    EXPECT_EQ(totalsLine(frames, elapsedMs), std::string("ch0 total: ") + expected) << elapsedMs;
  }
}

TEST(Display, AHexDumpKeepsOneOffsetWidthThroughout) {
  for (std::size_t size : {16u, 65536u, 65537u, 1048577u}) {
    SCOPED_TRACE(size);
    std::string dump = hexDump(Bytes(size, 0x41));
    std::size_t width = size > 65536 ? (size > 1048576 ? 6 : 5) : 4;
    std::istringstream lines(dump);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      ASSERT_EQ(line.find(' ', 2), 2 + width) << line;
      if (count == 0) {
        EXPECT_EQ(line.substr(2, width), std::string(width, '0'));
      }
    }
    EXPECT_EQ(count, (size + 15) / 16);
  }
}

TEST(Display, TextShowsValidUtf8AsItIsAndEscapesTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"price \xe2\x82\xac" "5", "price \xe2\x82\xac" "5"},
      {"caf\xc3\xa9 \xf0\x9f\x99\x82", "caf\xc3\xa9 \xf0\x9f\x99\x82"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},                    // a sequence the payload ends inside
      {"\xe2\x82" "A", "\\xe2\\x82A"},                       // broken by an ASCII byte
      {"\xc0\xaf", "\\xc0\\xaf"},                            // overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                   // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},          // past U+10FFFF
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},                     // C1 CSI: a terminal would act on it
      {"\x1b[2J\r\n\\\xff", "\\x1b[2J\\r\\n\\\\\\xff"},
  };
  for (const auto& [payload, shown] : cases) EXPECT_EQ(escapedText(Bytes(payload.begin(), payload.end())), shown);
}

// A pump call that waits for a frame and then gives up, on the virtual clock,
// with what the port queued meanwhile.
std::pair<std::string, std::string> frameWait(bool flushed, bool payloadBefore, std::vector<long> queued) {
  VirtualClock clock;
  StallWatch watch(clock, flushed);
  auto free = [] { return PumpMutex::Free; };
  if (payloadBefore) {
    watch.pumpStarting(PumpMutex::Free);
    clock.set(5);
    watch.pumpEnded(true);
  }
  clock.set(10);
  watch.pumpStarting(PumpMutex::Free);
  clock.set(1010);
  std::string stall = watch.check(free).value_or("");
  for (long bytes : queued) watch.inputQueued(bytes);
  clock.set(30110);
  std::string after = watch.pumpEnded(false).value_or("");
  return {stall, after};
}

TEST(Display, AGiveUpSaysWhetherBytesWereStillArriving) {
  auto [stall, arriving] = frameWait(true, false, {0, 4095, 812, 4095});
  EXPECT_EQ(arriving,
            "dropped a frame: it did not complete within the library's bound (given up after 30.1 s) while bytes were "
            "still arriving: a payload this large does not fit the bound here (see the payload size limit, "
            "docs/linux.md: How large a payload can be), or a bad header announced more than the frame has");
  for (const std::vector<long>& quiet : {std::vector<long>{0, 0, 0}, std::vector<long>{}, std::vector<long>{-1, 7}}) {
    EXPECT_EQ(frameWait(true, false, quiet).second,
              "dropped a frame: it did not complete within the library's bound (given up after 30.1 s): no more "
              "bytes came (the device sent less than its header announced)");
  }
}

TEST(Display, AStalledFirstFramePointsToFlushWhenStaleBytesCanBeTheCause) {
  const std::string flushHint = "--flush discards them";
  EXPECT_NE(frameWait(false, false, {}).first.find(flushHint), std::string::npos);
  EXPECT_EQ(frameWait(true, false, {}).first.find(flushHint), std::string::npos);   // --flush given
  EXPECT_EQ(frameWait(false, true, {}).first.find(flushHint), std::string::npos);   // frames came through already
  EXPECT_NE(frameWait(false, false, {}).first.find("waiting 1.0 s inside the library for the rest of a frame"),
            std::string::npos);
}

}  // namespace
}  // namespace lanewire::tools
