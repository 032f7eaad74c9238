// The device going away mid-payload: the bench pulls the virtual cable of
// its own pair of ports (LANEWIRE_UNPLUG_PORTS, "COM3,COM4" unless set)
// from inside the pump's first wait, and plugs it back in afterwards.
#include "case_deadline.h"
#include "peer_process.h"
#include "system_call_spy.h"
#include "test_bench.h"

#include <gtest/gtest.h>

namespace lanewire::wine {
namespace {

TEST(UnplugTest, DeviceGoneMidPayloadEndsThePumpAndThePortOpensAgainOnceItIsBack) {
  boundThisCase(45000);  // 15 s for the give-up, 10 s each for the bench to pull and plug the cable
  if (!VirtualCable::available()) GTEST_SKIP() << "needs the test bench's virtual cables";
  Library& lib = library();
  PortPair ports = portPair("LANEWIRE_UNPLUG_PORTS", "COM3,COM4");
  std::int32_t handle = lib.createFile(0, ports.host.c_str());
  ASSERT_NE(handle, -1);
  uintptr_t port = portArgument(handle);
  {
    DevicePort device(ports.device);
    ASSERT_TRUE(device.isOpen());
    device.send(frameHeader(0, 50));
    device.send(Bytes(20, 0xAB));
    awaitQueuedAt(reinterpret_cast<HANDLE>(port), 32);

    SystemCallSpy spy(lib.module);
    spy.calls().skipSleeps = true;  // the give-up is counted in sleeps, not waited for
    bool unplugged = false;
    spy.calls().onFirstSleep = [&] { unplugged = VirtualCable::unplug(ports.host); };
    DWORD start = GetTickCount();
    EXPECT_EQ(lib.getReceiveSize(0, port), 0u);
    ASSERT_TRUE(unplugged) << "the bench did not pull the cable";
    EXPECT_EQ(spy.calls().sleeps.size(), 301u);
    EXPECT_LT(GetTickCount() - start, 15000u);

    // Later calls on the dead port return at once.
    start = GetTickCount();
    EXPECT_EQ(lib.getReceiveSize(0, port), 0u);
    EXPECT_EQ(spy.calls().sleeps.size(), 301u);
    std::uint32_t written = 0;
    lib.writeFile(0, port, "x", 1, &written);
    EXPECT_LT(GetTickCount() - start, 1000u);
  }
  lib.closeHandle(0, port);

  ASSERT_TRUE(VirtualCable::plug(ports.host, ports.device));
  handle = lib.createFile(0, ports.host.c_str());
  ASSERT_NE(handle, -1) << "the port does not open again";
  port = portArgument(handle);
  DevicePort device(ports.device);
  ASSERT_TRUE(device.isOpen());
  device.send(frame(0, {'b', 'a', 'c', 'k'}));
  EXPECT_EQ(pumpUntil(0, port, 4), 4u);
  EXPECT_EQ(lib.takeAll(0), (Bytes{'b', 'a', 'c', 'k'}));
  EXPECT_EQ(lib.closeHandle(1, port), 1);
}

}  // namespace
}  // namespace lanewire::wine
