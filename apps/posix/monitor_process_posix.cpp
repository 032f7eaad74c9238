// The monitor as a child process on POSIX: fork and exec, its standard error
// through a pipe, and one stop passed on to it for SIGTERM (Wireshark's
// stop), Ctrl-C or Wireshark closing the FIFO.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>

#include "error_relay.h"
#include "exit_status.h"
#include "monitor_process.h"

namespace lanewire::tools {
namespace {

// Each stop signal as a byte on a pipe, for the loop that polls the
// monitor's standard error: kTerminate for SIGTERM (Wireshark's stop),
// kInterrupt for SIGINT (Ctrl-C, which only this process sees: the monitor
// runs in a process group of its own).
int stopPipe[2] = {-1, -1};
constexpr char kTerminate = 'T';
constexpr char kInterrupt = 'I';

void passOn(char signal) {
  ssize_t ignored = write(stopPipe[1], &signal, 1);
  (void)ignored;
}

void onStop(int) { passOn(kTerminate); }

void onInterrupt(int) { passOn(kInterrupt); }

std::string systemReason() { return std::string(std::strerror(errno)) + " (errno " + std::to_string(errno) + ")"; }

[[noreturn]] void execMonitor(const std::string& program, const std::vector<std::string>& arguments, int errorEnd,
                              pid_t parent) {
  // Ends with this process even when Wireshark kills it outright.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(kExitFailure);
  // Out of the terminal's process group: a Ctrl-C reaches the monitor only
  // as this process's one stop, never as a second signal beside it.
  setpgid(0, 0);
  // Its notes (a stall, the named mutex's wait, the --flush hint) go to its
  // standard output: Wireshark shows only what reaches standard error.
  dup2(errorEnd, STDOUT_FILENO);
  dup2(errorEnd, STDERR_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  std::string message = "lanewire-extcap: cannot run " + program + ": " + systemReason() + "\n";
  ssize_t ignored = write(STDERR_FILENO, message.data(), message.size());
  (void)ignored;
  _exit(kExitFailure);
}

// Wireshark's FIFO, watched through a write end of this process's own: once
// its reader has opened it (until then the open fails), the end reports
// POLLERR when Wireshark closes it, traffic or none. -1 while not yet open;
// kNotWatched for a path that is no FIFO (a file given by hand).
constexpr int kNotWatched = -2;

int watchFifo(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENXIO || errno == ENOENT ? -1 : kNotWatched;
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode)) return fd;
  close(fd);
  return kNotWatched;
}

}  // namespace

std::string monitorProgramPath() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string self = length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
  std::size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string("./") : self.substr(0, slash + 1)) + "lanewire-monitor";
}

namespace {

// SIGTERM (Wireshark's stop) and SIGINT become bytes on stopPipe.
bool catchStopSignals() {
  if (stopPipe[0] < 0 && pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = onStop;
  sigaction(SIGTERM, &action, nullptr);
  action.sa_handler = onInterrupt;
  sigaction(SIGINT, &action, nullptr);
  return true;
}

// The monitor running as a child, its standard error the read end `errors`.
struct Child {
  pid_t pid = -1;
  int errors = -1;
};

// Forks and execs the monitor; nullopt after saying why on standard error.
std::optional<Child> startMonitor(const std::string& program, const std::vector<std::string>& arguments) {
  int errorPipe[2];
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    std::cerr << "lanewire-extcap: cannot make a pipe: " << systemReason() << '\n';
    return std::nullopt;
  }
  pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) {
    std::cerr << "lanewire-extcap: cannot start " << program << ": " << systemReason() << '\n';
    close(errorPipe[0]);
    close(errorPipe[1]);
    return std::nullopt;
  }
  if (child == 0) execMonitor(program, arguments, errorPipe[1], parent);
  close(errorPipe[1]);
  fcntl(errorPipe[0], F_SETFL, O_NONBLOCK);
  return Child{child, errorPipe[0]};
}

