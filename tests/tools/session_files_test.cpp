// The monitor's files beside its output: the capture's pcapng blocks, the
// recording's script notation and gaps, and the log's stamped lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

#include "capture_file.h"
#include "script.h"
#include "session_files.h"
#include "session_log.h"
#include "session_recording.h"

namespace lanewire::tools {
namespace {

std::uint32_t read32(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16) |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Each block's length, written before and after it, covers it exactly and
// keeps the next block 32-bit aligned; the packet data sits after the
// 28 bytes of block head, with the options behind its padding.
TEST(CaptureFile, PacketBlocksArePaddedAndCarryTheirPseudoHeader) {
  for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 1000u}) {
    SCOPED_TRACE(size);
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(0xa0 + i);
    Bytes block = capturePacket(CaptureDirection::HostToDevice, 1, bytes, 0x0000000500000007ull);
    ASSERT_EQ(block.size() % 4, 0u);
    EXPECT_EQ(read32(block, 0), 6u);
    EXPECT_EQ(read32(block, 4), block.size());
    EXPECT_EQ(read32(block, block.size() - 4), block.size());
    EXPECT_EQ(read32(block, 12), 5u);  // timestamp, high word first
    EXPECT_EQ(read32(block, 16), 7u);
    EXPECT_EQ(read32(block, 20), kCaptureHeaderSize + size);
    EXPECT_EQ(read32(block, 24), kCaptureHeaderSize + size);
    EXPECT_EQ(block[28], 1);  // host to device
    EXPECT_EQ(block[29], 1);  // channel
    EXPECT_EQ(read32(block, 30), size);
    EXPECT_EQ(Bytes(block.begin() + 34, block.begin() + 34 + static_cast<std::ptrdiff_t>(size)), bytes);
    std::size_t options = (28 + kCaptureHeaderSize + size + 3) / 4 * 4;
    EXPECT_EQ(read32(block, options), 0x00040002u);  // epb_flags, 4 bytes
    EXPECT_EQ(read32(block, options + 4), 2u);       // outbound
    EXPECT_EQ(read32(block, options + 8), 0u);       // end of options
    EXPECT_EQ(options + 16, block.size());
  }
}

TEST(CaptureFile, InterfaceHasTheUserLinkTypeAndThePortsName) {
  Bytes section = captureSectionHeader("lanewire-monitor");
  EXPECT_EQ(read32(section, 0), 0x0A0D0D0Au);
  EXPECT_EQ(read32(section, 8), 0x1A2B3C4Du);
  EXPECT_EQ(read32(section, section.size() - 4), section.size());
  Bytes interface = captureInterface("COM5");
  EXPECT_EQ(read32(interface, 0), 1u);
  EXPECT_EQ(read32(interface, 8), 147u);  // DLT_USER0, no reserved bits
  EXPECT_EQ(std::string(interface.begin() + 20, interface.begin() + 24), "COM5");
  EXPECT_EQ(read32(interface, interface.size() - 4), interface.size());
}

