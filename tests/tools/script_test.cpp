// Device scripts: what each line means, which lines are refused and why, and
// the writes a frame becomes.
#include <gtest/gtest.h>

#include "generated_load.h"
#include "script.h"

namespace lanewire::tools {
namespace {

// Script text goes through parseScript, which yields steps or numbered errors, and frameWrites
// then turns a frame step into the byte blocks to write. The script tests check both outcomes of
// parsing, and the frame tests parse a single line through frameOf and compare the exact bytes.
// The load tests cover a separate source of frames: loadFrame computes one from a LoadPlan and an
// index, so a sequence can be repeated by asking for the same indices again. Offsets in scripts
// count from the start of the frame, whose header takes 12 bytes before the payload.
TEST(ScriptTest, EachKindOfLineBecomesItsStep) {
  Script script = parseScript(
      "# greeting first\n"
      "receive 13 echo=1 timeout=2s\n"
      "\n"
      "  0 \"temp=\" 32 31   # reading\n"
      "0x10 \"abcd\" word=0xcafe split=4,14 gap=5ms truncate=15 corrupt=4,8\r\n"
      "delay 1.5s\n"
      "1");
  // The message is evaluated only when the check fails, so errors[0] is not touched while the list
  // is empty.
  ASSERT_TRUE(script.errors.empty()) << script.errors[0].message;
  // The references taken below point into this local vector, so it has to stay alive to the end of
  // the test.
  const std::vector<Step> steps = script.steps.all();
  ASSERT_EQ(steps.size(), 5u);

  EXPECT_EQ(steps[0].line, 2);
  auto& receive = std::get<ReceiveStep>(steps[0].action);
  EXPECT_EQ(receive.count, 13u);
  EXPECT_EQ(receive.echoChannel, 1u);
  EXPECT_EQ(receive.timeoutMs, 2000u);

  EXPECT_EQ(steps[1].line, 4);
  auto& reading = std::get<FrameStep>(steps[1].action);
  EXPECT_EQ(reading.channel, 0u);
  // Quoted text and hex bytes on one line are joined: "temp=" followed by 32 31 gives "temp=21".
  EXPECT_EQ(reading.payload, (Bytes{'t', 'e', 'm', 'p', '=', '2', '1'}));
  EXPECT_TRUE(reading.splits.empty());
  EXPECT_FALSE(reading.truncatedSize);

  auto& faulty = std::get<FrameStep>(steps[2].action);
  EXPECT_EQ(faulty.channel, 16u);
  EXPECT_EQ(faulty.firstWord, 0xcafeu);
  EXPECT_EQ(faulty.payload, (Bytes{'a', 'b', 'c', 'd'}));
  // The frame is 12 + 4 = 16 bytes and truncate=15 leaves 15, so 14 is the last offset a split may
  // have here.
  EXPECT_EQ(faulty.splits, (std::vector<std::size_t>{4, 14}));
  EXPECT_EQ(faulty.gapMs, 5u);
  EXPECT_EQ(faulty.truncatedSize, 15u);
  EXPECT_EQ(faulty.corrupted, (std::vector<std::size_t>{4, 8}));

  EXPECT_EQ(std::get<DelayStep>(steps[3].action).milliseconds, 1500u);
  // A channel number with nothing after it is still a frame, and the last line needs no newline.
  EXPECT_EQ(std::get<FrameStep>(steps[4].action).channel, 1u);
  EXPECT_EQ(steps[4].line, 7);
}

TEST(ScriptTest, FaultyLinesAreAllReportedWithTheirNumbersAndNothingRuns) {
  // 400 digits overflow any integer type, so the duration parser must refuse the number and not
  // wrap it round.
  const std::string nines(400, '9');
  Script script = parseScript(
      std::string("0 \"fine\"\n") +
      "2 \"unterminated\n"
      "delay\n"
      "delay soon\n"
      "send 01\n"
      "1 zz\n"
      "0 \"abc\" split=0\n"
      "0 \"abc\" split=10,5\n"
      "0 \"abc\" truncate=15\n"
      "0 \"abc\" truncate=10 corrupt=10\n"
      "0 \"abc\" colour=red\n"
      "receive\n"
      "receive 4 echo=x\n"
      "receive 4 later\n"
      "4294967296 00\n" +
      "delay " + nines + "\n" +
      "0 \"abc\" split=2 gap=" + nines + "ms\n" +
      "receive 1 timeout=" + nines + "s\n" +
      "0 \"abc\" split=5,5\n"
      "0 \"abc\" gap=10ms\n"
      "receive 0\n"
      "1 \"last fine\"\n");
  EXPECT_TRUE(script.steps.empty());
  // The texts are fragments to be found in the messages, in line order. With "abc" a frame is 15
  // bytes, so truncate=15 cuts nothing; after truncate=10 the valid corrupt offsets are 0 to 9.
  // Channel 4294967296 is one more than 32 bits hold. The list has 20 entries, as many as
  // parseScript keeps, so a further faulty line would be counted but not appear in errors.
  std::vector<std::pair<int, std::string>> expected = {
      {2, "unterminated string"},
      {3, "delay takes one duration"},
      {4, "delay 'soon' is not a duration"},
      {5, "expected a channel number, delay or receive, not 'send'"},
      {6, "'zz' is not hex bytes"},
      {7, "split offsets must increase and lie inside the 15 bytes sent"},
      {8, "split offsets must increase"},
      {9, "truncate=15 does not cut the 15-byte frame short"},
      {10, "corrupt offset 10 is past the 10 bytes sent"},
      {11, "unknown frame option 'colour'"},
      {12, "receive takes a byte count"},
      {13, "echo channel 'x' is not a number"},
      {14, "unexpected 'later' after receive"},
      {15, "expected a channel number"},
      {16, "delay '9999999999999999999999999999999999999999...' is not a duration up to 46 days"},
      {17, "gap '9999999999"},
      {18, "timeout '9999999999"},
      {19, "split offsets must increase"},
      {20, "gap= without split= does nothing"},
      {21, "receive 0 does nothing"},
  };
  ASSERT_EQ(script.errors.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(script.errors[i].line, expected[i].first);
    EXPECT_NE(script.errors[i].message.find(expected[i].second), std::string::npos)
        << "line " << expected[i].first << ": " << script.errors[i].message;
  }
}

// A split ends one write and begins the next, so it lies strictly inside the
// bytes sent: an offset at their end (or past it) would make an empty write.
TEST(ScriptTest, SplitOffsetsLieStrictlyInsideTheBytesSent) {
  // "abc" makes 15 bytes, so 14 is the last valid offset; truncate=9 lowers the limit to 8.
  const std::pair<const char*, bool> cases[] = {
      {"0 \"abc\" split=14\n", true},
      {"0 \"abc\" split=15\n", false},
      {"0 \"abc\" split=16\n", false},
      {"0 \"abc\" truncate=9 split=8\n", true},
      {"0 \"abc\" truncate=9 split=9\n", false},
  };
  for (const auto& [line, accepted] : cases) {
    Script script = parseScript(line);
    EXPECT_EQ(script.errors.empty(), accepted) << line;
    // EXPECT_EQ does not stop the test, so the list is checked again before its first entry is
    // read.
    if (!accepted && !script.errors.empty()) {
      EXPECT_NE(script.errors[0].message.find("split offsets must increase and lie inside"), std::string::npos)
          << script.errors[0].message;
    }
  }
}

TEST(ScriptTest, ALeadingByteOrderMarkIsSkipped) {
  // The literals are broken after the mark because a hex escape takes in every hex digit that
  // follows, and "\xBF0" would be one escape.
  Script script = parseScript("\xEF\xBB\xBF" "0 \"a\"\n\xEF\xBB\xBF" "1 \"b\"\n");
  ASSERT_EQ(script.errors.size(), 1u);  // only at the very start
  EXPECT_EQ(script.errors[0].line, 2);
  script = parseScript("\xEF\xBB\xBF" "0 \"a\"\n");
  EXPECT_TRUE(script.errors.empty());
  EXPECT_EQ(script.steps.size(), 1u);
}

// Takes the first step of a one-line script. EXPECT is used because ASSERT needs a void function;
// if the line gives no step, at(0) throws, and std::get throws if the step is not a frame.
FrameStep frameOf(const char* line) {
  Script script = parseScript(line);
  EXPECT_TRUE(script.errors.empty()) << script.errors[0].message;
  return std::get<FrameStep>(script.steps.all().at(0).action);
}

// The header is three little-endian 32-bit words: first word, channel, payload length. So
// 0x04030201 goes out as 1, 2, 3, 4.
TEST(FrameWritesTest, AWholeFrameIsOneWriteOfHeaderAndPayload) {
  EXPECT_EQ(frameWrites(frameOf("1 \"ab\" word=0x04030201")),
            (std::vector<Bytes>{{1, 2, 3, 4, 1, 0, 0, 0, 2, 0, 0, 0, 'a', 'b'}}));
}

// Offsets 5 and 13 cut the 16 bytes into writes of 5, 8 and 3, regardless of where the header
// ends.
TEST(FrameWritesTest, SplitsEndWritesAtTheirOffsets) {
  auto writes = frameWrites(frameOf("0 \"abcd\" split=5,13"));
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0], (Bytes{0, 0, 0, 0, 0}));
  EXPECT_EQ(writes[1], (Bytes{0, 0, 0, 4, 0, 0, 0, 'a'}));
  EXPECT_EQ(writes[2], (Bytes{'b', 'c', 'd'}));
}

