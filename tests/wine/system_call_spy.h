// Watches the system calls the DLL makes, by pointing its kernel32 imports at
// recorders that pass each call on to the real function (or, for Sleep, can
// skip the wait). Installed for the life of one object.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace lanewire::wine {

struct CreateFileCall {
  std::string name;
  DWORD access, share, disposition, flags;
  bool securityAttributes, templateFile;
};

struct SystemCalls {
  std::vector<CreateFileCall> createFile;
  std::vector<DCB> dcbGivenToGetCommState;  // as the library handed it in
  std::vector<DCB> dcbFromGetCommState;     // as the system filled it
  std::vector<DCB> dcbGivenToSetCommState;
  std::vector<DWORD> sleeps;
  std::vector<DWORD> readCounts;
  int clearCommErrors = 0;
  int waits = 0, releases = 0;
  bool skipSleeps = false;  // return from Sleep at once (the call is still counted)
  std::function<void()> onFirstSleep;  // runs inside the first Sleep, before it waits
};

class SystemCallSpy {
 public:
  explicit SystemCallSpy(HMODULE module);
  ~SystemCallSpy();
  SystemCallSpy(const SystemCallSpy&) = delete;
  SystemCallSpy& operator=(const SystemCallSpy&) = delete;

  SystemCalls& calls();

 private:
  HMODULE module_;
  std::vector<std::pair<const char*, void*>> originals_;
};

}  // namespace lanewire::wine
