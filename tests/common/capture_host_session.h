// A host tool's session for the capture suites, the same under Wine and on
// Linux: it knows nothing of the capture. It opens the port, writes a
// greeting, takes in a known device session on both channels (the last
// payload `largeSize` bytes), switches debug mode on, and closes twice; each
// result goes to standard output, so runs with and without a capture compare
// as text. The device's end is played by `Device` (send, receive).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "frame_bytes.h"

namespace lanewire::test_support {

struct DevicePayload {
  std::uint32_t channelWord;
  Bytes payload;
};

inline std::vector<DevicePayload> captureSessionPayloads(std::size_t largeSize) {
  auto text = [](const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); };
  return {{1, text("hello\n")}, {0, text("temperature=21.5")}, {7, text("state=idle")},
          {1, Bytes{0, 0, 0xff}}, {0, patternBytes(largeSize, 5)}};
}

// FNV-1a, so a large payload shows as one word.
inline std::uint32_t digest(const Bytes& bytes) {
  std::uint32_t hash = 2166136261u;
  for (std::uint8_t byte : bytes) hash = (hash ^ byte) * 16777619u;
  return hash;
}

// `pumpUntil(channel, port, size)` pumps until `size` bytes are buffered.
template <class Library, class Device, class PumpUntil>
int runCaptureHostSession(Library& lib, const std::string& hostName, Device& device, std::size_t largeSize,
                          PumpUntil&& pumpUntil) {
  std::int32_t handle = lib.createFile(0, hostName.c_str());
  std::printf("open %s\n", handle == -1 ? "failed" : "ok");
  if (handle == -1) return 1;
  auto port = static_cast<uintptr_t>(static_cast<intptr_t>(handle));
  std::uint32_t written = 0;
  std::int32_t result = lib.writeFile(0, port, "hello\n", 6, &written);
  std::printf("write %d %u\n", result != 0 ? 1 : 0, written);
  Bytes greeting = device.receive(6);
  std::printf("device got %zu bytes\n", greeting.size());

  std::vector<DevicePayload> payloads = captureSessionPayloads(largeSize);
  // From a thread: a payload larger than the line's queue blocks its sender.
  std::thread sender([&] {
    for (const DevicePayload& p : payloads) device.send(frame(p.channelWord, p.payload));
  });
  for (const DevicePayload& p : payloads) {
    std::int32_t channel = p.channelWord == 1 ? 1 : 0;
    auto size = static_cast<std::uint32_t>(p.payload.size());
    Bytes taken(size);
    std::uint32_t count = 0;
    bool whole = pumpUntil(channel, port, size) >= size &&
                 lib.readFile(channel, port, taken.data(), size, &count) == 1 && taken == p.payload;
    std::printf("ch%d %u bytes %08x ", channel, size, digest(p.payload));
    for (std::size_t i = 0; i < 16 && i < p.payload.size(); ++i) std::printf("%02x", p.payload[i]);
    std::printf(" %s\n", whole ? "taken" : "missing");
  }
  sender.join();
  std::printf("debug mode %d\n", lib.setDebugMode(0, 1));
  std::printf("close on channel 0: %d\n", lib.closeHandle(0, port));
  std::printf("close on channel 1: %d\n", lib.closeHandle(1, port) != 0 ? 1 : 0);
  return 0;
}

// Writes from one thread while another pumps 200 small payloads and then one
// of `largeSize` bytes: the case of a host tool that sends while its receive
// thread takes frames in.
template <class Library, class Device, class PumpUntil>
int runWritesDuringPump(Library& lib, const std::string& hostName, Device& device, std::size_t largeSize,
                        PumpUntil&& pumpUntil) {
  constexpr int kWrites = 200, kSmallFrames = 200;
  std::int32_t handle = lib.createFile(0, hostName.c_str());
  if (handle == -1) return 1;
  auto port = static_cast<uintptr_t>(static_cast<intptr_t>(handle));
  Bytes small = patternBytes(64, 8), large = patternBytes(largeSize, 9);
  Bytes ticks;
  std::thread deviceSide([&] {
    for (int i = 0; i < kSmallFrames; ++i) device.send(frame(0, small));
    device.send(frame(0, large));
    ticks = device.receive(4 * kWrites, 20000);
  });
  int good = 0;
  std::atomic<int> smallTaken{0};
  // Each write follows a frame taken in, so the two threads' records overlap.
  std::thread writer([&] {
    for (int i = 0; i < kWrites; ++i) {
      while (smallTaken.load() < i && smallTaken.load() < kSmallFrames) std::this_thread::yield();
      std::uint32_t written = 0;
      if (lib.writeFile(0, port, "tick", 4, &written) != 0 && written == 4) ++good;
    }
  });
  auto take = [&](const Bytes& payload) {
    auto size = static_cast<std::uint32_t>(payload.size());
    Bytes taken(size);
    std::uint32_t count = 0;
    return pumpUntil(0, port, size) >= size && lib.readFile(0, port, taken.data(), size, &count) == 1 &&
           taken == payload;
  };
  for (int i = 0; i < kSmallFrames; ++i) smallTaken += take(small) ? 1 : 0;
  bool whole = take(large);
  writer.join();
  deviceSide.join();
  std::printf("writes %d of %d, the device got %zu bytes\n", good, kWrites, ticks.size());
  std::printf("ch0 %d of %d small payloads taken\n", smallTaken.load(), kSmallFrames);
  std::printf("ch0 %zu bytes %s\n", largeSize, whole ? "taken" : "missing");
  std::printf("close: %d\n", lib.closeHandle(1, port) != 0 ? 1 : 0);
  return 0;
}

}  // namespace lanewire::test_support
