// The receivers compared: each opens the host end of the pty by name, takes
// the device's frames, sorts the payloads into two channels and folds each
// channel's bytes into a CRC-32, until the expected bytes of both are in.
#pragma once

#include <cstdint>
#include <string>

struct ReceiveTarget {
  std::string port;
  std::uint64_t expected[2];  // payload bytes per channel
};

struct ReceiveResult {
  std::uint32_t crc[2] = {0, 0};
};

// CPU seconds (user and system) this process has used.
double cpuSeconds();

// Each calls `ready` once the port is open and set up, then receives.
using ReadySignal = void (*)();
ReceiveResult receiveWithLanewire(const ReceiveTarget& target, const char* libraryPath, ReadySignal ready);
ReceiveResult receiveWithLibserialport(const ReceiveTarget& target, ReadySignal ready);
ReceiveResult receiveWithRawTermios(const ReceiveTarget& target, ReadySignal ready);
