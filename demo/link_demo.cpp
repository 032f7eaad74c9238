// A short session over a linked pair of ports, as a host tool would run it:
// the library loaded by path, its exports resolved by name; the device's end
// played on the other port with plain Win32 calls.
//
//   lanewire-demo DLL HOST_PORT DEVICE_PORT
#define LANEWIRE_NO_DLLIMPORT
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lanewire.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Each pointer takes its type from the declaration in lanewire.h, so a changed signature there
// reaches the calls below. The pointers hold only while the module stays loaded.
struct Exports {
  decltype(&zqaVekLwCreateFile) createFile;
  decltype(&zqaVekLwWriteFile) writeFile;
  decltype(&zqaVekLwGetReceiveSize) getReceiveSize;
  decltype(&zqaVekLwReadFile) readFile;
  decltype(&zqaVekLwCloseHandle) closeHandle;
};

template <class Function>
bool resolve(HMODULE module, const char* name, Function& function) {
  // GetProcAddress returns one generic function type; the step through void* lets it be cast to
  // the field's own. Nothing checks that name and field belong together, so each pair in main must
  // match.
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (function == nullptr) std::fprintf(stderr, "export %s not found\n", name);
  return function != nullptr;
}

std::string show(const Bytes& bytes) {
  std::string hex, text;
  for (unsigned char byte : bytes) {
    char pair[4];
    // Two hex digits, a space and the terminating null fill the four chars exactly.
    std::snprintf(pair, sizeof pair, "%02x ", byte);
    hex += pair;
    text += byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '.';
  }
  return hex + " |" + text + "|";
}

// Builds a 12-byte header of three little-endian words (zero, channel, payload length), then the
// payload. Channel 1 with 3 bytes gives 00 00 00 00 01 00 00 00 03 00 00 00 and 15 bytes in all.
Bytes frame(unsigned channel, const Bytes& payload) {
  Bytes bytes;
  for (unsigned word : {0u, channel, static_cast<unsigned>(payload.size())}) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<unsigned char>(word >> shift));
  }
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: lanewire-demo DLL HOST_PORT DEVICE_PORT\n");
    return 2;
  }
  HMODULE module = LoadLibraryA(argv[1]);
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  Exports lw{};
  if (!resolve(module, "zqaVekLwCreateFile", lw.createFile) || !resolve(module, "zqaVekLwWriteFile", lw.writeFile) ||
      !resolve(module, "zqaVekLwGetReceiveSize", lw.getReceiveSize) ||
      !resolve(module, "zqaVekLwReadFile", lw.readFile) || !resolve(module, "zqaVekLwCloseHandle", lw.closeHandle)) {
    return 1;
  }
  std::printf("loaded %s (%d-bit)\n", argv[1], static_cast<int>(sizeof(void*) * 8));

  std::int32_t handle = lw.createFile(0, argv[2]);
  if (handle == -1) {
    std::fprintf(stderr, "cannot open %s (error %lu)\n", argv[2], GetLastError());
    return 1;
  }
  // Widened with its sign: on 64-bit, a result of 0x80000B7C must become 0xFFFFFFFF80000B7C to
  // name the same handle again.
  uintptr_t port = static_cast<uintptr_t>(static_cast<intptr_t>(handle));
  HANDLE device = CreateFileA(argv[3], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open %s (error %lu)\n", argv[3], GetLastError());
    return 1;
  }

  // Host to device: bytes go through unchanged.
  const char hello[] = "hello, device";
  std::uint32_t written = 0;
  // The length leaves out the string's terminating null, so 13 bytes go out.
  int ok = lw.writeFile(0, port, hello, sizeof hello - 1, &written);
  std::printf("host   -> %s: WriteFile result %d, %u bytes\n", argv[2], ok, written);
  Sleep(100);
  Bytes arrived(64);
  DWORD got = 0;
  COMSTAT status{};
  DWORD errors = 0;
  ClearCommError(device, &errors, &status);
  // Asking for just the queued count keeps ReadFile from waiting for bytes that are not coming.
  arrived.resize(status.cbInQue);
  ReadFile(device, arrived.data(), static_cast<DWORD>(arrived.size()), &got, nullptr);
  arrived.resize(got);
  std::printf("device <- %s: %s\n", argv[3], show(arrived).c_str());

  // Device to host: frames on both channels, sorted into their buffers.
  const char* readings[] = {"temperature=21.5", "state=idle", "temperature=21.7"};
  Bytes stream;
  for (unsigned i = 0; i < 3; ++i) {
    Bytes text(readings[i], readings[i] + std::string(readings[i]).size());
    Bytes one = frame(0, text);
    stream.insert(stream.end(), one.begin(), one.end());
    Bytes binary = frame(1, {static_cast<unsigned char>(i), 0x00, 0xff});
    stream.insert(stream.end(), binary.begin(), binary.end());
  }
  // The text frames take 28, 22 and 28 bytes and the binary ones 15 each, 123 in all.
  WriteFile(device, stream.data(), static_cast<DWORD>(stream.size()), &got, nullptr);
  std::printf("device -> %s: 6 frames, %lu bytes\n", argv[3], got);
  Sleep(100);

  for (int call = 0; call < 6; ++call) lw.getReceiveSize(0, port);  // one frame per pump call
  for (std::int32_t channel : {0, 1}) {
    // This call pumps too, but with all six frames taken in it just reports the buffer: 42 bytes
    // for channel 0, 9 for channel 1. Payloads lie end to end, with no frame boundaries kept.
    std::uint32_t size = lw.getReceiveSize(channel, port);
    Bytes bytes(size);
    std::uint32_t taken = 0;
    lw.readFile(channel, 0, bytes.data(), size, &taken);
    std::printf("host   <- channel %d: %u bytes: %s\n", channel, taken, show(bytes).c_str());
  }

  // Debug mode is never set here, so channel 0 does close the port.
  std::printf("close: %d\n", lw.closeHandle(0, port));
  CloseHandle(device);
  return 0;
}
