// The payload give-up in real time: about 30 seconds, so it runs on its own.
#include "case_deadline.h"
#include "link_fixture.h"

namespace lanewire::wine {
namespace {

class SlowGiveUpTest : public LinkTest {};

TEST_F(SlowGiveUpTest, PayloadThatStopsArrivingEndsThePumpAfterAbout30Seconds) {
  boundThisCase(45000);  // the give-up is allowed up to 40 s
  openHost();
  device.send(frameHeader(1, 100));
  device.send(Bytes(40, 0x5A));
  Sleep(100);
  DWORD start = GetTickCount();
  EXPECT_EQ(lib.getReceiveSize(1, port()), 0u);
  DWORD elapsed = GetTickCount() - start;
  EXPECT_GE(elapsed, 29000u);
  EXPECT_LE(elapsed, 40000u);
  // The link goes on with the next frame.
  device.send(frame(1, {'n', 'e', 'x', 't'}));
  EXPECT_EQ(pumpUntil(1, port(), 4), 4u);
}

}  // namespace
}  // namespace lanewire::wine