// Relays what the monitor writes to standard error until it closes it (the
// monitor has ended), and asks the monitor to stop once, whichever comes
// first of SIGTERM, SIGINT or Wireshark closing the FIFO: the monitor takes a
// second signal as "quit at once", which leaves the line as it set it. Only a
// second Ctrl-C is passed on as that. Returns whether a stop was asked.
bool relayUntilTheMonitorEnds(const Child& child, const std::string& fifoPath, ErrorRelay& relay) {
  bool stopAsked = false;
  int interrupts = 0;
  auto relayWaiting = [&] {
    char bytes[4096];
    for (ssize_t got; (got = read(child.errors, bytes, sizeof bytes)) > 0;) relay.take(bytes, static_cast<std::size_t>(got));
  };
  auto stop = [&] {
    if (stopAsked) return;
    // What the monitor said before the stop (a port it could not open, whose
    // end closed the FIFO and so brought the stop) still goes on.
    relayWaiting();
    stopAsked = true;
    relay.stopAsked();
    // The monitor stops as on Ctrl-C: it puts the line back, closes the port and ends the capture whole.
    kill(child.pid, SIGTERM);
  };
  auto takeSignals = [&] {
    char signals[16];
    for (ssize_t got; (got = read(stopPipe[0], signals, sizeof signals)) > 0;) {
      for (ssize_t i = 0; i < got; ++i) {
        if (signals[i] == kInterrupt && ++interrupts == 2) {
          kill(child.pid, SIGTERM);  // the user's second Ctrl-C: quit at once
          continue;
        }
        stop();
      }
    }
  };
  int fifo = -1;
  pollfd watched[3] = {{child.errors, POLLIN, 0}, {stopPipe[0], POLLIN, 0}, {-1, 0, 0}};
  for (;;) {
    // Until Wireshark's reader is there, its FIFO is looked for again every 100 ms.
    if (fifo == -1 && !stopAsked) {
      fifo = watchFifo(fifoPath);
      watched[2].fd = fifo >= 0 ? fifo : -1;
    }
    if (poll(watched, 3, fifo == -1 && !stopAsked ? 100 : -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[1].revents != 0) takeSignals();
    if (watched[2].revents != 0) {
      watched[2].fd = -1;
      stop();
    }
    if (watched[0].revents != 0) {
      char bytes[4096];
      ssize_t got = read(child.errors, bytes, sizeof bytes);
      if (got > 0) relay.take(bytes, static_cast<std::size_t>(got));
      else if (got == 0 || (errno != EINTR && errno != EAGAIN)) break;  // the monitor has ended
    }
  }
  if (fifo >= 0) close(fifo);
  return stopAsked;
}

// This program's exit status for how the monitor ended.
int statusFor(int waitStatus, bool stopAsked, const std::string& program) {
  if (stopAsked) return kExitSuccess;
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  // Wireshark closed the FIFO, and the monitor's next write ended it.
  if (WIFSIGNALED(waitStatus) && WTERMSIG(waitStatus) == SIGPIPE) return kExitSuccess;
  std::cerr << "lanewire-extcap: " << program << " ended by signal " << WTERMSIG(waitStatus) << '\n';
  return kExitFailure;
}

}  // namespace

int runMonitor(const std::string& program, const std::vector<std::string>& arguments, const ExtcapRequest& request) {
  if (!catchStopSignals()) {
    std::cerr << "lanewire-extcap: cannot make a pipe: " << systemReason() << '\n';
    return kExitFailure;
  }
  std::optional<Child> child = startMonitor(program, arguments);
  if (!child) return kExitFailure;
  ErrorRelay relay(std::cerr);
  bool stopAsked = relayUntilTheMonitorEnds(*child, request.fifo, relay);
  close(child->errors);
  int waitStatus = 0;
  while (waitpid(child->pid, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  relay.finish();
  return statusFor(waitStatus, stopAsked, program);
}

}  // namespace lanewire::tools