// Offset 4 is the low byte of the channel, so 1 becomes 0xfe, and offset 12 is the first payload
// byte.
TEST(FrameWritesTest, CorruptionInvertsBytesAndTruncationCutsAfterIt) {
  // The length word still promises 4 payload bytes; only 1 is sent.
  EXPECT_EQ(frameWrites(frameOf("1 \"abcd\" corrupt=4,12 truncate=13")),
            (std::vector<Bytes>{{0, 0, 0, 0, 0xfe, 0, 0, 0, 4, 0, 0, 0, static_cast<std::uint8_t>(~'a')}}));
}

TEST(LoadTest, ChannelsFollowTheMixInAFixedRotation) {
  LoadPlan plan;
  plan.channelWeights[0] = 3;
  plan.channelWeights[1] = 1;
  std::string channels;
  for (std::uint64_t i = 0; i < 8; ++i) channels += static_cast<char>('0' + loadFrame(plan, i).channel);
  EXPECT_EQ(channels, "00010001");
  // With weight 0 a channel gets no turn, so the frame falls to channel 1.
  plan.channelWeights[0] = 0;
  EXPECT_EQ(loadFrame(plan, 5).channel, 1u);
}

TEST(LoadTest, SizesStayInTheRangeAndRepeatForTheSameSeed) {
  LoadPlan plan;
  plan.minSize = 1;
  plan.maxSize = 6;
  std::vector<std::size_t> sizes;
  // Both ends of the range are inclusive and must each turn up within the 200 frames.
  bool sawBoth[2] = {false, false};
  for (std::uint64_t i = 0; i < 200; ++i) {
    std::size_t size = loadFrame(plan, i).payload.size();
    EXPECT_GE(size, 1u);
    EXPECT_LE(size, 6u);
    sawBoth[0] |= size == 1;
    sawBoth[1] |= size == 6;
    sizes.push_back(size);
  }
  EXPECT_TRUE(sawBoth[0] && sawBoth[1]);
  // The second pass starts again at index 0 and must give the same sizes, so earlier calls may not
  // influence later ones.
  for (std::uint64_t i = 0; i < 200; ++i) EXPECT_EQ(loadFrame(plan, i).payload.size(), sizes[i]);
  plan.seed = 2;
  std::size_t differing = 0;
  for (std::uint64_t i = 0; i < 200; ++i) differing += loadFrame(plan, i).payload.size() != sizes[i];
  EXPECT_GT(differing, 0u);
}