// Whatever the bytes, the script notation reads back as them: quotes,
// backslashes and '#' inside text, control bytes, every byte value.
TEST(SessionRecording, PayloadsReadBackExactly) {
  Bytes everyByte(256);
  for (int i = 0; i < 256; ++i) everyByte[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  const std::string texts[] = {"x", "ok", "temperature=21.5", "say \"hi\" # not a comment \\ done\r\n",
                               std::string("\0\x01" "abc\x02" "defgh\x7f\xff", 12), "\t\t"};
  std::vector<Bytes> payloads = {everyByte, Bytes{0}, Bytes{0xff, '#'}};
  for (const std::string& text : texts) payloads.emplace_back(text.begin(), text.end());
  for (const Bytes& payload : payloads) {
    std::string notation = scriptBytes(payload);
    SCOPED_TRACE(notation);
    EXPECT_EQ(parseByteList(notation), payload);
    EXPECT_EQ(notation.find('\n'), std::string::npos);
  }
  EXPECT_EQ(scriptBytes(Bytes{0, 'A', 1}), "004101");
  EXPECT_EQ(scriptBytes(Bytes{'s', 't', 'a', 't', 'e', '=', 1, '\r', '\n'}), "\"state=\" 010d0a");
}

TEST(SessionRecording, PlaysBackAsTheFramesWithTheGapsBetweenThem) {
  SessionRecording recording(1000);
  std::string script = SessionRecording::header("COM5", "2026-12-23T14:05:09.412+01:00");
  script += recording.received(1, {'a', 'b'}, 1250);
  script += SessionRecording::sent(0, {'h', 'i', '#'});
  script += recording.received(0, {'c'}, 1250);
  script += recording.received(0, {0x00, 0x22}, 4000);
  Script parsed = parseScript(script);
  ASSERT_TRUE(parsed.errors.empty()) << parsed.errors[0].message;
  const std::vector<Step> steps = parsed.steps.all();
  ASSERT_EQ(steps.size(), 4u) << script;
  auto frame = [&](std::size_t i) { return std::get<FrameStep>(steps[i].action); };
  EXPECT_EQ(frame(0).channel, 1u);
  EXPECT_EQ(frame(0).payload, (Bytes{'a', 'b'}));
  EXPECT_EQ(frame(1).payload, Bytes{'c'});  // no delay for no gap
  EXPECT_EQ(std::get<DelayStep>(steps[2].action).milliseconds, 2750u);
  EXPECT_EQ(frame(3).channel, 0u);
  EXPECT_EQ(frame(3).payload, (Bytes{0x00, 0x22}));
  EXPECT_NE(script.find("# first payload 0.250 s after the monitor started\n"), std::string::npos);
}

// A gap in the line is a comment, and a playback does not wait through it:
// the next payload's delay counts from the line's return.
TEST(SessionRecording, ALineGapIsNotedAndNotPlayedBack) {
  SessionRecording recording(0);
  std::string script = recording.received(0, {'a'}, 1000);
  script += SessionRecording::lineLost("hung up");
  script += recording.lineBack(7000, 9000);
  script += recording.received(0, {'b'}, 9400);
  Script parsed = parseScript(script);
  ASSERT_TRUE(parsed.errors.empty()) << parsed.errors[0].message;
  const std::vector<Step> steps = parsed.steps.all();
  ASSERT_EQ(steps.size(), 3u) << script;
  EXPECT_EQ(std::get<DelayStep>(steps[1].action).milliseconds, 400u) << script;
  EXPECT_NE(script.find("# the line went away: hung up\n# the line was back 7.000 s later"), std::string::npos)
      << script;
}

// The streams print as before; the log gets every line of both, each stamped
// when it began, a line written in pieces once, and a last unfinished line too.
TEST(SessionLog, CopiesEveryLineOfBothStreamsStamped) {
  std::string path = ::testing::TempDir() + "lanewire_session_log_test." + std::to_string(getpid());
  std::remove(path.c_str());
  std::FILE* file = std::fopen(path.c_str(), "a");
  ASSERT_NE(file, nullptr);
  std::ostringstream out;
  std::ostringstream err;
  std::streambuf* outBuffer = out.rdbuf();
  {
    int stamps = 0;
    SessionLog log(file, path, out, err, [&stamps] { return "T" + std::to_string(++stamps); });
    out << "monitoring COM5\n" << "ch0 " << 3 << " bytes\n  0000  61 62 63\n";
    err << "lanewire-monitor: a warning\n";
    out << "no newline";
  }
  EXPECT_EQ(out.rdbuf(), outBuffer);
  EXPECT_EQ(out.str(), "monitoring COM5\nch0 3 bytes\n  0000  61 62 63\nno newline");
  EXPECT_EQ(err.str(), "lanewire-monitor: a warning\n");
  std::ifstream written(path);
  std::string logged((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  EXPECT_EQ(logged, "T1 monitoring COM5\nT2 ch0 3 bytes\nT3   0000  61 62 63\nT4 lanewire-monitor: a warning\nT5 no newline\n");
  std::remove(path.c_str());
}

// Local time with its offset from UTC, whole hours or not, either side.
TEST(SessionLog, TimestampsAreIso8601LocalTimeWithMillisecondsAndOffset) {
  const char* saved = std::getenv("TZ");
  std::string savedZone = saved != nullptr ? saved : "";
  const std::pair<const char*, const char*> cases[] = {
      {"UTC0", "2025-12-23T14:05:09.412+00:00"},
      {"XST-5:30", "2025-12-23T19:35:09.412+05:30"},  // POSIX zones count west as positive
      {"XST3", "2025-12-23T11:05:09.412-03:00"},
      {"XST11", "2025-12-23T03:05:09.412-11:00"},
  };
  for (auto [zone, expected] : cases) {
    setenv("TZ", zone, 1);
    tzset();
    EXPECT_EQ(isoTimestamp(1766498709412), expected) << zone;
  }
  EXPECT_EQ(isoTimestamp(1766498709004).substr(19, 4), ".004");
  if (saved != nullptr) {
    setenv("TZ", savedZone.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

std::string fileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// What a second Ctrl-C (which ends the program at once) or a reader tailing
// the files finds: every event so far on disk, and nothing of a file that was there before.
TEST(SessionFiles, EachEventIsOnDiskAtOnceAndOldFilesAreReplaced) {
  const std::string base = ::testing::TempDir() + "lanewire_session_files_test." + std::to_string(getpid());
  const std::string capture = base + ".pcapng";
  const std::string recording = base + ".lws";
  for (const std::string& path : {capture, recording}) {
    std::ofstream(path) << "an older file's text, longer than what replaces it\n" << std::string(4096, 'x');
  }
  std::ostringstream out;
  std::ostringstream err;
  {
    SessionFiles files({"", capture, recording}, "COM5", out, err);
    ASSERT_TRUE(files.ok()) << files.error();
    const std::size_t captureStart = fileText(capture).size();
    EXPECT_EQ(fileText(recording).find("older file"), std::string::npos);
    EXPECT_EQ(fileText(capture).find("older file"), std::string::npos);

    files.sent(0, Bytes{'p', 'i', 'n', 'g'});
    files.received(1, Bytes{'p', 'o', 'n', 'g'});
    const std::string script = fileText(recording);
    EXPECT_EQ(script.rfind("# lanewire-monitor --record", 0), 0u) << script;
    EXPECT_NE(script.find("# the host wrote 4 bytes on channel 0: \"ping\"\n"), std::string::npos) << script;
    EXPECT_NE(script.find("\n1 \"pong\"\n"), std::string::npos) << script;
    EXPECT_GT(fileText(capture).size(), captureStart + 2 * 4) << "the packets are not on disk yet";
  }
  EXPECT_EQ(err.str(), "");
  std::remove(capture.c_str());
  std::remove(recording.c_str());
}

}  // namespace
}  // namespace lanewire::tools
