// The library's own capture (LANEWIRE_CAPTURE) over the fake platform and a
// fake capture output: what a host session puts in the file, block by block,
// and that a capture file failing in any way leaves the link exactly as it
// is without one, to the system call.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "capture/pcapng.h"
#include "failing_allocation.h"
#include "fake_capture_output.h"
#include "fake_platform.h"
#include "fresh_link.h"
#include "lanewire.h"
#include "link_context.h"
#include "open_ports.h"
#include "pcapng_blocks.h"
#include "receive.h"

namespace lanewire::fake {
namespace {

using test_support::le32;
using test_support::PcapngPacket;
using Bytes = std::vector<std::uint8_t>;

constexpr Handle kPort = 0x0A5C;

struct SessionOutcome {
  std::vector<std::int64_t> results;  // every export's result and count, in call order
  Bytes taken[2];
  std::vector<LoggedCall> calls;

  bool operator==(const SessionOutcome& other) const {
    auto same = [](const std::vector<LoggedCall>& a, const std::vector<LoggedCall>& b) {
      return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const LoggedCall& x, const LoggedCall& y) {
        return x.call == y.call && x.handle == y.handle && x.count == y.count;
      });
    };
    return results == other.results && taken[0] == other.taken[0] && taken[1] == other.taken[1] &&
           same(calls, other.calls);
  }
};

const Bytes kLarge = patternBytes(5000, 3);

// A host tool's session: a failed open, an open, writes (one not asking for
// the count), a frame on each channel, debug mode, a refused and a real close.
// `arm` scripts the capture output's faults before the capture starts.
SessionOutcome runSession(const std::string& capturePath, const std::function<void(FakeCaptureOutput&)>& arm = {}) {
  resetProcessWideLink();
  FakeCaptureOutput::instance().reset();
  if (arm) arm(FakeCaptureOutput::instance());
  FakePlatform& fake = FakePlatform::instance();
  fake.addDevice("COM5", kPort);
  LinkContext& context = getContext();
  context.capture.stop();
  context.capture.start(capturePath);
  fake.send(kPort, frame(1, Bytes{'a', 'b', 'c'}, 0xC0DE));
  fake.send(kPort, frame(1, Bytes{'d', 'e'}));
  fake.send(kPort, frame(0, kLarge));

  SessionOutcome out;
  out.results.push_back(zqaVekLwCreateFile(0, "COM9"));
  std::int32_t handle = zqaVekLwCreateFile(0, "COM5");
  out.results.push_back(handle);
  auto port = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(handle));
  std::uint32_t written = 0;
  out.results.push_back(zqaVekLwWriteFile(0, port, "ping", 4, &written));
  out.results.push_back(written);
  out.results.push_back(zqaVekLwWriteFile(1, port, "x", 1, nullptr));
  // Two frames into channel 1's buffer before it is read: the second one's
  // capture is what follows the first in the buffer.
  for (std::int32_t channel : {1, 1, 0}) {
    out.results.push_back(zqaVekLwGetReceiveSize(channel, port));
    if (channel == 1 && context.bufferFor(1).size() == 3) continue;
    out.taken[channel].resize(context.bufferFor(static_cast<std::uint32_t>(channel)).size());
    std::uint32_t taken = 0;
    out.results.push_back(zqaVekLwReadFile(channel, port, out.taken[channel].data(),
                                           static_cast<std::uint32_t>(out.taken[channel].size()), &taken));
  }
  out.results.push_back(zqaVekLwSetDebugMode(0, 257));
  out.results.push_back(zqaVekLwCloseHandle(0, port));
  out.results.push_back(zqaVekLwCloseHandle(1, port));
  out.calls = fake.log();
  context.capture.stop();
  return out;
}

std::string text(const PcapngPacket& packet, std::size_t head = 6) {
  return std::string(packet.data.begin() + static_cast<std::ptrdiff_t>(head), packet.data.end());
}

