// The library's six exports faked for the tools' native tests. A scene's
// library derives from FakeLibrary and overrides the calls the scene uses
// (the others answer as for a port never opened); exports() is the table the
// tools call through. The exports are plain C function pointers, so they
// reach the one FakeLibrary alive at the time; its state is the scene's own.
#pragma once

#include <atomic>
#include <cstdint>

#include "link_exports.h"

namespace lanewire::tools::testing {

class FakeLibrary {
 public:
  FakeLibrary() { current().store(this); }
  virtual ~FakeLibrary() { current().store(nullptr); }
  FakeLibrary(const FakeLibrary&) = delete;
  FakeLibrary& operator=(const FakeLibrary&) = delete;

  virtual std::int32_t closeHandle(std::int32_t, std::uintptr_t) { return 1; }
  virtual std::int32_t createFile(std::int32_t, const char*) { return -1; }
  virtual std::uint32_t getReceiveSize(std::int32_t, std::uintptr_t) { return 0; }
  virtual std::int32_t readFile(std::int32_t, std::uintptr_t, void*, std::uint32_t, std::uint32_t*) { return 0; }
  virtual std::int32_t setDebugMode(std::int32_t, std::int32_t value) { return value & 0xff; }
  virtual std::int32_t writeFile(std::int32_t, std::uintptr_t, const void*, std::uint32_t, std::uint32_t*) { return 0; }

  LinkExports exports() const {
    return {callCloseHandle, callCreateFile, callGetReceiveSize, callReadFile, callSetDebugMode, callWriteFile};
  }

 private:
  static std::atomic<FakeLibrary*>& current() {
    static std::atomic<FakeLibrary*> library{nullptr};
    return library;
  }
  static std::int32_t LANEWIRE_CALL callCloseHandle(std::int32_t channel, std::uintptr_t port) {
    return current().load()->closeHandle(channel, port);
  }
  static std::int32_t LANEWIRE_CALL callCreateFile(std::int32_t channel, const char* name) {
    return current().load()->createFile(channel, name);
  }
  static std::uint32_t LANEWIRE_CALL callGetReceiveSize(std::int32_t channel, std::uintptr_t port) {
    return current().load()->getReceiveSize(channel, port);
  }
  static std::int32_t LANEWIRE_CALL callReadFile(std::int32_t channel, std::uintptr_t port, void* destination,
                                                 std::uint32_t length, std::uint32_t* taken) {
    return current().load()->readFile(channel, port, destination, length, taken);
  }
  static std::int32_t LANEWIRE_CALL callSetDebugMode(std::int32_t channel, std::int32_t value) {
    return current().load()->setDebugMode(channel, value);
  }
  static std::int32_t LANEWIRE_CALL callWriteFile(std::int32_t channel, std::uintptr_t port, const void* source,
                                                  std::uint32_t length, std::uint32_t* written) {
    return current().load()->writeFile(channel, port, source, length, written);
  }
};

}  // namespace lanewire::tools::testing
