// The library on the real Win32 path when a system call fails or comes short:
// the spy spoils chosen calls of the DLL's own imports.
#include <cstring>
#include <iomanip>
#include <sstream>

#include "link_fixture.h"
#include "case_deadline.h"
#include "system_call_spy.h"

namespace lanewire::wine {
namespace {

// The DCB's bit fields share one word, after the baud rate.
constexpr std::size_t kFlagWordOffset = offsetof(DCB, BaudRate) + sizeof(DWORD);

DWORD flagWord(const DCB& dcb) {
  DWORD flags;
  std::memcpy(&flags, reinterpret_cast<const char*>(&dcb) + kFlagWordOffset, sizeof flags);
  return flags;
}

void setFlagWord(DCB& dcb, DWORD flags) {
  std::memcpy(reinterpret_cast<char*>(&dcb) + kFlagWordOffset, &flags, sizeof flags);
}

std::string hex(DWORD value) {
  std::ostringstream text;
  text << "0x" << std::hex << std::setw(8) << std::setfill('0') << value;
  return text.str();
}

class LineSetUpFaultTest : public LinkTest {
 protected:
  void closeHost() {
    lib.closeHandle(1, port());
    host = -1;
  }
};

struct ReportedLine {
  const char* name;
  DWORD dtrControl, rtsControl;
  DWORD otherFlags;  // the rest of the flag word
};

// Wine always reports DTR and RTS as enabled; here the port reports the
// other values each field can hold, beside every other flag set or clear.
TEST_F(LineSetUpFaultTest, DtrAndRtsBecomeEnableFromAnyReportedValueWithNothingElseChanged) {
  const ReportedLine lines[] = {
      {.name = "handshake and toggle", .dtrControl = DTR_CONTROL_HANDSHAKE, .rtsControl = RTS_CONTROL_TOGGLE,
       .otherFlags = ~DWORD{0}},
      {.name = "disable and handshake", .dtrControl = DTR_CONTROL_DISABLE, .rtsControl = RTS_CONTROL_HANDSHAKE,
       .otherFlags = 0},
      {.name = "handshake and disable", .dtrControl = DTR_CONTROL_HANDSHAKE, .rtsControl = RTS_CONTROL_DISABLE,
       .otherFlags = 0},
  };
  for (const ReportedLine& line : lines) {
    SCOPED_TRACE(line.name);
    SystemCallSpy spy(lib.module);
    spy.calls().keepLineSettings = true;  // these settings never reach the pty
    spy.calls().alterReportedDcb = [&line](DCB& dcb) {
      setFlagWord(dcb, line.otherFlags);
      dcb.fDtrControl = line.dtrControl & 3u;
      dcb.fRtsControl = line.rtsControl & 3u;
      dcb.BaudRate = 57600;
      dcb.XonLim = 0x1234;
      dcb.XoffLim = 0x4321;
      dcb.ByteSize = 7;
      dcb.Parity = ODDPARITY;
      dcb.StopBits = TWOSTOPBITS;
      dcb.XonChar = 0x11;
      dcb.XoffChar = 0x13;
      dcb.ErrorChar = '?';
      dcb.EofChar = 0x1A;
      dcb.EvtChar = '\n';
      dcb.wReserved1 = 0xBEEF;
    };
    openHost();
    ASSERT_EQ(spy.calls().dcbGivenToSetCommState.size(), 1u);
    const DCB& given = spy.calls().dcbGivenToSetCommState[0];
    DCB expected = spy.calls().dcbFromGetCommState[0];
    expected.fDtrControl = DTR_CONTROL_ENABLE;
    expected.fRtsControl = RTS_CONTROL_ENABLE;
    EXPECT_EQ(hex(flagWord(given)), hex(flagWord(expected)));
    EXPECT_EQ(std::memcmp(&given, &expected, sizeof given), 0) << "a field beside the flag word changed";
    closeHost();
    if (HasFailure()) return;
  }
}

struct LineSetUpFailure {
  const char* name;
  void (*spoil)(SystemCalls&);
};

// Their results are not examined: the port is kept, recorded and usable.
TEST_F(LineSetUpFaultTest, PortIsRecordedAndWorksWhenTheLineSetUpFails) {
  const LineSetUpFailure failures[] = {
      {.name = "GetCommState fails",
       .spoil =
           [](SystemCalls& calls) {
             calls.failGetCommState = onlyCall(1);
             calls.keepLineSettings = true;  // the zeroed DCB that follows stays off the pty
           }},
      {.name = "SetCommState fails", .spoil = [](SystemCalls& calls) { calls.failSetCommState = onlyCall(1); }},
  };
  for (const LineSetUpFailure& failure : failures) {
    SCOPED_TRACE(failure.name);
    SystemCallSpy spy(lib.module);
    failure.spoil(spy.calls());
    openHost();
    EXPECT_EQ(spy.calls().dcbGivenToSetCommState.size(), 1u);
    EXPECT_EQ(lib.createFile(0, hostPortName().c_str()), host) << "the port was not recorded";
    EXPECT_EQ(spy.calls().createFile.size(), 1u);

    device.send(frame(0, {'u', 'p'}));
    EXPECT_EQ(pumpUntil(0, port(), 2), 2u);
    EXPECT_EQ(lib.takeAll(0), (Bytes{'u', 'p'}));
    std::uint32_t written = 0;
    EXPECT_NE(lib.writeFile(0, port(), "ok", 2, &written), 0);
    EXPECT_EQ(device.receive(2), (Bytes{'o', 'k'}));
    EXPECT_NE(lib.closeHandle(1, port()), 0);
    host = -1;
  }
}

class ReadFaultTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    openHost();
  }
};

