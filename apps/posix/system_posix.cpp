// The tools' seam over POSIX: dlopen for the library, termios for a line,
// signals for the stop. A port handle is its descriptor.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "exit_status.h"
#include "library_location.h"
#include "pump_lock_file_posix.h"
#include "system.h"
#include "system_reason.h"

namespace lanewire::tools {
namespace {

std::atomic<bool> interruptSeen{false};

// Standard input's terminal as it was before TypedInputTerminal took it.
termios typedTerminalFound;
std::atomic<bool> typedTerminalTaken{false};

// Only system calls: safe in a signal handler.
void putBackTypedTerminal() {
  if (typedTerminalTaken.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &typedTerminalFound);
}

int asFd(PortHandle port) { return port <= static_cast<PortHandle>(INT_MAX) ? static_cast<int>(port) : -1; }

// Ending the process closes its lines without the TIOCNXCL a close makes,
// and a tty that another process keeps (a pty's other end) would stay
// exclusive, refusing the next unprivileged opener. So an exit that skips
// the closes (a pump still inside the library) releases every terminal
// first; standard input, output and error are left alone. Only system calls:
// safe in a signal handler.
void releaseTerminalsBeforeExit() {
  long limit = sysconf(_SC_OPEN_MAX);
  int end = limit > 0 ? static_cast<int>(limit < 65536 ? limit : 65536) : 1024;
  for (int fd = 3; fd < end; ++fd) ioctl(fd, TIOCNXCL);
}

void onInterrupt(int) {
  // The second signal ends the program even while the library holds the thread in a pump.
  if (interruptSeen.exchange(true)) {
    releaseTerminalsBeforeExit();
    putBackTypedTerminal();
    _exit(kExitInterrupted);
  }
}

// A binary line, as a Windows port always is: no line editing, echo, signals,
// translation or software flow control (which would take bytes 0x11 and 0x13
// out of the stream, or put them in); reads return what has arrived.
bool makeRaw(int fd) {
  termios line;
  if (tcgetattr(fd, &line) != 0) return false;
  cfmakeraw(&line);
  line.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY);
  line.c_cflag |= CREAD | CLOCAL;
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &line) == 0;
}

constexpr char kPumpMutexName[] = "VEK_DEVICE_LANEWIRE";

// Exclusive use is the tty's and outlives the descriptor: cleared before
// every close, so the next unprivileged opener is not refused with EBUSY.
void releaseLine(int fd) {
  ioctl(fd, TIOCNXCL);
  close(fd);
}

bool setModemLine(int fd, int line, bool on) {
  return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0;
}

}  // namespace

std::string systemErrorText() { return errnoReason(errno); }

std::string defaultLibraryPath() {
  char path[PATH_MAX] = {};
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string directory(path, length > 0 ? static_cast<std::size_t>(length) : 0);
  std::size_t slash = directory.find_last_of('/');
  directory = slash == std::string::npos ? std::string() : directory.substr(0, slash + 1);
  // The soname: what a host tool finds where the library's runtime is installed.
  return locateLibrary(directory, LANEWIRE_SONAME);
}

namespace {

// Loaded for good: nothing unloads the library under a pump call still inside it.
void* loadLibrary(const std::string& path, std::string& error) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library != nullptr) return library;
  const char* reason = dlerror();
  error = reason != nullptr ? reason : "unknown error";
  // dlerror names the file first; the caller names it already.
  if (error.rfind(path + ": ", 0) == 0) error.erase(0, path.size() + 2);
  return nullptr;
}

}  // namespace

bool loadLinkExports(const std::string& path, LinkExports& exports, std::string& error) {
  void* library = loadLibrary(path, error);
  if (library == nullptr) return false;
  std::string missing;
  if (resolveLinkExports([library](const char* name) { return dlsym(library, name); }, exports, missing)) return true;
  error = "it has no export " + missing;
  return false;
}

// The file the loader mapped, its links resolved: liblanewire.so.1 -> liblanewire.so.1.0.0.
bool loadLibraryVersion(const std::string& path, std::string& version, std::string& error) {
  void* library = loadLibrary(path, error);
  if (library == nullptr) return false;
  version = "unknown";
  link_map* map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return true;
  char* resolved = realpath(map->l_name, nullptr);
  std::string file = resolved != nullptr ? resolved : map->l_name;
  std::free(resolved);
  std::size_t so = file.rfind(".so.");
  if (so != std::string::npos) version = file.substr(so + 4);
  return true;
}

