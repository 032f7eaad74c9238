// The tools' seam over kernel32: LoadLibrary for the library, the comm
// functions for a line, the console's control handler for the stop (or,
// under lanewire-extcap, the extcap's stop handles). A port handle is its
// HANDLE.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "exit_status.h"
#include "library_location.h"
#include "stop_handles.h"
#include "system.h"

namespace lanewire::tools {
namespace {

std::atomic<bool> interruptSeen{false};

HANDLE asHandle(PortHandle handle) { return reinterpret_cast<HANDLE>(handle); }

constexpr int kThisBitness = sizeof(void*) * 8;

// A PE file's bitness from its header's machine field: 32, 64, or 0 when it is none.
int peBitness(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char dos[64] = {};
  if (!file.read(reinterpret_cast<char*>(dos), sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return 0;
  std::uint32_t peOffset = dos[0x3c] | dos[0x3d] << 8 | dos[0x3e] << 16 | static_cast<std::uint32_t>(dos[0x3f]) << 24;
  unsigned char pe[6] = {};
  if (!file.seekg(peOffset) || !file.read(reinterpret_cast<char*>(pe), sizeof pe)) return 0;
  if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return 0;
  unsigned machine = pe[4] | pe[5] << 8;
  if (machine == 0x14c) return 32;               // IMAGE_FILE_MACHINE_I386
  if (machine == 0x8664 || machine == 0xaa64) return 64;  // AMD64, ARM64
  return 0;
}

// The query the system offers for a mutex's state without a wait on it.
struct MutantBasicInformation {
  LONG currentCount;  // 1 when free, 0 or less while held
  BOOLEAN ownedByCaller;
  BOOLEAN abandonedState;
};
using QueryMutant = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
constexpr char kPumpMutexName[] = "VEK_DEVICE_LANEWIRE";
constexpr DWORD kMutantQueryState = 0x0001;

// Standard input's console mode as it was before TypedInputTerminal took
// it. The console is shared with the shell that started the program, so
// every exit puts it back.
DWORD typedInputFound = 0;
std::atomic<bool> typedConsoleTaken{false};

void putBackTypedConsole() {
  if (typedConsoleTaken.exchange(false)) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), typedInputFound);
}

// The first request asks a stop; the second ends the program even while the
// library holds the thread in a pump.
void takeInterrupt() {
  if (!interruptSeen.exchange(true)) return;
  putBackTypedConsole();
  ExitProcess(kExitInterrupted);
}

BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  takeInterrupt();
  return TRUE;
}

// Run by lanewire-extcap, the program takes its stops from the extcap alone:
// a Ctrl-C on their console reaches both, and the extcap passes on one stop
// for it and for Wireshark's, which may come beside it.
BOOL WINAPI ignoreConsoleInterrupt(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

HANDLE asWindowsHandle(std::uint64_t value) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value)); }

// The handles lanewire-extcap gave this process (stop_handles.h), or nullopt.
// The variable is dropped either way: it names handles of this process only.
std::optional<StopHandles> stopHandlesGiven() {
  char text[64] = {};
  DWORD length = GetEnvironmentVariableA(kStopHandlesVariable, text, sizeof text);
  SetEnvironmentVariableA(kStopHandlesVariable, nullptr);
  if (length == 0 || length >= sizeof text) return std::nullopt;
  std::optional<StopHandles> handles = parseStopHandles(std::string_view(text, length));
  DWORD flags = 0;
  if (!handles || !GetHandleInformation(asWindowsHandle(handles->request), &flags) ||
      !GetHandleInformation(asWindowsHandle(handles->asker), &flags)) {
    return std::nullopt;
  }
  return handles;
}

// Each setting of the request event is one interrupt; the extcap's end is a
// stop (nobody is left to ask a second).
void watchStopHandles(StopHandles handles) {
  HANDLE watched[] = {asWindowsHandle(handles.request), asWindowsHandle(handles.asker)};
  for (;;) {
    DWORD which = WaitForMultipleObjects(2, watched, FALSE, INFINITE);
    if (which == WAIT_OBJECT_0) {
      takeInterrupt();
      continue;
    }
    if (which == WAIT_OBJECT_0 + 1) interruptSeen = true;
    return;
  }
}

}  // namespace

std::string systemErrorText() {
  DWORD code = GetLastError();
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ')) --length;
  std::string reason(text, length);
  if (reason.empty()) reason = "unknown error";
  return reason + " (error " + std::to_string(code) + ")";
}