struct SpoiledRead {
  const char* name;
  ReadFault fault;
};

// Two frames queued whole: the pump reads the first header (ReadFile call 1),
// its payload (2), the second header (3) and its payload (4), unless a spoiled
// call makes it read the rest of a part again.
TEST_F(ReadFaultTest, FramesArriveWholeAndAlignedWhenAReadComesShortOrFails) {
  const SpoiledRead reads[] = {
      {.name = "header read short", .fault = {.call = 1, .atMost = 5, .result = TRUE}},
      {.name = "payload read short", .fault = {.call = 2, .atMost = 100, .result = TRUE}},
      {.name = "second header read short", .fault = {.call = 3, .atMost = 11, .result = TRUE}},
      {.name = "payload read fails after delivering part", .fault = {.call = 2, .atMost = 120, .result = FALSE}},
      {.name = "header read fails having read nothing", .fault = {.call = 1, .atMost = 0, .result = FALSE}},
      {.name = "payload read fails having read nothing", .fault = {.call = 2, .atMost = 0, .result = FALSE}},
  };
  Bytes first = patternBytes(300, 11);
  Bytes second = patternBytes(40, 12);
  Bytes stream = frame(0, first);
  Bytes next = frame(1, second);
  stream.insert(stream.end(), next.begin(), next.end());
  for (const SpoiledRead& read : reads) {
    SCOPED_TRACE(read.name);
    SystemCallSpy spy(lib.module);
    spy.calls().skipSleeps = true;
    spy.calls().readFaults = {read.fault};
    device.send(stream);
    awaitQueued(static_cast<long>(stream.size()));

    EXPECT_EQ(pumpUntil(0, port(), 300, 2000), 300u);
    EXPECT_EQ(pumpUntil(1, port(), 40, 2000), 40u);
    ASSERT_GE(spy.calls().readDelivered.size(), read.fault.call);
    EXPECT_EQ(spy.calls().readDelivered[read.fault.call - 1], read.fault.atMost) << "the fault did not fire";
    EXPECT_EQ(lib.takeAll(0), first);
    EXPECT_EQ(lib.takeAll(1), second);
    EXPECT_EQ(queuedAt(reinterpret_cast<HANDLE>(port())), 0) << "bytes left over: the frames were misread";
    if (HasFailure()) return;  // the stream is out of step for the rows after
  }
}

class StatusQueryFaultTest : public ReadFaultTest {};

TEST_F(StatusQueryFaultTest, FailedQueryOnAnIdleLineEndsThePumpAtOnce) {
  boundThisCase(5000);  // a pump that trusted the failed query's count would block in ReadFile here
  SystemCallSpy spy(lib.module);
  spy.calls().failClearCommError = onlyCall(1);
  EXPECT_EQ(lib.getReceiveSize(0, port()), 0u);
  EXPECT_TRUE(spy.calls().readCounts.empty());
  EXPECT_TRUE(spy.calls().sleeps.empty());
  EXPECT_EQ(spy.calls().releases, 1);

  device.send(frame(0, {'o', 'n'}));
  EXPECT_EQ(pumpUntil(0, port(), 2), 2u);
  EXPECT_EQ(lib.takeAll(0), (Bytes{'o', 'n'}));
}

// Failed queries are polls that brought nothing: they count toward the give-up
// as the empty ones do. The failures stop after call 2000, so a pump that did
// not count them ends all the same, and shows it in the counts.
TEST_F(StatusQueryFaultTest, QueriesFailingWhileAPayloadIsAwaitedCountTowardTheGiveUp) {
  boundThisCase(5000);
  SystemCallSpy spy(lib.module);
  spy.calls().skipSleeps = true;
  spy.calls().failClearCommError = calls(2, 2000);
  device.send(frameHeader(0, 50));
  device.send(Bytes(20, 0xEE));
  awaitQueued(32);
  DWORD start = GetTickCount();
  EXPECT_EQ(lib.getReceiveSize(0, port()), 0u);
  EXPECT_LT(GetTickCount() - start, 2000u);
  EXPECT_EQ(spy.calls().sleeps, std::vector<DWORD>(301, 100));
  EXPECT_EQ(spy.calls().clearCommErrors, 302u);  // the header's, then one per poll
  EXPECT_EQ(spy.calls().readCounts, std::vector<DWORD>{12}) << "a failed query's count was read from";
  EXPECT_EQ(spy.calls().releases, 1);
}

TEST_F(StatusQueryFaultTest, AFewFailedQueriesMidPayloadLoseNothing) {
  SystemCallSpy spy(lib.module);
  spy.calls().skipSleeps = true;
  spy.calls().failClearCommError = calls(2, 4);
  Bytes payload = patternBytes(50, 13);
  device.send(frame(1, payload));
  awaitQueued(62);
  EXPECT_EQ(lib.getReceiveSize(1, port()), 50u);
  EXPECT_EQ(spy.calls().sleeps.size(), 3u);
  EXPECT_EQ(lib.takeAll(1), payload);
}

}  // namespace
}  // namespace lanewire::wine