PortHandle SystemPorts::open(const std::string& name) {
  // O_NONBLOCK only while opening, so the open does not wait for carrier.
  int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return kNoPort;
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    int reason = errno;
    ::close(fd);
    errno = reason;
    return kNoPort;
  }
  return static_cast<PortHandle>(fd);
}

bool SystemPorts::takeLine(PortHandle port) { return ioctl(asFd(port), TIOCEXCL) == 0 && makeRaw(asFd(port)); }

bool SystemPorts::isSerialLine(PortHandle port) {
  termios line;
  return tcgetattr(asFd(port), &line) == 0;
}

bool SystemPorts::configure(PortHandle port, const LineSettings& settings, std::string& refused) {
  if (!settings.anyGiven()) return true;
  int fd = asFd(port);
  termios line;
  refused = "the line's settings";
  if (tcgetattr(fd, &line) != 0) return false;
  if (settings.baud) {
    refused = std::to_string(*settings.baud) + " baud";
    // glibc takes the rate as a number when it is one of the B constants' rates; others are refused with EINVAL.
    if (cfsetspeed(&line, static_cast<speed_t>(*settings.baud)) != 0) return false;
  }
  if (settings.framingGiven()) {
    refused = settings.describe();
    if (settings.stopBits == StopBits::OneAndHalf) {
      refused = "1.5 stop bits (a Linux line has 1 or 2)";
      errno = EINVAL;
      return false;
    }
    static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    line.c_cflag |= kSizes[settings.dataBits.value_or(8) - 5];
    switch (settings.parity.value_or(Parity::None)) {
      case Parity::None: break;
      case Parity::Odd: line.c_cflag |= PARENB | PARODD; break;
      case Parity::Even: line.c_cflag |= PARENB; break;
      case Parity::Mark: line.c_cflag |= PARENB | CMSPAR | PARODD; break;
      case Parity::Space: line.c_cflag |= PARENB | CMSPAR; break;
    }
    if (settings.stopBits == StopBits::Two) line.c_cflag |= CSTOPB;
    if (settings.flow == Flow::RtsCts) line.c_cflag |= CRTSCTS;
    if (settings.flow == Flow::XonXoff) line.c_iflag |= IXON | IXOFF;
  }
  if ((settings.baud || settings.framingGiven()) && tcsetattr(fd, TCSANOW, &line) != 0) return false;
  if (settings.dtr && !setModemLine(fd, TIOCM_DTR, *settings.dtr)) {
    refused = std::string("DTR ") + (*settings.dtr ? "on" : "off");
    return false;
  }
  if (settings.rts && !setModemLine(fd, TIOCM_RTS, *settings.rts)) {
    refused = std::string("RTS ") + (*settings.rts ? "on" : "off");
    return false;
  }
  if (settings.inputQueue) {
    refused = "an input queue size (Linux sizes a line's queue itself)";
    errno = EOPNOTSUPP;
    return false;
  }
  return true;
}