std::string defaultLibraryPath() {
  char path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string directory(path, length);
  std::size_t slash = directory.find_last_of("\\/");
  directory = slash == std::string::npos ? std::string() : directory.substr(0, slash + 1);
  return locateLibrary(directory, sizeof(void*) == 8 ? "lanewire64.dll" : "lanewire32.dll");
}

namespace {

// Loaded for good: nothing unloads the library under a pump call still inside
// it. LoadLibrary's error 193 says only "bad EXE format": a DLL of the other
// bitness is named as such.
HMODULE loadLibrary(const std::string& path, std::string& error) {
  HMODULE library = LoadLibraryA(path.c_str());
  if (library != nullptr) return library;
  DWORD code = GetLastError();
  int bits = code == ERROR_BAD_EXE_FORMAT ? peBitness(path) : 0;
  if (bits != 0 && bits != kThisBitness) {
    std::size_t slash = path.find_last_of("\\/");
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    error = file + " is a " + std::to_string(bits) + "-bit DLL; this is the " + std::to_string(kThisBitness) +
            "-bit monitor: use the " + std::to_string(bits) + "-bit build's monitor (build/win" +
            std::to_string(bits) + ") or lanewire" + std::to_string(kThisBitness) + ".dll";
    return nullptr;
  }
  SetLastError(code);
  error = systemErrorText();
  return nullptr;
}

std::string versionOf(HMODULE library) {
  char path[MAX_PATH] = {};
  if (GetModuleFileNameA(library, path, sizeof path) == 0) return "unknown";
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  if (size == 0) return "unknown";
  std::vector<char> resource(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoA(path, 0, size, resource.data()) ||
      !VerQueryValueA(resource.data(), "\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
      length < sizeof *fixed) {
    return "unknown";
  }
  return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(fixed->dwFileVersionLS));
}

}  // namespace

bool loadLinkExports(const std::string& path, LinkExports& exports, std::string& error) {
  HMODULE library = loadLibrary(path, error);
  if (library == nullptr) return false;
  auto lookup = [library](const char* name) { return reinterpret_cast<void*>(GetProcAddress(library, name)); };
  std::string missing;
  if (resolveLinkExports(lookup, exports, missing)) return true;
  error = "it has no export " + missing;
  return false;
}

bool loadLibraryVersion(const std::string& path, std::string& version, std::string& error) {
  HMODULE library = loadLibrary(path, error);
  if (library == nullptr) return false;
  version = versionOf(library);
  return true;
}

PortHandle SystemPorts::open(const std::string& name) {
  HANDLE port = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (port == INVALID_HANDLE_VALUE) return kNoPort;
  return reinterpret_cast<PortHandle>(port);
}

bool SystemPorts::takeLine(PortHandle port) {
  // Writes give up after a while and are taken up again, so that one blocked
  // on a line nobody reads still sees Ctrl-C.
  // Reads return at once with what has arrived (the simulator reads what is queued).
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.WriteTotalTimeoutConstant = 200;
  return SetCommTimeouts(asHandle(port), &timeouts) != 0;
}

bool SystemPorts::isSerialLine(PortHandle port) {
  DCB line{};
  line.DCBlength = sizeof line;
  return GetCommState(asHandle(port), &line) != 0;
}

bool SystemPorts::configure(PortHandle port, const LineSettings& settings, std::string& refused) {
  if (!settings.anyGiven()) return true;
  HANDLE handle = asHandle(port);
  refused = "an input queue of " + std::to_string(settings.inputQueue.value_or(0)) + " bytes";
  if (settings.inputQueue && !SetupComm(handle, *settings.inputQueue, *settings.inputQueue)) return false;
  DCB line{};
  line.DCBlength = sizeof line;
  refused = "the line's settings";
  if (!GetCommState(handle, &line)) return false;
  if (settings.baud) line.BaudRate = *settings.baud;
  if (settings.framingGiven()) {
    static const BYTE kParity[] = {NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY};
    static const BYTE kStop[] = {ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS};
    Flow flow = settings.flow.value_or(Flow::None);
    line.ByteSize = settings.dataBits.value_or(8);
    line.Parity = kParity[static_cast<int>(settings.parity.value_or(Parity::None))];
    line.fParity = line.Parity != NOPARITY;
    line.StopBits = kStop[static_cast<int>(settings.stopBits.value_or(StopBits::One))];
    line.fOutxCtsFlow = flow == Flow::RtsCts;
    line.fRtsControl = flow == Flow::RtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    line.fOutX = line.fInX = flow == Flow::XonXoff;
    line.fOutxDsrFlow = FALSE;
    line.fDsrSensitivity = FALSE;
  }
  if (settings.dtr) line.fDtrControl = *settings.dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  if (settings.rts) line.fRtsControl = *settings.rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
  refused = settings.describe();
  // A driver may take a rate it cannot make and keep another: readLine tells.
  return SetCommState(handle, &line) != 0;
}

