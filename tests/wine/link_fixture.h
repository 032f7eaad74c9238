// A clean link for each test: the device's end open, nothing queued at either
// end, both receive buffers empty, debug mode off and the host port closed
// afterwards.
#pragma once

#include <gtest/gtest.h>

#include "test_bench.h"

namespace lanewire::wine {

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device.isOpen()) << "cannot open the device end " << devicePortName();
    lib.setDebugMode(0, 0);
    device.discardInput();
  }

  void TearDown() override {
    if (host != -1) {
      discardHostInput();
      lib.closeHandle(1, port());
    }
    lib.setDebugMode(0, 0);
    lib.drainBuffers();
  }

  // Opens the host end through the library.
  void openHost() {
    host = lib.createFile(0, hostPortName().c_str());
    ASSERT_NE(host, -1) << "cannot open the host end " << hostPortName();
    discardHostInput();
  }

  uintptr_t port() const { return portArgument(host); }

  // Waits until the host end holds `count` bytes, so a pump sees them all.
  void awaitQueued(long count) { awaitQueuedAt(reinterpret_cast<HANDLE>(port()), count); }

  void discardHostInput() {
    Sleep(20);
    for (long queued = queuedAt(reinterpret_cast<HANDLE>(port())); queued > 0;
         queued = queuedAt(reinterpret_cast<HANDLE>(port()))) {
      Bytes junk(static_cast<std::size_t>(queued));
      DWORD got = 0;
      ReadFile(reinterpret_cast<HANDLE>(port()), junk.data(), static_cast<DWORD>(junk.size()), &got, nullptr);
    }
  }

  Library& lib = library();
  DevicePort device;
  std::int32_t host = -1;
};

}  // namespace lanewire::wine
