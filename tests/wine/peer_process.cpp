/*
 * Starts and watches what the tests need outside their own process: a peer program, the pump's
 * named mutex, and a host script that pulls or plugs a virtual cable. Both kinds of child process
 * get the null device as their standard streams. A peer that fails to start leaves an object whose
 * started() is false instead of throwing, and the destructor ends a running peer before it closes
 * the handles. The script reports nothing back, so the cable functions watch for a marker file to
 * appear or vanish.
 */
#include "peer_process.h"

#include <cstdlib>
#include <vector>

namespace lanewire::wine {
namespace {

std::string besideThisProgram(const char* file) {
  char path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path, length);
  // The separator stays in the directory part. Without one, npos + 1 wraps to 0 and the bare file
  // name is returned.
  return dir.substr(0, dir.find_last_of("\\/") + 1) + file;
}

// An unset variable and an empty one both read as "", which lets available() test either case with
// empty().
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The null device as standard input, output and error of a child: what the
// suite starts must never hold ctest's pipes, or ctest waits for it after the
// suite has ended.
class NullStdio {
 public:
  NullStdio() {
    // A child receives this handle only if it is inheritable and CreateProcessA is also told to
    // inherit handles; both callers pass TRUE for that.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    null_ = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                        OPEN_EXISTING, 0, nullptr);
  }
  ~NullStdio() {
    if (null_ != INVALID_HANDLE_VALUE) CloseHandle(null_);
  }
  NullStdio(const NullStdio&) = delete;
  NullStdio& operator=(const NullStdio&) = delete;

  STARTUPINFOA startup() const {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = null_;
    return startup;
  }

 private:
  HANDLE null_;
};

// Runs a program of the Linux host (Wine starts it as a native process; it
// cannot be waited on, so the caller watches for its effect).
bool runHostProgram(std::string commandLine) {
  NullStdio stdio;
  STARTUPINFOA startup = stdio.startup();
  PROCESS_INFORMATION process{};
  // Success means only that the program was started, not that it did its work.
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  return true;
}

bool fileExists(const std::string& windowsPath) {
  return GetFileAttributesA(windowsPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Returns at once if the file is already in the wanted state. The unsigned subtraction survives a
// wrap of the tick count: from 0xFFFFFFF0 to 0x10 is 32 ms.
bool awaitFile(const std::string& windowsPath, bool present, DWORD ms) {
  DWORD start = GetTickCount();
  while (fileExists(windowsPath) != present) {
    if (GetTickCount() - start > ms) return false;
    Sleep(10);
  }
  return true;
}

// The bench's marker for a pulled cable, as a Windows path onto the Linux file.
std::string unpluggedMarker(const std::string& hostPort) {
  return "Z:" + environment("LANEWIRE_TESTBENCH") + "/unplugged-" + hostPort;
}

std::string benchCommand(const std::string& arguments) {
  return "Z:\\bin\\bash " + environment("LANEWIRE_TESTBENCH_TOOL") + " " + arguments;
}

}  // namespace

PeerProcess::PeerProcess(const std::string& role, const std::string& hostPort, const std::string& devicePort) {
  // The process id and role keep peers of other suites, or of the other role, from signalling this
  // event.
  std::string event = "lanewire-peer-ready-" + std::to_string(GetCurrentProcessId()) + "-" + role;
  // The event must exist before the peer runs, because the peer only opens it and exits with 103
  // if it is missing. It is manual-reset, so it stays signalled however often readyWithin asks.
  ready_ = CreateEventA(nullptr, TRUE, FALSE, event.c_str());
  // The peer lives in a job that ends with this process, so it cannot outlive
  // the suite even when the suite is ended by its deadline.
  job_ = CreateJobObjectA(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // The limit acts when the job's last handle closes, which the system does for a process however
  // it ends. The job handle is not inheritable, so the peer cannot keep its own job open.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job_ != nullptr) SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  std::string commandLine = "\"" + besideThisProgram("lanewire_wine_peer.exe") + "\" " + role + " " + hostPort +
                            " " + devicePort + " " + event;
  NullStdio stdio;
  STARTUPINFOA startup = stdio.startup();
  // The peer starts suspended so that it is in the job before it runs any code.
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                      &startup, &process_)) {
    // A null hProcess is what makes started() return false.
    process_ = PROCESS_INFORMATION{};
    return;
  }
  if (job_ != nullptr) AssignProcessToJobObject(job_, process_.hProcess);
  ResumeThread(process_.hThread);
}

PeerProcess::~PeerProcess() {
  if (started()) {
    if (running()) kill();
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
  if (ready_ != nullptr) CloseHandle(ready_);
  if (job_ != nullptr) CloseHandle(job_);
}

bool PeerProcess::readyWithin(DWORD ms) { return WaitForSingleObject(ready_, ms) == WAIT_OBJECT_0; }

bool PeerProcess::running() { return started() && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }

// Gives -1 both for a peer that never started and for one still running after the wait. Otherwise
// the code is the received size, 4 for a successful "pump", 100 to 103 for a failed set-up, or 99
// after kill().
long PeerProcess::exitCodeWithin(DWORD ms) {
  if (!started() || WaitForSingleObject(process_.hProcess, ms) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(process_.hProcess, &code);
  return static_cast<long>(code);
}

// Termination is asynchronous, so this waits up to five seconds for the process to be gone, and
// with it its hold on the mutex and the ports.
void PeerProcess::kill() {
  TerminateProcess(process_.hProcess, 99);
  WaitForSingleObject(process_.hProcess, 5000);
}

// CreateMutexA opens the mutex if the name already exists and creates it otherwise. FALSE means
// that this thread does not start out as its owner.
PumpMutex::PumpMutex() : mutex_(CreateMutexA(nullptr, FALSE, "VEK_DEVICE_LANEWIRE")) {}

PumpMutex::~PumpMutex() {
  if (mutex_ != nullptr) CloseHandle(mutex_);
}

// A zero timeout makes this a probe that never blocks. An abandoned mutex has also been acquired
// by the wait, so it too must be released. Ownership is per thread and recursive: a caller that
// already holds the mutex gets false.
bool PumpMutex::heldElsewhere() {
  DWORD result = WaitForSingleObject(mutex_, 0);
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
    ReleaseMutex(mutex_);
    return false;
  }
  return result == WAIT_TIMEOUT;
}

bool PumpMutex::heldElsewhereWithin(DWORD ms) {
  DWORD start = GetTickCount();
  while (!heldElsewhere()) {
    if (GetTickCount() - start > ms) return false;
    Sleep(5);
  }
  return true;
}

bool VirtualCable::available() {
  return !environment("LANEWIRE_TESTBENCH").empty() && !environment("LANEWIRE_TESTBENCH_TOOL").empty();
}

bool VirtualCable::unplug(const std::string& hostPort) {
  std::string marker = unpluggedMarker(hostPort);
  // A marker left from earlier would satisfy awaitFile before the script had done anything.
  DeleteFileA(marker.c_str());
  return runHostProgram(benchCommand("unplug " + environment("LANEWIRE_TESTBENCH") + " " + hostPort)) &&
         awaitFile(marker, true, 10000);
}

bool VirtualCable::plug(const std::string& hostPort, const std::string& devicePort) {
  return runHostProgram(
             benchCommand("plug " + environment("LANEWIRE_TESTBENCH") + " " + hostPort + ":" + devicePort)) &&
         awaitFile(unpluggedMarker(hostPort), false, 10000);
}

}  // namespace lanewire::wine