bool SystemPorts::readLine(PortHandle port, LineSettings& now) {
  DCB line{};
  line.DCBlength = sizeof line;
  if (!GetCommState(asHandle(port), &line)) return false;
  now.baud = line.BaudRate;
  if (line.ByteSize >= 5 && line.ByteSize <= 8) now.dataBits = line.ByteSize;
  static const Parity kParity[] = {Parity::None, Parity::Odd, Parity::Even, Parity::Mark, Parity::Space};
  if (line.Parity <= SPACEPARITY) now.parity = kParity[line.Parity];
  static const StopBits kStop[] = {StopBits::One, StopBits::OneAndHalf, StopBits::Two};
  if (line.StopBits <= TWOSTOPBITS) now.stopBits = kStop[line.StopBits];
  if (line.fOutxCtsFlow || line.fRtsControl == RTS_CONTROL_HANDSHAKE) now.flow = Flow::RtsCts;
  else if (line.fOutX || line.fInX) now.flow = Flow::XonXoff;
  else now.flow = Flow::None;
  now.dtr = line.fDtrControl != DTR_CONTROL_DISABLE;
  if (line.fRtsControl != RTS_CONTROL_HANDSHAKE) now.rts = line.fRtsControl != RTS_CONTROL_DISABLE;
  return true;
}

namespace {

// What saveLine keeps: the whole DCB.
struct Win32SavedLine final : SavedLine {
  DCB line{};
};

}  // namespace

std::unique_ptr<SavedLine> SystemPorts::saveLine(PortHandle port) {
  auto saved = std::make_unique<Win32SavedLine>();
  saved->line.DCBlength = sizeof saved->line;
  if (!GetCommState(asHandle(port), &saved->line)) return nullptr;
  return saved;
}

std::size_t SystemPorts::outputQueueBytes(PortHandle port) {
  COMMPROP properties{};
  if (!GetCommProperties(asHandle(port), &properties)) return 0;
  return properties.dwCurrentTxQueue;
}

// Closed again at once: a port opened with no sharing refuses the library's open while this handle is there.
std::unique_ptr<SavedLine> SystemPorts::lineAsFound(const std::string& name) {
  PortHandle port = open(name);
  if (port == kNoPort) return nullptr;
  std::unique_ptr<SavedLine> saved = saveLine(port);
  close(port);
  return saved;
}

bool SystemPorts::restoreLine(PortHandle port, const SavedLine& saved) {
  DCB line = static_cast<const Win32SavedLine&>(saved).line;
  return SetCommState(asHandle(port), &line) != 0;
}

bool SystemPorts::discardInput(PortHandle port) { return PurgeComm(asHandle(port), PURGE_RXCLEAR) != 0; }

LineState SystemPorts::state(PortHandle port) {
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(asHandle(port), &errors, &status)) {
    DWORD code = GetLastError();
    return code == ERROR_ACCESS_DENIED || code == ERROR_BAD_COMMAND || code == ERROR_DEVICE_REMOVED ||
                   code == ERROR_OPERATION_ABORTED
               ? LineState::HungUp
               : LineState::Failed;
  }
  return LineState::Up;
}

// Like a POSIX pty, a port whose modem status cannot be read is taken to
// have no break either: Wine takes a break on a pty and drops it.
bool SystemPorts::setBreak(PortHandle port, bool on) {
  DWORD lines = 0;
  if (!GetCommModemStatus(asHandle(port), &lines)) return false;
  return (on ? SetCommBreak(asHandle(port)) : ClearCommBreak(asHandle(port))) != 0;
}

bool SystemPorts::modemLines(PortHandle port, ModemLines& now) {
  DWORD lines = 0;
  if (!GetCommModemStatus(asHandle(port), &lines)) return false;
  now = {(lines & MS_CTS_ON) != 0, (lines & MS_DSR_ON) != 0, (lines & MS_RING_ON) != 0, (lines & MS_RLSD_ON) != 0};
  return true;
}