// The index is written little-endian, low byte first; a payload shorter than four bytes keeps just
// the low bytes, so 0x0102 in two bytes is 2, 1.
TEST(LoadTest, PayloadsOpenWithTheirIndex) {
  LoadPlan plan;
  plan.minSize = plan.maxSize = 6;
  EXPECT_EQ(loadFrame(plan, 0x01020304).payload, (Bytes{4, 3, 2, 1, 0x08, 0x09}));
  plan.minSize = plan.maxSize = 2;
  EXPECT_EQ(loadFrame(plan, 0x0102).payload, (Bytes{2, 1}));
}

TEST(LoadTest, SizeRangesAndMixesParse) {
  EXPECT_EQ(parseSizeRange("16"), (std::pair<std::size_t, std::size_t>{16, 16}));
  EXPECT_EQ(parseSizeRange("0-4096"), (std::pair<std::size_t, std::size_t>{0, 4096}));
  EXPECT_EQ(parseChannelMix("3:1"), (std::pair<std::uint32_t, std::uint32_t>{3, 1}));
  // A single number stands for both ends of a range, but reversed ends or a missing one give an
  // empty result.
  for (const char* bad : {"", "-", "5-1", "1-", "x"}) EXPECT_FALSE(parseSizeRange(bad)) << bad;
  for (const char* bad : {"1", "0:0", ":1", "1:x", "2000:1"}) EXPECT_FALSE(parseChannelMix(bad)) << bad;
}

}  // namespace
}  // namespace lanewire::tools