TEST(LinkCapture, RecordsTheHostSessionBlockByBlock) {
  SessionOutcome outcome = runSession("capture-%p.pcapng");
  FakeCaptureOutput& output = FakeCaptureOutput::instance();
  ASSERT_EQ(output.opened, std::vector<std::string>{"capture-4242.pcapng"});
  auto blocks = test_support::readPcapngBlocks(output.files["capture-4242.pcapng"]);
  ASSERT_EQ(blocks.size(), 13u);
  EXPECT_EQ(output.writes, 12u) << "one write per event, the section's start in one";
  EXPECT_EQ(blocks[0].type, 0x0A0D0D0Au);
  EXPECT_EQ(test_support::pcapngInterfaceName(blocks[1]), "lanewire");
  EXPECT_EQ(test_support::pcapngInterfaceName(blocks[3]), "COM5") << "the port is an interface once opened";
  std::vector<PcapngPacket> p;
  for (std::size_t i : {2u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u}) p.push_back(test_support::pcapngPacket(blocks[i]));

  auto expectEvent = [](const PcapngPacket& packet, pcapng::Event kind, std::uint32_t interface, const std::string& words) {
    EXPECT_EQ(packet.data[0], 4);
    EXPECT_EQ(packet.data[1], static_cast<std::uint8_t>(kind));
    EXPECT_EQ(packet.interfaceId, interface);
    EXPECT_EQ(text(packet), words);
  };
  expectEvent(p[0], pcapng::Event::OpenFailed, 0, "could not open COM9");

  // Writes: result, asked, written, then the bytes, on the port's interface.
  for (auto [packet, channel, bytes] : {std::tuple{&p[1], 0, "ping"}, std::tuple{&p[2], 1, "x"}}) {
    SCOPED_TRACE(bytes);
    auto size = static_cast<std::uint32_t>(std::string(bytes).size());
    EXPECT_EQ(packet->interfaceId, 1u);
    EXPECT_EQ(packet->data[0], 3);
    EXPECT_EQ(packet->data[1], channel);
    EXPECT_EQ(le32(packet->data, 2), size);
    EXPECT_EQ(le32(packet->data, 6), 1u);
    EXPECT_EQ(le32(packet->data, 10), size);
    EXPECT_EQ(le32(packet->data, 14), size) << "counted even when the host passes no count";
    EXPECT_EQ(text(*packet, 18), bytes);
  }

  // Frames in the order taken: the buffer's channel, the header as it came, the payload.
  Bytes first = frame(1, Bytes{'a', 'b', 'c'}, 0xC0DE), second = frame(1, Bytes{'d', 'e'}), large = frame(0, kLarge);
  for (auto [packet, channel, bytes] :
       {std::tuple{&p[3], 1, &first}, std::tuple{&p[4], 1, &second}, std::tuple{&p[5], 0, &large}}) {
    EXPECT_EQ(packet->data[0], 2);
    EXPECT_EQ(packet->data[1], channel);
    EXPECT_EQ(le32(packet->data, 2), bytes->size() - 12);
    EXPECT_EQ(Bytes(packet->data.begin() + 6, packet->data.end()), *bytes);
  }
  EXPECT_EQ(outcome.taken[0], kLarge);
  EXPECT_EQ(outcome.taken[1], (Bytes{'a', 'b', 'c', 'd', 'e'}));

  expectEvent(p[6], pcapng::Event::DebugMode, 0, "debug mode set to 1 (asked 257)");
  expectEvent(p[7], pcapng::Event::CloseRefused, 1, "close of COM5 not made: debug mode is on");
  expectEvent(p[8], pcapng::Event::DebugMode, 0, "debug mode set to 0");
  expectEvent(p[9], pcapng::Event::Closed, 1, "closed COM5: result 1");
  for (std::size_t i = 1; i < p.size(); ++i) EXPECT_GT(p[i].timestamp, p[i - 1].timestamp);
}