PumpMutex SystemPorts::pumpMutex() {
  static const auto query = reinterpret_cast<QueryMutant>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryMutant")));
  if (query == nullptr) return PumpMutex::Unknown;
  // Opened for the query alone: without SYNCHRONIZE no wait on it is even possible.
  HANDLE mutex = OpenMutexA(kMutantQueryState, FALSE, kPumpMutexName);
  if (mutex == nullptr) return GetLastError() == ERROR_FILE_NOT_FOUND ? PumpMutex::Free : PumpMutex::Unknown;
  MutantBasicInformation state{};
  LONG status = query(mutex, 0, &state, sizeof state, nullptr);
  CloseHandle(mutex);
  if (status < 0) return PumpMutex::Unknown;
  if (state.currentCount > 0) return PumpMutex::Free;
  return state.ownedByCaller ? PumpMutex::HeldHere : PumpMutex::Held;
}

long SystemPorts::queuedInput(PortHandle port) {
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(asHandle(port), &errors, &status)) return -1;
  return static_cast<long>(status.cbInQue);
}

std::size_t SystemPorts::read(PortHandle port, std::uint8_t* destination, std::size_t count) {
  DWORD got = 0;
  if (!ReadFile(asHandle(port), destination, static_cast<DWORD>(count), &got, nullptr)) return 0;
  return got;
}

std::size_t SystemPorts::write(PortHandle port, const std::uint8_t* source, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    DWORD written = 0;
    if (!WriteFile(asHandle(port), source + done, static_cast<DWORD>(count - done), &written, nullptr)) break;
    done += written;
    // Nothing taken within the write timeout: the line is full; wait on unless stopping.
    if (written == 0 && interruptSeen.load()) break;
  }
  return done;
}

void SystemPorts::close(PortHandle port) { CloseHandle(asHandle(port)); }

std::string SystemPorts::lastErrorText() { return systemErrorText(); }

std::uint64_t SystemClock::nowMs() { return GetTickCount64(); }

void SystemClock::sleepMs(std::uint32_t milliseconds) { Sleep(milliseconds); }

// Once per process: the monitor's main and its session both arm it.
void InterruptRequest::arm() {
  static std::once_flag armed;
  std::call_once(armed, [] {
    if (std::optional<StopHandles> handles = stopHandlesGiven()) {
      SetConsoleCtrlHandler(ignoreConsoleInterrupt, TRUE);
      std::thread(watchStopHandles, *handles).detach();
      return;
    }
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
  });
}

bool InterruptRequest::requested() { return interruptSeen.load(); }

bool readStandardInput(std::vector<std::uint8_t>& bytes) {
  _setmode(_fileno(stdin), _O_BINARY);
  std::uint8_t chunk[4096];
  while (std::size_t got = std::fread(chunk, 1, sizeof chunk, stdin)) bytes.insert(bytes.end(), chunk, chunk + got);
  return std::ferror(stdin) == 0;
}

// ReadFile, not the C runtime: a thread waiting in it holds stdin's lock, which exit may want.
std::size_t readSomeStandardInput(std::uint8_t* destination, std::size_t count) {
  DWORD got = 0;
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), destination, static_cast<DWORD>(count), &got, nullptr)) return 0;
  return got;
}

// Line input and echo off, Ctrl-C still a signal; with line input off a
// read returns what has been typed so far.
TypedInputTerminal::TypedInputTerminal() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE screen = GetStdHandle(STD_ERROR_HANDLE);
  DWORD screenMode = 0;
  if (!GetConsoleMode(input, &typedInputFound) || !GetConsoleMode(screen, &screenMode)) return;
  typedConsoleTaken = true;
  DWORD typing = (typedInputFound & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_PROCESSED_INPUT;
  if (!SetConsoleMode(input, typing)) {
    putBackTypedConsole();
    return;
  }
  taken_ = true;
}

TypedInputTerminal::~TypedInputTerminal() { putBackTypedConsole(); }

// Through the console's calls, which every console has (terminal sequences
// are drawn only by some): the cursor's row blanked, the cursor at its start.
void clearTypedLine(std::ostream& screen) {
  screen.flush();  // what the stream holds is on the screen before its row is blanked
  HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO shown{};
  if (!GetConsoleScreenBufferInfo(console, &shown)) return;
  COORD start{0, shown.dwCursorPosition.Y};
  DWORD blanked = 0;
  FillConsoleOutputCharacterA(console, ' ', static_cast<DWORD>(shown.dwSize.X), start, &blanked);
  SetConsoleCursorPosition(console, start);
}

void binaryStandardOutput() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

void endProcess(int status) {
  std::fflush(nullptr);
  putBackTypedConsole();
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace lanewire::tools
