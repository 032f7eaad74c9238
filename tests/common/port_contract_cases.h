// The port table's contract at the six exports, as one table run over the
// fake platform, under Wine on each DLL and on liblanewire.so over ptys: one
// system open per name until a close ends it for every caller, debug mode
// keeping a port open against a close from channel 0 (and any other channel
// switching it off), and a failed open leaving no trace. Each platform's
// suite gives the scene: a port name that opens, one that does not, how many
// times the system set a line up (once per open that reached it and
// succeeded), and whether a handle is open at the system.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "library_exports.h"

namespace lanewire::test_support {

struct PortContractScene {
  const LibraryExports& lib;
  std::string name;     // a port that opens
  std::string missing;  // a name no port has
  std::function<unsigned()> lineSetUps;
  std::function<bool(std::int32_t)> isOpen;
};

struct PortContractCase {
  const char* name;
  void (*check)(PortContractScene&);
};

inline std::uintptr_t handleArgument(std::int32_t handle) {
  return static_cast<std::uintptr_t>(static_cast<std::intptr_t>(handle));
}

inline const PortContractCase kPortContract[] = {
    {"OneSystemOpenPerNameUntilClosed",
     [](PortContractScene& s) {
       std::int32_t handle = s.lib.createFile(0, s.name.c_str());
       ASSERT_NE(handle, -1);
       EXPECT_EQ(s.lib.createFile(1, s.name.c_str()), handle) << "both channels share the table";
       EXPECT_EQ(s.lineSetUps(), 1u) << "the second open must not reach the system";
       EXPECT_NE(s.lib.closeHandle(0, handleArgument(handle)), 0);
       EXPECT_FALSE(s.isOpen(handle)) << "one close ends the port for every caller";
       EXPECT_EQ(s.lib.closeHandle(0, handleArgument(handle)), 1) << "a closed handle is no longer the library's";
       handle = s.lib.createFile(0, s.name.c_str());
       ASSERT_NE(handle, -1);
       EXPECT_EQ(s.lineSetUps(), 2u) << "after the close the name opens anew";
       EXPECT_NE(s.lib.closeHandle(1, handleArgument(handle)), 0);
     }},
    {"DebugModeKeepsThePortAgainstChannelZero",
     [](PortContractScene& s) {
       std::int32_t handle = s.lib.createFile(0, s.name.c_str());
       ASSERT_NE(handle, -1);
       ASSERT_EQ(s.lib.setDebugMode(0, 1), 1);
       EXPECT_EQ(s.lib.closeHandle(0, handleArgument(handle)), 1);
       EXPECT_TRUE(s.isOpen(handle));
       EXPECT_EQ(s.lib.createFile(0, s.name.c_str()), handle) << "still recorded under its name";
       EXPECT_EQ(s.lineSetUps(), 1u) << "the line is not set up again";
       EXPECT_EQ(s.lib.closeHandle(0, handleArgument(handle)), 1) << "debug mode stays on";
       EXPECT_TRUE(s.isOpen(handle));
       EXPECT_NE(s.lib.closeHandle(1, handleArgument(handle)), 0);
       EXPECT_FALSE(s.isOpen(handle));
     }},
    {"CloseFromAnyOtherChannelSwitchesDebugModeOffAndCloses",
     [](PortContractScene& s) {
       for (std::int32_t channel : {1, 5, -1}) {
         std::int32_t handle = s.lib.createFile(0, s.name.c_str());
         ASSERT_NE(handle, -1);
         s.lib.setDebugMode(0, 1);
         EXPECT_NE(s.lib.closeHandle(channel, handleArgument(handle)), 0) << channel;
         EXPECT_FALSE(s.isOpen(handle)) << channel;
         handle = s.lib.createFile(0, s.name.c_str());
         ASSERT_NE(handle, -1);
         EXPECT_NE(s.lib.closeHandle(0, handleArgument(handle)), 0) << "debug mode is off after channel " << channel;
         EXPECT_FALSE(s.isOpen(handle)) << channel;
       }
     }},
    {"FailedOpenLeavesNoTrace",
     [](PortContractScene& s) {
       EXPECT_EQ(s.lib.createFile(0, s.missing.c_str()), -1);
       EXPECT_EQ(s.lib.createFile(1, s.missing.c_str()), -1);
       EXPECT_EQ(s.lib.createFile(0, nullptr), -1);
       EXPECT_EQ(s.lineSetUps(), 0u);
       std::int32_t handle = s.lib.createFile(0, s.name.c_str());
       ASSERT_NE(handle, -1);
       EXPECT_EQ(s.lineSetUps(), 1u);
       EXPECT_NE(s.lib.closeHandle(0, handleArgument(handle)), 0) << "the table held this port alone";
       EXPECT_FALSE(s.isOpen(handle));
       EXPECT_EQ(s.lib.createFile(0, s.missing.c_str()), -1);
     }},
};

inline std::string portContractCaseName(const ::testing::TestParamInfo<PortContractCase>& info) {
  return info.param.name;
}

}  // namespace lanewire::test_support
