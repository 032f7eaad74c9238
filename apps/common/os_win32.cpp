// The tools' operating system seam over kernel32.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "library_location.h"
#include "os.h"

namespace lanewire::os {
namespace {

std::atomic<bool> interruptSeen{false};
constexpr UINT kInterruptedExitStatus = 130;

// Handle is an integer as wide as a pointer, so the cast changes no bits and loses none.
HANDLE asHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // The second press ends the program even while the library holds the thread in a pump.
  if (interruptSeen.exchange(true)) ExitProcess(kInterruptedExitStatus);
  return TRUE;
}

}  // namespace

std::string lastErrorText() {
  DWORD code = GetLastError();
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ')) --length;
  std::string reason(text, length);
  if (reason.empty()) reason = "unknown error";
  return reason + " (error " + std::to_string(code) + ")";
}

// Looks from the program's own directory rather than the current one, which depends on where the
// user started the tool.
std::string defaultLibraryPath() {
  char path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string directory(path, length);
  std::size_t slash = directory.find_last_of("\\/");
  // Keeps the trailing separator: C:\tools\monitor.exe gives C:\tools\. If the module's name could
  // not be had, the length is 0 and the directory is empty.
  directory = slash == std::string::npos ? std::string() : directory.substr(0, slash + 1);
  return tools::locateLibrary(directory, sizeof(void*) == 8 ? "lanewire64.dll" : "lanewire32.dll");
}

Handle loadLibrary(const std::string& path) {
  return reinterpret_cast<Handle>(LoadLibraryA(path.c_str()));
}

// Null when the library has no such export. The pointer carries no type: the caller must cast it
// to the export's exact signature and calling convention before calling.
void* findExport(Handle library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

Handle openPort(const std::string& name) {
  HANDLE port = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  return port == INVALID_HANDLE_VALUE ? 0 : reinterpret_cast<Handle>(port);
}

bool setLine(Handle port, std::uint32_t baud) {
  DCB line{};
  line.DCBlength = sizeof line;
  if (!GetCommState(asHandle(port), &line)) return false;
  line.BaudRate = baud;
  line.ByteSize = 8;
  line.Parity = NOPARITY;
  line.StopBits = ONESTOPBIT;
  return SetCommState(asHandle(port), &line) != 0;
}

long queuedInput(Handle port) {
  DWORD errors = 0;
  COMSTAT status{};
  // -1 keeps a failed query apart from an empty queue, which gives 0.
  if (!ClearCommError(asHandle(port), &errors, &status)) return -1;
  return static_cast<long>(status.cbInQue);
}

std::size_t readPort(Handle port, std::uint8_t* destination, std::size_t count) {
  DWORD got = 0;
  // 0 stands for a failed read as well as for nothing received; lineState can tell whether the
  // line is still up.
  if (!ReadFile(asHandle(port), destination, static_cast<DWORD>(count), &got, nullptr)) return 0;
  return got;
}

bool writePort(Handle port, const std::uint8_t* source, std::size_t count) {
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(asHandle(port), source, static_cast<DWORD>(count), &written, nullptr) || written == 0) return false;
    source += written;
    count -= written;
  }
  return true;
}

void closePort(Handle port) { CloseHandle(asHandle(port)); }

// Counts from system start and does not follow changes to the wall clock, so differences hold.
std::uint64_t nowMs() { return GetTickCount64(); }

void sleepMs(std::uint32_t milliseconds) { Sleep(milliseconds); }

// Until this is called, Ctrl-C ends the program in the default way; afterwards the first press
// only sets the flag.
void watchInterrupts() { SetConsoleCtrlHandler(onConsoleControl, TRUE); }

bool interrupted() { return interruptSeen.load(); }

bool readStandardInput(std::vector<std::uint8_t>& bytes) {
  // Keeps CR LF pairs and 0x1A bytes as they came. The bytes are appended to what the vector
  // already holds.
  _setmode(_fileno(stdin), _O_BINARY);
  std::uint8_t chunk[4096];
  while (std::size_t got = std::fread(chunk, 1, sizeof chunk, stdin)) bytes.insert(bytes.end(), chunk, chunk + got);
  // fread gives 0 both at the end and on an error; only ferror tells them apart.
  return std::ferror(stdin) == 0;
}

}  // namespace lanewire::os
