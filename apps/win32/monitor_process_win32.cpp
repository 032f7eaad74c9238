// The monitor as a child process on Windows: CreateProcess in a job object
// that ends it with this process (Wireshark may terminate an extcap program
// outright), with this process's standard handles, and Wireshark's control
// pipe and the parent process watched: the pipe's closing, or the parent's
// end, is the capture's stop. The monitor is ended, not asked, so it says
// nothing while it stops, and its standard error goes to Wireshark directly:
// a message it writes just before it ends is never lost with a relay that
// Wireshark has ended first.
#include <windows.h>
// The process snapshot, after windows.h.
#include <tlhelp32.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "exit_status.h"
#include "monitor_process.h"
#include "system.h"
#include "windows_command_line.h"

namespace lanewire::tools {
namespace {

std::atomic<bool> stopAsked{false};

// Ctrl-C on a console reaches the monitor too: it stops itself, and this
// process goes on waiting until it has. (A handler, unlike ignoring Ctrl-C,
// is not inherited by the monitor.)
BOOL WINAPI onConsoleControl(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

std::string withoutLongPathPrefix(std::string path) {
  if (path.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + path.substr(8);
  if (path.rfind("\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

HANDLE openPipeEnd(const std::string& name, DWORD access) {
  if (name.empty()) return INVALID_HANDLE_VALUE;
  return CreateFileA(name.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Reads Wireshark's control messages (none of which this interface acts on)
// until the pipe closes: then the capture is over.
void watchControl(HANDLE control, HANDLE monitor) {
  char bytes[256];
  DWORD got = 0;
  while (ReadFile(control, bytes, sizeof bytes, &got, nullptr) && got > 0) {
  }
  stopAsked = true;
  TerminateProcess(monitor, kExitSuccess);
}

// The process that started this one (Wireshark, or the cmd.exe of a batch
// file in Wireshark's extcap folder), or null when it is gone already.
HANDLE openParent() {
  DWORD self = GetCurrentProcessId();
  DWORD parentId = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return nullptr;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (entry.th32ProcessID == self) parentId = entry.th32ParentProcessID;
  }
  CloseHandle(snapshot);
  if (parentId == 0) return nullptr;
  HANDLE parent = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parentId);
  if (parent == nullptr) return nullptr;
  // An id is reused once its process has ended: a process younger than this one is not its parent.
  FILETIME parentStart{}, selfStart{}, unused{};
  if (!GetProcessTimes(parent, &parentStart, &unused, &unused, &unused) ||
      !GetProcessTimes(GetCurrentProcess(), &selfStart, &unused, &unused, &unused) ||
      CompareFileTime(&parentStart, &selfStart) > 0) {
    CloseHandle(parent);
    return nullptr;
  }
  return parent;
}

// Wireshark may end a batch file's cmd.exe rather than this process: the
// capture ends with whoever started it.
void watchParent(HANDLE parent, HANDLE monitor) {
  WaitForSingleObject(parent, INFINITE);
  stopAsked = true;
  TerminateProcess(monitor, kExitSuccess);
}

void keepInheritable(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
}

}  // namespace

std::string monitorProgramPath() {
  char path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string self(path, length);
  HANDLE file = CreateFileA(self.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    char final[MAX_PATH] = {};
    DWORD finalLength = GetFinalPathNameByHandleA(file, final, sizeof final, FILE_NAME_NORMALIZED);
    if (finalLength > 0 && finalLength < sizeof final) self = withoutLongPathPrefix(std::string(final, finalLength));
    CloseHandle(file);
  }
  std::size_t slash = self.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + "lanewire-monitor.exe";
}

int runMonitor(const std::string& program, const std::vector<std::string>& arguments, const ExtcapRequest& request) {
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
  // Held open for the whole capture; Wireshark waits for both ends to be taken.
  HANDLE controlIn = openPipeEnd(request.controlIn, GENERIC_READ);
  HANDLE controlOut = openPipeEnd(request.controlOut, GENERIC_WRITE);

  keepInheritable(STD_INPUT_HANDLE);
  keepInheritable(STD_OUTPUT_HANDLE);
  keepInheritable(STD_ERROR_HANDLE);

  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job != nullptr) SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  // The monitor's notes, on its standard output, reach Wireshark only through standard error.
  startup.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  std::string commandLine = windowsCommandLine(program, arguments);
  if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                      &startup, &child)) {
    std::cerr << "lanewire-extcap: cannot run " << program << ": " << systemErrorText() << '\n';
    return kExitFailure;
  }
  if (job != nullptr) AssignProcessToJobObject(job, child.hProcess);
  ResumeThread(child.hThread);
  CloseHandle(child.hThread);

  if (controlIn != INVALID_HANDLE_VALUE) std::thread(watchControl, controlIn, child.hProcess).detach();
  if (HANDLE parent = openParent()) std::thread(watchParent, parent, child.hProcess).detach();
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = kExitFailure;
  GetExitCodeProcess(child.hProcess, &status);
  if (controlOut != INVALID_HANDLE_VALUE) CloseHandle(controlOut);
  return stopAsked ? kExitSuccess : static_cast<int>(status);
}

}  // namespace lanewire::tools
