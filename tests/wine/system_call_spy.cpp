#include "system_call_spy.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "pe_image.h"

namespace lanewire::wine {
namespace {

SystemCalls recorded;

decltype(&CreateFileA) realCreateFileA = CreateFileA;
decltype(&GetCommState) realGetCommState = GetCommState;
decltype(&SetCommState) realSetCommState = SetCommState;
decltype(&ClearCommError) realClearCommError = ClearCommError;
decltype(&ReadFile) realReadFile = ReadFile;
decltype(&Sleep) realSleep = Sleep;
decltype(&WaitForSingleObject) realWaitForSingleObject = WaitForSingleObject;
decltype(&ReleaseMutex) realReleaseMutex = ReleaseMutex;
decltype(&CreateMutexA) realCreateMutexA = CreateMutexA;
decltype(&WriteFile) realWriteFile = WriteFile;
decltype(&GetSystemTimeAsFileTime) realGetSystemTimeAsFileTime = GetSystemTimeAsFileTime;
decltype(&GetCurrentProcessId) realGetCurrentProcessId = GetCurrentProcessId;

HANDLE WINAPI spyCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags, HANDLE templateFile) {
  recorded.createFile.push_back({name, access, share, disposition, flags, security != nullptr, templateFile != nullptr});
  recorded.sequence.push_back(std::string("CreateFileA ") + name);
  return realCreateFileA(name, access, share, security, disposition, flags, templateFile);
}

BOOL WINAPI spyGetCommState(HANDLE port, LPDCB dcb) {
  recorded.dcbGivenToGetCommState.push_back(*dcb);
  recorded.sequence.push_back("GetCommState");
  BOOL result = FALSE;
  if (!recorded.failGetCommState.covers(static_cast<unsigned>(recorded.dcbGivenToGetCommState.size()))) {
    result = realGetCommState(port, dcb);
    if (result && recorded.alterReportedDcb) recorded.alterReportedDcb(*dcb);
  }
  recorded.dcbFromGetCommState.push_back(*dcb);
  return result;
}

BOOL WINAPI spySetCommState(HANDLE port, LPDCB dcb) {
  recorded.dcbGivenToSetCommState.push_back(*dcb);
  recorded.sequence.push_back("SetCommState");
  if (recorded.failSetCommState.covers(static_cast<unsigned>(recorded.dcbGivenToSetCommState.size()))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (recorded.keepLineSettings) return TRUE;
  return realSetCommState(port, dcb);
}

BOOL WINAPI spyClearCommError(HANDLE port, LPDWORD errors, LPCOMSTAT status) {
  recorded.sequence.push_back("ClearCommError");
  if (recorded.failClearCommError.covers(++recorded.clearCommErrors)) {
    // What a caller that ignored the result would go by.
    if (errors != nullptr) *errors = ~DWORD{0};
    if (status != nullptr) std::memset(status, 0x7F, sizeof *status);
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return realClearCommError(port, errors, status);
}

BOOL WINAPI spyReadFile(HANDLE port, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped) {
  recorded.readCounts.push_back(count);
  recorded.sequence.push_back("ReadFile " + std::to_string(count));
  auto call = static_cast<unsigned>(recorded.readCounts.size());
  BOOL result = TRUE;
  DWORD delivered = 0;
  bool spoiled = false;
  for (const ReadFault& fault : recorded.readFaults) {
    if (fault.call != call) continue;
    spoiled = true;
    if (fault.atMost != 0) realReadFile(port, buffer, std::min(count, fault.atMost), &delivered, overlapped);
    result = fault.result;
    if (!result) SetLastError(ERROR_OPERATION_ABORTED);
  }
  if (!spoiled) result = realReadFile(port, buffer, count, &delivered, overlapped);
  if (read != nullptr) *read = delivered;
  recorded.readDelivered.push_back(delivered);
  return result;
}

VOID WINAPI spySleep(DWORD ms) {
  recorded.sleeps.push_back(ms);
  recorded.sequence.push_back("Sleep " + std::to_string(ms));
  if (recorded.sleeps.size() == 1 && recorded.onFirstSleep) recorded.onFirstSleep();
  if (!recorded.skipSleeps) realSleep(ms);
}

DWORD WINAPI spyWaitForSingleObject(HANDLE handle, DWORD ms) {
  ++recorded.waits;
  recorded.waitTimeouts.push_back(ms);
  recorded.sequence.push_back("WaitForSingleObject " + (ms == INFINITE ? std::string("INFINITE") : std::to_string(ms)));
  return realWaitForSingleObject(handle, ms);
}

BOOL WINAPI spyReleaseMutex(HANDLE mutex) {
  ++recorded.releases;
  recorded.sequence.push_back("ReleaseMutex");
  return realReleaseMutex(mutex);
}

HANDLE WINAPI spyCreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCSTR name) {
  recorded.sequence.push_back(std::string("CreateMutexA ") + (name != nullptr ? name : "(no name)"));
  if (recorded.failCreateMutex.covers(++recorded.createMutexes)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return realCreateMutexA(security, initialOwner, name);
}

BOOL WINAPI spyWriteFile(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
  recorded.writeCounts.push_back(count);
  recorded.sequence.push_back("WriteFile " + std::to_string(count));
  return realWriteFile(file, bytes, count, written, overlapped);
}

VOID WINAPI spyGetSystemTimeAsFileTime(LPFILETIME now) {
  ++recorded.systemTimeQueries;
  realGetSystemTimeAsFileTime(now);
}

DWORD WINAPI spyGetCurrentProcessId() {
  ++recorded.processIdQueries;
  return realGetCurrentProcessId();
}

}  // namespace

SystemCallSpy::SystemCallSpy(HMODULE module) : module_(module) {
  recorded = SystemCalls{};
  const std::pair<const char*, void*> spies[] = {
      {"CreateFileA", reinterpret_cast<void*>(spyCreateFileA)},
      {"GetCommState", reinterpret_cast<void*>(spyGetCommState)},
      {"SetCommState", reinterpret_cast<void*>(spySetCommState)},
      {"ClearCommError", reinterpret_cast<void*>(spyClearCommError)},
      {"ReadFile", reinterpret_cast<void*>(spyReadFile)},
      {"Sleep", reinterpret_cast<void*>(spySleep)},
      {"WaitForSingleObject", reinterpret_cast<void*>(spyWaitForSingleObject)},
      {"ReleaseMutex", reinterpret_cast<void*>(spyReleaseMutex)},
      {"CreateMutexA", reinterpret_cast<void*>(spyCreateMutexA)},
      {"WriteFile", reinterpret_cast<void*>(spyWriteFile)},
      {"GetSystemTimeAsFileTime", reinterpret_cast<void*>(spyGetSystemTimeAsFileTime)},
      {"GetCurrentProcessId", reinterpret_cast<void*>(spyGetCurrentProcessId)},
  };
  for (auto [name, spy] : spies) {
    void* original = redirectImport(module_, "KERNEL32.dll", name, spy);
    if (original == nullptr) throw std::runtime_error(std::string("the DLL does not import ") + name);
    originals_.emplace_back(name, original);
  }
}

SystemCallSpy::~SystemCallSpy() {
  for (auto [name, original] : originals_) redirectImport(module_, "KERNEL32.dll", name, original);
}

SystemCalls& SystemCallSpy::calls() { return recorded; }

}  // namespace lanewire::wine