TEST(LinkCapture, PathPutsInTheProcessId) {
  const std::pair<const char*, const char*> cases[] = {
      {"cap-%p.pcapng", "cap-77.pcapng"}, {"%p/%p", "77/77"}, {"100%%p", "100%p"}, {"a%b%", "a%b%"}, {"plain", "plain"}};
  for (auto [pathTemplate, path] : cases) EXPECT_EQ(expandCapturePath(pathTemplate, 77), path) << pathTemplate;
}

// The context reads the variable once, when it is made, and starts from it.
TEST(LinkCapture, ContextReadsTheVariableOnce) {
  FakePlatform::instance().reset();
  FakePlatform::instance().addDevice("COM5", kPort);
  FakeCaptureOutput& output = FakeCaptureOutput::instance();
  output.reset();
  output.setting = "x-%p";
  LinkContext context;
  EXPECT_TRUE(context.capture.on());
  EXPECT_EQ(output.opened, std::vector<std::string>{"x-4242"});
  for (int i = 0; i < 3; ++i) pumpReceive(context, 0, kPort);
  EXPECT_EQ(output.settingReads, 1u);
  context.capture.stop();
}

// A frame the pump abandons is an event on its port: the payload that never
// completed, the header whose rest never came, the payload no memory was left for.
TEST(LinkCapture, FramesGivenUpAreEvents) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> scene;
    bool failAllocation;
    std::string event;
  };
  const Case cases[] = {
      {"payload never completes",
       [](FakePlatform& fake) {
         fake.send(kPort, frameHeader(1, 100));
         fake.send(kPort, Bytes(60, 0x11));
       },
       false, "gave up on a frame for channel 1 of 100 bytes: 60 came within the wait bound"},
      {"header never completes",
       [](FakePlatform& fake) {
         fake.send(kPort, frameHeader(0, 10));
         fake.inject({Call::ReadBytes, 1, FaultKind::Short, 1, 7});
         fake.inject({Call::ReadBytes, 2, FaultKind::Fail, 1000});
       },
       false, "gave up on a frame header: 5 of its 12 bytes came within the wait bound"},
      {"no memory for the payload", [](FakePlatform& fake) { fake.send(kPort, frame(0, patternBytes(5000))); }, true,
       "dropped a frame for channel 0 of 5000 bytes: no memory for its payload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform& fake = FakePlatform::instance();
    fake.reset();
    fake.addDevice("COM5", kPort);
    FakeCaptureOutput& output = FakeCaptureOutput::instance();
    output.reset();
    output.setting = "c";
    LinkContext context;
    ASSERT_NE(openPortByName(context, "COM5"), -1);
    c.scene(fake);
    if (c.failAllocation) failAllocationAfter(0);
    pumpReceive(context, 0, kPort);
    stopFailingAllocations();
    auto blocks = test_support::readPcapngBlocks(output.files["c"]);
    ASSERT_EQ(blocks.size(), 4u);
    PcapngPacket event = test_support::pcapngPacket(blocks[3]);
    EXPECT_EQ(event.interfaceId, 1u);
    EXPECT_EQ(event.data[1], static_cast<std::uint8_t>(pcapng::Event::GaveUp));
    EXPECT_EQ(text(event), c.event);
    context.capture.stop();
  }
}