namespace {

// The rate a termios speed constant stands for; 0 for one not in the table.
std::uint32_t baudOf(speed_t speed) {
  static const std::pair<speed_t, std::uint32_t> kRates[] = {
      {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},         {B150, 150},
      {B200, 200},         {B300, 300},         {B600, 600},         {B1200, 1200},       {B1800, 1800},
      {B2400, 2400},       {B4800, 4800},       {B9600, 9600},       {B19200, 19200},     {B38400, 38400},
      {B57600, 57600},     {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
      {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000}, {B1500000, 1500000},
      {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000}};
  for (const auto& [constant, rate] : kRates) {
    if (constant == speed) return rate;
  }
  return 0;
}

// What saveLine keeps: the termios, and the modem lines when the line has them.
struct PosixSavedLine final : SavedLine {
  termios line{};
  int modemLines = 0;
  bool hasModemLines = false;
  // lineAsFound's own descriptor, kept while the state is: closing the
  // line's last descriptor before the library has opened it would hang up a
  // line with HUPCL (dropping DTR, which resets many devices).
  int readThrough = -1;
  PosixSavedLine() = default;
  PosixSavedLine(const PosixSavedLine&) = delete;
  PosixSavedLine& operator=(const PosixSavedLine&) = delete;
  ~PosixSavedLine() override {
    if (readThrough >= 0) ::close(readThrough);
  }
};

}  // namespace

bool SystemPorts::readLine(PortHandle port, LineSettings& now) {
  int fd = asFd(port);
  termios line;
  if (tcgetattr(fd, &line) != 0) return false;
  if (std::uint32_t baud = baudOf(cfgetospeed(&line))) now.baud = baud;
  static const std::pair<tcflag_t, std::uint8_t> kSizes[] = {{CS5, 5}, {CS6, 6}, {CS7, 7}, {CS8, 8}};
  for (const auto& [size, bits] : kSizes) {
    if ((line.c_cflag & CSIZE) == size) now.dataBits = bits;
  }
  bool odd = (line.c_cflag & PARODD) != 0;
  if (!(line.c_cflag & PARENB)) now.parity = Parity::None;
  else if (line.c_cflag & CMSPAR) now.parity = odd ? Parity::Mark : Parity::Space;
  else now.parity = odd ? Parity::Odd : Parity::Even;
  now.stopBits = line.c_cflag & CSTOPB ? StopBits::Two : StopBits::One;
  if (line.c_cflag & CRTSCTS) now.flow = Flow::RtsCts;
  else if (line.c_iflag & (IXON | IXOFF)) now.flow = Flow::XonXoff;
  else now.flow = Flow::None;
  // A pty has no modem lines: then DTR and RTS go unjudged.
  int modem = 0;
  if (ioctl(fd, TIOCMGET, &modem) == 0) {
    now.dtr = (modem & TIOCM_DTR) != 0;
    now.rts = (modem & TIOCM_RTS) != 0;
  }
  return true;
}

std::unique_ptr<SavedLine> SystemPorts::saveLine(PortHandle port) {
  auto saved = std::make_unique<PosixSavedLine>();
  int fd = asFd(port);
  if (tcgetattr(fd, &saved->line) != 0) return nullptr;
  saved->hasModemLines = ioctl(fd, TIOCMGET, &saved->modemLines) == 0;
  return saved;
}

std::unique_ptr<SavedLine> SystemPorts::lineAsFound(const std::string& name) {
  // Not taken (no TIOCEXCL) and not waiting for carrier; a terminal only.
  int fd = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::unique_ptr<SavedLine> saved = saveLine(static_cast<PortHandle>(fd));
  if (saved == nullptr) {
    ::close(fd);
    return nullptr;
  }
  static_cast<PosixSavedLine&>(*saved).readThrough = fd;
  return saved;
}

bool SystemPorts::restoreLine(PortHandle port, const SavedLine& saved) {
  const auto& snapshot = static_cast<const PosixSavedLine&>(saved);
  int fd = asFd(port);
  // At once: a drain would wait for ever on a line nobody reads.
  if (tcsetattr(fd, TCSANOW, &snapshot.line) != 0) return false;
  int lines = snapshot.modemLines & (TIOCM_DTR | TIOCM_RTS);
  int cleared = ~snapshot.modemLines & (TIOCM_DTR | TIOCM_RTS);
  return !snapshot.hasModemLines ||
         ((lines == 0 || ioctl(fd, TIOCMBIS, &lines) == 0) && (cleared == 0 || ioctl(fd, TIOCMBIC, &cleared) == 0));
}

// A tty's output buffer is not reported; writes there do not hold up reads anyway.
std::size_t SystemPorts::outputQueueBytes(PortHandle) { return 0; }

bool SystemPorts::discardInput(PortHandle port) { return tcflush(asFd(port), TCIFLUSH) == 0; }

LineState SystemPorts::state(PortHandle port) {
  pollfd line{asFd(port), POLLIN, 0};
  int ready = poll(&line, 1, 0);
  if (ready < 0) return errno == EINTR ? LineState::Up : LineState::Failed;
  if (ready == 0) return LineState::Up;
  if (line.revents & POLLHUP) return LineState::HungUp;
  if (line.revents & (POLLERR | POLLNVAL)) {
    errno = line.revents & POLLNVAL ? EBADF : EIO;
    return LineState::Failed;
  }
  return LineState::Up;
}

// A pty takes TIOCSBRK and does nothing with it; it has no modem lines
// either (TIOCMGET fails with ENOTTY), which tells it from a UART.
bool SystemPorts::setBreak(PortHandle port, bool on) {
  int fd = asFd(port);
  int lines = 0;
  if (ioctl(fd, TIOCMGET, &lines) != 0) return false;
  return ioctl(fd, on ? TIOCSBRK : TIOCCBRK) == 0;
}

bool SystemPorts::modemLines(PortHandle port, ModemLines& now) {
  int lines = 0;
  if (ioctl(asFd(port), TIOCMGET, &lines) != 0) return false;
  now = {(lines & TIOCM_CTS) != 0, (lines & TIOCM_DSR) != 0, (lines & TIOCM_RI) != 0, (lines & TIOCM_CD) != 0};
  return true;
}

PumpMutex SystemPorts::pumpMutex() {
  // Opened once, when the library has made a usable file, and read with pread
  // each time (no mapping, so nothing faults should the file be cut short).
  // Asked from the pumping and the watching thread both.
  static std::atomic<int> opened{-1};
  int fd = opened.load();
  if (fd < 0) {
    fd = pump_lock::openLockFile(pump_lock::lockFilePath(kPumpMutexName), O_RDONLY);
    if (fd < 0) return PumpMutex::Unknown;
    int none = -1;
    if (!opened.compare_exchange_strong(none, fd)) {
      ::close(fd);
      fd = none;
    }
  }
  std::optional<std::uint32_t> owner = pump_lock::lockHolder(fd);
  if (!owner) return PumpMutex::Unknown;
  if (*owner == 0) return PumpMutex::Free;
  struct stat task{};
  std::string ours = "/proc/self/task/" + std::to_string(*owner);
  return stat(ours.c_str(), &task) == 0 ? PumpMutex::HeldHere : PumpMutex::HeldElsewhere;
}

long SystemPorts::queuedInput(PortHandle port) {
  int queued = 0;
  if (ioctl(asFd(port), FIONREAD, &queued) != 0) return -1;
  return queued;
}

std::size_t SystemPorts::read(PortHandle port, std::uint8_t* destination, std::size_t count) {
  std::size_t delivered = 0;
  while (delivered < count) {
    ssize_t got = ::read(asFd(port), destination + delivered, count - delivered);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    delivered += static_cast<std::size_t>(got);
    // Go on only for bytes already queued: the line's reads block for the first byte.
    if (delivered < count && queuedInput(port) <= 0) break;
  }
  return delivered;
}

std::size_t SystemPorts::write(PortHandle port, const std::uint8_t* source, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t put = ::write(asFd(port), source + done, count - done);
    // Signals do not restart calls: a write blocked on a full line ends with the first one.
    if (put < 0 && errno == EINTR && !interruptSeen.load()) continue;
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
    // A signal during a write to a terminal often cuts it short instead of failing it.
    if (interruptSeen.load()) break;
  }
  return done;
}

