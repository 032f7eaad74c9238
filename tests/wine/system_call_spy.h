// Watches the system calls the DLL makes, by pointing its kernel32 imports at
// recorders that pass each call on to the real function, or spoil chosen
// calls so the library's handling of a failing or short system call shows on
// the real Win32 path. Installed for the life of one object.
#pragma once

#include <windows.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace lanewire::wine {

struct CreateFileCall {
  std::string name;
  DWORD access, share, disposition, flags;
  bool securityAttributes, templateFile;
};

// Calls `first` to `last` of one function, counted from 1 since the spy was
// installed (none while `first` is 0).
struct CallSpan {
  unsigned first = 0, last = 0;
  bool covers(unsigned call) const { return first != 0 && call >= first && call <= last; }
};
inline CallSpan onlyCall(unsigned call) { return {call, call}; }
inline CallSpan calls(unsigned first, unsigned last) { return {first, last}; }
inline CallSpan everyCallFrom(unsigned first) { return {first, UINT_MAX}; }

// A ReadFile spoiled at call `call`: it reads at most `atMost` of the bytes
// asked (nothing when 0), reports that count and returns `result`.
struct ReadFault {
  unsigned call;
  DWORD atMost;
  BOOL result;
};

struct SystemCalls {
  std::vector<CreateFileCall> createFile;
  std::vector<DCB> dcbGivenToGetCommState;  // as the library handed it in
  std::vector<DCB> dcbFromGetCommState;     // as the library got it back
  std::vector<DCB> dcbGivenToSetCommState;
  std::vector<DWORD> sleeps;
  std::vector<DWORD> readCounts;     // bytes asked, per ReadFile
  std::vector<DWORD> readDelivered;  // bytes delivered, per ReadFile
  std::vector<DWORD> writeCounts;             // bytes asked, per WriteFile
  unsigned systemTimeQueries = 0, processIdQueries = 0;
  unsigned clearCommErrors = 0;
  unsigned createMutexes = 0;
  int waits = 0, releases = 0;
  std::vector<DWORD> waitTimeouts;  // per WaitForSingleObject
  // Every call above in the order made, as "ReadFile 12" or "WaitForSingleObject INFINITE".
  std::vector<std::string> sequence;
  bool skipSleeps = false;  // return from Sleep at once (the call is still counted)
  std::function<void()> onFirstSleep;  // runs inside the first Sleep, before it waits

  // Faults. A spoiled call does not reach the system unless said otherwise.
  CallSpan failGetCommState;                  // FALSE, the DCB as the library gave it
  std::function<void(DCB&)> alterReportedDcb;  // edits what a successful GetCommState reports
  CallSpan failSetCommState;                  // FALSE
  bool keepLineSettings = false;  // SetCommState is recorded and succeeds, the line stays as it was
  CallSpan failClearCommError;    // FALSE, with a status full of nonsense
  std::vector<ReadFault> readFaults;
  CallSpan failCreateMutex;  // NULL, last error ERROR_ACCESS_DENIED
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