// A write's packet holds the bytes the system took, never the bytes asked:
// none of a failed write, the first part of a short one.
TEST(LinkCapture, AWriteRecordsTheBytesTheSystemTook) {
  struct Case {
    const char* name;
    FaultKind fault;
    std::uint32_t result, written;
  };
  for (const Case& c : {Case{"failed", FaultKind::Fail, 0, 0}, Case{"short by 2", FaultKind::Short, 1, 2}}) {
    SCOPED_TRACE(c.name);
    resetProcessWideLink();
    FakeCaptureOutput& output = FakeCaptureOutput::instance();
    output.reset();
    FakePlatform& fake = FakePlatform::instance();
    fake.addDevice("COM5", kPort);
    getContext().capture.stop();
    getContext().capture.start("c");
    auto port = static_cast<std::uintptr_t>(zqaVekLwCreateFile(0, "COM5"));
    fake.inject({Call::WriteBytes, 1, c.fault, 1, 2});
    std::uint32_t written = 99;
    EXPECT_EQ(static_cast<std::uint32_t>(zqaVekLwWriteFile(0, port, "ping", 4, &written)), c.result);
    EXPECT_EQ(written, c.written);
    getContext().capture.stop();
    auto blocks = test_support::readPcapngBlocks(output.files["c"]);
    ASSERT_EQ(blocks.size(), 4u);
    PcapngPacket packet = test_support::pcapngPacket(blocks[3]);
    EXPECT_EQ(le32(packet.data, 6), c.result);
    EXPECT_EQ(le32(packet.data, 10), 4u) << "asked";
    EXPECT_EQ(le32(packet.data, 14), c.written);
    EXPECT_EQ(text(packet, 18), std::string("ping").substr(0, c.written));
    resetProcessWideLink();
  }
}

// Once a port is closed its interface is gone: a second close of its handle,
// refused, is the library's event, not the closed port's.
TEST(LinkCapture, ARefusedCloseAfterTheCloseIsTheLibrarysEvent) {
  resetProcessWideLink();
  FakeCaptureOutput& output = FakeCaptureOutput::instance();
  output.reset();
  FakePlatform::instance().addDevice("COM5", kPort);
  getContext().capture.stop();
  getContext().capture.start("c");
  auto port = static_cast<std::uintptr_t>(zqaVekLwCreateFile(0, "COM5"));
  EXPECT_NE(zqaVekLwCloseHandle(1, port), 0);
  EXPECT_EQ(zqaVekLwCloseHandle(1, port), 1);
  getContext().capture.stop();
  auto blocks = test_support::readPcapngBlocks(output.files["c"]);
  ASSERT_EQ(blocks.size(), 5u);
  PcapngPacket closed = test_support::pcapngPacket(blocks[3]), refused = test_support::pcapngPacket(blocks[4]);
  EXPECT_EQ(closed.interfaceId, 1u);
  EXPECT_EQ(text(closed), "closed COM5: result 1");
  EXPECT_EQ(refused.interfaceId, 0u);
  EXPECT_EQ(text(refused), "close of handle 0xa5c not made: the library did not open it");
}

// A file that cannot be opened, fails at any write, or throws: the session's
// every result, every byte taken and every system call are those of a session
// without a capture; the capture stops at the failure and writes no more.
TEST(LinkCapture, AFailingFileStopsTheCaptureAndNothingElse) {
  SessionOutcome without = runSession("");
  EXPECT_EQ(FakeCaptureOutput::instance().opened.size(), 0u);
  struct Failure {
    const char* what;
    bool failOpen;
    unsigned failWriteAt;
    bool throwOnWrite;
  };
  std::vector<Failure> failures = {{"open", true, 0, false}, {"throw", false, 0, true}};
  // The session's 12 writes of the capture, each failing in turn.
  for (unsigned nth = 1; nth <= 12; ++nth) failures.push_back({"write", false, nth, false});
  for (const Failure& failure : failures) {
    SCOPED_TRACE(std::string(failure.what) + " " + std::to_string(failure.failWriteAt));
    SessionOutcome with = runSession("c", [&](FakeCaptureOutput& output) {
      output.failOpen = failure.failOpen;
      output.failWriteAt = failure.failWriteAt;
      output.throwOnWrite = failure.throwOnWrite;
    });
    FakeCaptureOutput& output = FakeCaptureOutput::instance();
    EXPECT_TRUE(with == without);
    unsigned lastWrite = failure.throwOnWrite ? 1 : failure.failWriteAt;
    if (!failure.failOpen) {
      EXPECT_EQ(output.writes, lastWrite) << "no write after the one that failed";
      EXPECT_EQ(output.closes, 1u);
    }
    EXPECT_FALSE(getContext().capture.on());
  }
}

}  // namespace
}  // namespace lanewire::fake