void SystemPorts::close(PortHandle port) { releaseLine(asFd(port)); }

std::string SystemPorts::lastErrorText() { return systemErrorText(); }

std::uint64_t SystemClock::nowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// A signal cuts the sleep short; every caller checks the stop and the time after it.
void SystemClock::sleepMs(std::uint32_t milliseconds) {
  timespec pause{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
}

// No SA_RESTART: a write that blocks is cut short so the program can stop.
// The library's own reads, writes and waits go on after EINTR.
void InterruptRequest::arm() {
  struct sigaction action{};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool InterruptRequest::requested() { return interruptSeen.load(); }

bool readStandardInput(std::vector<std::uint8_t>& bytes) {
  std::uint8_t chunk[4096];
  while (std::size_t got = std::fread(chunk, 1, sizeof chunk, stdin)) bytes.insert(bytes.end(), chunk, chunk + got);
  return std::ferror(stdin) == 0;
}

// read(2), not stdio: a thread waiting in stdio holds stdin's lock, which exit() may want.
std::size_t readSomeStandardInput(std::uint8_t* destination, std::size_t count) {
  for (;;) {
    ssize_t got = ::read(STDIN_FILENO, destination, count);
    if (got < 0 && errno == EINTR) continue;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
}

TypedInputTerminal::TypedInputTerminal() {
  // The typed line is drawn on standard error: both must be the terminal.
  if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO) || tcgetattr(STDIN_FILENO, &typedTerminalFound) != 0) return;
  termios typing = typedTerminalFound;
  typing.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  typing.c_cc[VMIN] = 1;
  typing.c_cc[VTIME] = 0;
  typedTerminalTaken = true;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &typing) != 0) {
    typedTerminalTaken = false;
    return;
  }
  taken_ = true;
}

TypedInputTerminal::~TypedInputTerminal() { putBackTypedTerminal(); }

// Back to the line's start and the rest of it erased.
void clearTypedLine(std::ostream& screen) { screen << "\r\x1b[K"; }

void binaryStandardOutput() {}

void endProcess(int status) {
  std::fflush(nullptr);
  releaseTerminalsBeforeExit();
  putBackTypedTerminal();
  _exit(status);
}

}  // namespace lanewire::tools
