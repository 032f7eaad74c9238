// The monitor as a child process on Windows: CreateProcess with its standard
// output and error through a pipe to an ErrorRelay, and one stop asked of it
// (stop_handles.h: an event it inherits) for whichever comes first of
// Wireshark closing the control pipe, the end of the process that started
// this one, and Ctrl-C. The monitor also inherits this process's handle:
// when Wireshark ends this program outright, the monitor stops by itself.
// Asked, it puts the line back, closes the port and ends the capture whole.
#include <windows.h>
// The process snapshot, after windows.h.
#include <tlhelp32.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>

#include "error_relay.h"
#include "exit_status.h"
#include "monitor_process.h"
#include "stop_handles.h"
#include "system.h"
#include "windows_command_line.h"

namespace lanewire::tools {
namespace {

// How long a monitor asked to stop may take (its own grace for a pump call is
// far shorter) before it is ended: no capture outlives its stop unbounded.
constexpr DWORD kStopGraceMs = 10000;

// The one capture this process runs, shared with the console's handler and
// the watching threads.
struct Capture {
  std::mutex mutex;
  ErrorRelay relay{std::cerr};
  HANDLE monitor = nullptr;
  HANDLE stopRequest = nullptr;
  bool stopAsked = false;
  int interrupts = 0;
};

Capture capture;

void endAfterTheGrace(HANDLE monitor) {
  if (WaitForSingleObject(monitor, kStopGraceMs) == WAIT_TIMEOUT) TerminateProcess(monitor, kExitSuccess);
}

// Asks the monitor to stop, once: it takes a second request as "quit at
// once", which leaves the line as it set it.
void askStop() {
  std::lock_guard<std::mutex> lock(capture.mutex);
  if (capture.stopAsked) return;
  capture.stopAsked = true;
  capture.relay.stopAsked();
  SetEvent(capture.stopRequest);
  std::thread(endAfterTheGrace, capture.monitor).detach();
}

// Ctrl-C and Ctrl-Break are one stop with the others; only the user's second
// is passed on, as "quit at once". (The monitor ignores the console's own.)
// One that comes before the monitor runs is its stop once it does.
BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  bool running = false, second = false;
  {
    std::lock_guard<std::mutex> lock(capture.mutex);
    running = capture.monitor != nullptr;
    second = ++capture.interrupts == 2;
  }
  if (running && second) {
    SetEvent(capture.stopRequest);
  } else if (running) {
    askStop();
  }
  return TRUE;
}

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
void watchControl(HANDLE control) {
  char bytes[256];
  DWORD got = 0;
  while (ReadFile(control, bytes, sizeof bytes, &got, nullptr) && got > 0) {
  }
  askStop();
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
void watchParent(HANDLE parent) {
  WaitForSingleObject(parent, INFINITE);
  askStop();
}

// The monitor's stop handles: an auto-reset event (each setting is one
// request) and this process's own handle, both inheritable.
bool makeStopHandles(StopHandles& handles) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  capture.stopRequest = CreateEventA(&inherited, FALSE, FALSE, nullptr);
  HANDLE self = nullptr;
  if (capture.stopRequest == nullptr ||
      !DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self, SYNCHRONIZE, TRUE, 0)) {
    return false;
  }
  handles.request = reinterpret_cast<std::uintptr_t>(capture.stopRequest);
  handles.asker = reinterpret_cast<std::uintptr_t>(self);
  return true;
}

void keepInheritable(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
}

// Passes on what the monitor writes until it has ended (its end of the pipe closed).
void relayUntilTheMonitorEnds(HANDLE errors) {
  char bytes[4096];
  DWORD got = 0;
  while (ReadFile(errors, bytes, sizeof bytes, &got, nullptr) && got > 0) {
    std::lock_guard<std::mutex> lock(capture.mutex);
    capture.relay.take(bytes, got);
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

  StopHandles handles;
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE errorsIn = nullptr, errorsOut = nullptr;
  if (!makeStopHandles(handles) || !CreatePipe(&errorsIn, &errorsOut, &inherited, 0) ||
      !SetHandleInformation(errorsIn, HANDLE_FLAG_INHERIT, 0) ||
      !SetEnvironmentVariableA(kStopHandlesVariable, stopHandlesText(handles).c_str())) {
    std::cerr << "lanewire-extcap: cannot prepare the monitor's stop: " << systemErrorText() << '\n';
    return kExitFailure;
  }
  keepInheritable(STD_INPUT_HANDLE);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  // The monitor's notes, on its standard output, reach Wireshark only through standard error.
  startup.hStdOutput = errorsOut;
  startup.hStdError = errorsOut;
  PROCESS_INFORMATION child{};
  std::string commandLine = windowsCommandLine(program, arguments);
  if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &child)) {
    std::cerr << "lanewire-extcap: cannot run " << program << ": " << systemErrorText() << '\n';
    return kExitFailure;
  }
  CloseHandle(child.hThread);
  // The monitor's copy alone holds the pipe open: its end is the relay's end.
  CloseHandle(errorsOut);
  bool interrupted = false;
  {
    std::lock_guard<std::mutex> lock(capture.mutex);
    capture.monitor = child.hProcess;
    interrupted = capture.interrupts > 0;
  }
  if (interrupted) askStop();

  if (controlIn != INVALID_HANDLE_VALUE) std::thread(watchControl, controlIn).detach();
  if (HANDLE parent = openParent()) std::thread(watchParent, parent).detach();
  relayUntilTheMonitorEnds(errorsIn);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = kExitFailure;
  GetExitCodeProcess(child.hProcess, &status);
  std::lock_guard<std::mutex> lock(capture.mutex);
  capture.relay.finish();
  if (controlOut != INVALID_HANDLE_VALUE) CloseHandle(controlOut);
  return capture.stopAsked ? kExitSuccess : static_cast<int>(status);
}

}  // namespace lanewire::tools
