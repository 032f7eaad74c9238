// A fresh link context over a fake platform with one device on "COM5".
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "fake_platform.h"
#include "link_context.h"

namespace lanewire::fake {

// High bits set, so that the 32-bit result of an open shows its truncation.
inline constexpr Handle kDeviceHandle = 0x1'0000'0A5Cull;

class FakeLinkTest : public ::testing::Test {
 protected:
  FakeLinkTest() : fake(resetFake()), context(), device(fake.addDevice("COM5", kDeviceHandle)) {
    fake.clearLog();
  }

  std::vector<std::uint8_t> takeAll(int channel) {
    std::vector<std::uint8_t> bytes(context.bufferFor(static_cast<std::uint32_t>(channel)).size());
    if (!bytes.empty()) context.bufferFor(static_cast<std::uint32_t>(channel)).take(bytes.data(), bytes.size());
    return bytes;
  }

  FakePlatform& fake;
  LinkContext context;
  Device& device;

 private:
  static FakePlatform& resetFake() {
    FakePlatform::instance().reset();
    return FakePlatform::instance();
  }
};

}  // namespace lanewire::fake
