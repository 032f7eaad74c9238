/*
 * Loads the library under test once per process and drives the device's end of the link with
 * blocking Win32 calls. Port names and the DLL path come from environment variables with
 * fallbacks. Waiting is done by polling: the queue length is asked for first and reads are sized
 * to it, so a quiet line runs into the time limit instead of blocking in ReadFile.
 */
#include "test_bench.h"

#include <cstdlib>
#include <stdexcept>

namespace lanewire::wine {
namespace {

std::string environment(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return value != nullptr && *value != 0 ? value : fallback;
}

std::string portName(int which) {
  PortPair pair = portPair("LANEWIRE_TEST_PORTS", "COM5,COM6");
  return which == 0 ? pair.host : pair.device;
}

}  // namespace

PortPair portPair(const char* variable, const char* fallback) {
  std::string ports = environment(variable, fallback);
  // "COM5,COM6" has its comma at index 4, giving "COM5" and "COM6". Spaces around the comma would
  // stay in the names.
  std::size_t comma = ports.find(',');
  if (comma == std::string::npos) throw std::runtime_error(std::string(variable) + " needs two names: HOST,DEVICE");
  return PortPair{ports.substr(0, comma), ports.substr(comma + 1)};
}

std::string libraryPath() {
  return environment("LANEWIRE_DLL", sizeof(void*) == 8 ? "lanewire64.dll" : "lanewire32.dll");
}

Library& library() {
  // If loading throws, the static stays uninitialised and the next call tries again. Once loaded,
  // the library is kept until the process ends.
  static Library* loaded = [] {
    auto lib = new Library;
    lib->module = LoadLibraryA(libraryPath().c_str());
    if (lib->module == nullptr) throw std::runtime_error("cannot load " + libraryPath());
    lib->resolveAll([lib](const char* name) { return reinterpret_cast<void*>(GetProcAddress(lib->module, name)); });
    return lib;
  }();
  return *loaded;
}

void Library::drainBuffers() {
  takeAll(0);
  takeAll(1);
}

std::string hostPortName() { return portName(0); }
std::string devicePortName() { return portName(1); }

DevicePort::DevicePort() : DevicePort(devicePortName()) {}

// A failed open does not throw; callers find out through isOpen(). Share mode 0 keeps the port
// exclusive while this object lives.
DevicePort::DevicePort(const std::string& name)
    : handle_(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {}

DevicePort::~DevicePort() {
  if (isOpen()) CloseHandle(handle_);
}

void DevicePort::send(const Bytes& bytes) {
  DWORD written = 0;
  if (!WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    throw std::runtime_error("device write failed");
  }
}

long queuedAt(HANDLE port) {
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(port, &errors, &status)) return -1;
  return static_cast<long>(status.cbInQue);
}

void awaitQueuedAt(HANDLE port, long count) {
  // 400 rounds of 5 ms make the 2 s. A failed query gives -1, which is below the count and so is
  // waited on too. Running out of time is not reported.
  for (int i = 0; i < 400 && queuedAt(port) < count; ++i) Sleep(5);
}

DWORD DevicePort::queued() {
  long count = queuedAt(handle_);
  return count < 0 ? 0 : static_cast<DWORD>(count);
}

Bytes DevicePort::receive(std::size_t count, DWORD timeoutMs) {
  Bytes bytes;
  DWORD start = GetTickCount();
  // The unsigned difference stays right when GetTickCount wraps past zero.
  while (bytes.size() < count && GetTickCount() - start < timeoutMs) {
    DWORD available = queued();
    if (available == 0) {
      Sleep(5);
      continue;
    }
    std::size_t wanted = std::min<std::size_t>(available, count - bytes.size());
    std::size_t old = bytes.size();
    bytes.resize(old + wanted);
    DWORD got = 0;
    ReadFile(handle_, bytes.data() + old, static_cast<DWORD>(wanted), &got, nullptr);
    // Cuts the buffer back to what was really read; after a failed read that is nothing, and the
    // loop polls again.
    bytes.resize(old + got);
  }
  return bytes;
}

void DevicePort::discardInput() {
  // Gives bytes still on their way time to arrive before the queue is emptied.
  Sleep(20);
  while (DWORD available = queued()) receive(available);
}

std::uint32_t pumpUntil(std::int32_t channel, uintptr_t port, std::uint32_t size, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  std::uint32_t buffered = library().getReceiveSize(channel, port);
  // The limit is checked only between pumps, so one long getReceiveSize call can overrun it.
  while (buffered < size && GetTickCount() - start < timeoutMs) {
    Sleep(1);
    buffered = library().getReceiveSize(channel, port);
  }
  return buffered;
}

}  // namespace lanewire::wine
