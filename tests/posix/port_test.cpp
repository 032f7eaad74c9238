// Opening, sharing and closing pty ports through liblanewire.so.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "ioctl_spy.h"
#include "port_contract_cases.h"
#include "test_bench.h"

namespace lanewire::posix {
namespace {

class PortTest : public LinkTest {};

// Runs `child` in a forked process and returns its exit status.
int inChildProcess(auto child) {
  pid_t pid = fork();
  if (pid == 0) _exit(child());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(PortTest, OpensForBlockingExclusiveUseAndRaisesDtrAndRts) {
  IoctlSpy spy;
  openHost();
  int fd = host;
  EXPECT_EQ(fcntl(fd, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDWR);
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  int exclusive = 0;
  ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  auto raised = spy.callsOn(fd, TIOCMBIS);
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].argument, TIOCM_DTR | TIOCM_RTS);
}

TEST_F(PortTest, AnotherOpenOfTheDeviceIsRefused) {
  openHost();
  // The kernel lets a privileged process past TIOCEXCL, so the other opener is
  // an unprivileged process that the device's permissions would otherwise admit.
  ASSERT_EQ(chmod(pty.hostName().c_str(), 0666), 0);
  int status = inChildProcess([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 3;
    int fd = open(pty.hostName().c_str(), O_RDWR | O_NOCTTY);
    return fd >= 0 ? 1 : errno == EBUSY ? 0 : 2;
  });
  EXPECT_EQ(status, 0) << "1: the second open succeeded; 2: it failed for another reason";
}

TEST_F(PortTest, DoesNotBecomeTheControllingTerminal) {
  int status = inChildProcess([&] {
    if (setsid() < 0) return 3;  // a session leader with no terminal would take the first it opens
    int fd = library().createFile(0, pty.hostName().c_str());
    if (fd < 0) return 2;
    return tcgetsid(fd) < 0 ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

// Exclusive use belongs to the tty and outlives a descriptor: the library
// must give it up when it closes, or every later unprivileged open fails.
TEST_F(PortTest, CloseReleasesTheLineForTheNextOpener) {
  ASSERT_EQ(chmod(pty.hostName().c_str(), 0666), 0);
  openHost();
  ASSERT_TRUE(pty.hostExclusive());
  ASSERT_EQ(lib.closeHandle(0, port()), 1);
  host = -1;
  EXPECT_FALSE(pty.hostExclusive()) << "the close left the line taken exclusively";
  int status = inChildProcess([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 3;
    int fd = open(pty.hostName().c_str(), O_RDWR | O_NOCTTY);
    return fd >= 0 ? 0 : errno == EBUSY ? 1 : 2;
  });
  EXPECT_EQ(status, 0) << "1: an unprivileged open after the close was refused as busy; 2: it failed otherwise";
  openHost();
}

// A fresh tty has software flow control on, which would take 0x11 and 0x13
// out of a payload (and stall the rest of its frame) and let a 0x13 from the
// device stop the host's writes.
TEST_F(PortTest, BytesOfSoftwareFlowControlOnAFreshLineCrossAsData) {
  termios fresh = pty.hostLine();
  fresh.c_iflag |= IXON | IXOFF | IXANY;
  pty.setHostLine(fresh);
  openHost();
  Bytes payload = {0x11, 'a', 'b', 0x13, 'c', 'd'};
  pty.send(frame(1, payload));
  ASSERT_TRUE(awaitHostQueueAtLeast(pty, 18)) << "the line took bytes out of the frame";
  EXPECT_EQ(lib.getReceiveSize(1, port()), payload.size()) << "one pump takes the whole frame";
  EXPECT_EQ(lib.takeAll(1), payload);
  std::uint32_t written = 0;
  ASSERT_EQ(lib.writeFile(0, port(), "go", 2, &written), 1);
  EXPECT_EQ(pty.receive(2, 1000), (Bytes{'g', 'o'})) << "a 0x13 from the device stopped the host's output";
}

struct LineCase {
  const char* name;
  speed_t speed;
  tcflag_t controlFlags;  // stop bits, hardware flow control
  tcflag_t inputFlags;    // software flow control before the open, always off after it
};

class LineSettingsTest : public LinkTest, public ::testing::WithParamInterface<LineCase> {};

// The line becomes byte-transparent; what the port's user chose stays, but
// for software flow control, which no binary link can have.
TEST_P(LineSettingsTest, OpenKeepsTheLineSettingsAndMakesTheLineTransparent) {
  const LineCase& line = GetParam();
  termios before = pty.hostLine();  // the terminal's cooked defaults
  cfsetispeed(&before, line.speed);
  cfsetospeed(&before, line.speed);
  // CLOCAL cleared: the open sets it, so the line ignores carrier as a Windows port does.
  before.c_cflag = (before.c_cflag & ~static_cast<tcflag_t>(CSTOPB | CRTSCTS | CLOCAL)) | line.controlFlags;
  before.c_iflag = (before.c_iflag & ~static_cast<tcflag_t>(IXON | IXOFF | IXANY)) | line.inputFlags | ICRNL | INLCR | ISTRIP;
  before.c_oflag |= OPOST | ONLCR;
  before.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  pty.setHostLine(before);
  before = pty.hostLine();  // what the pty kept of it

  openHost();
  termios after = pty.hostLine();
  EXPECT_EQ(cfgetispeed(&after), line.speed);
  EXPECT_EQ(cfgetospeed(&after), line.speed);
  constexpr tcflag_t kKept = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;
  EXPECT_EQ(after.c_cflag & kKept, before.c_cflag & kKept);
  ASSERT_EQ(before.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(after.c_cflag & CLOCAL, static_cast<tcflag_t>(CLOCAL));
  EXPECT_EQ(after.c_iflag & (IXON | IXOFF | IXANY), 0u);
  EXPECT_EQ(after.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | PARMRK), 0u);
  EXPECT_EQ(after.c_oflag & OPOST, 0u);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
  EXPECT_EQ(after.c_cc[VMIN], 1);
  EXPECT_EQ(after.c_cc[VTIME], 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineSettingsTest,
                         ::testing::Values(LineCase{.name = "B9600", .speed = B9600, .controlFlags = 0, .inputFlags = 0},
                                           LineCase{.name = "B19200TwoStopBitsHardwareFlow", .speed = B19200,
                                                    .controlFlags = CSTOPB | CRTSCTS, .inputFlags = 0},
                                           LineCase{.name = "B115200SoftwareFlowCleared", .speed = B115200,
                                                    .controlFlags = 0, .inputFlags = IXON | IXOFF | IXANY}),
                         [](const auto& info) { return std::string(info.param.name); });

class PortContractTest : public LinkTest, public ::testing::WithParamInterface<test_support::PortContractCase> {};

// The line is set up (DTR and RTS raised) once per open that reached the system.
TEST_P(PortContractTest, Holds) {
  IoctlSpy spy;
  test_support::PortContractScene scene{
      lib, pty.hostName(), "/dev/lanewire-no-such-port",
      [&] {
        unsigned raised = 0;
        for (const auto& call : spy.calls()) raised += call.request == static_cast<unsigned long>(TIOCMBIS);
        return raised;
      },
      [](std::int32_t handle) { return fcntl(handle, F_GETFD) != -1; }};
  GetParam().check(scene);
}

INSTANTIATE_TEST_SUITE_P(Table, PortContractTest, ::testing::ValuesIn(test_support::kPortContract),
                         test_support::portContractCaseName);

TEST_F(PortTest, FailedOpenReturnsMinusOne) {
  EXPECT_EQ(lib.createFile(0, "/dev/lanewire-no-such-port"), -1);
  EXPECT_EQ(lib.createFile(0, ""), -1);
  EXPECT_EQ(lib.createFile(0, nullptr), -1);
}

TEST_F(PortTest, CloseReportsTheSystemsResultAndSparesDescriptorsItDidNotOpen) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  EXPECT_EQ(lib.closeHandle(0, static_cast<uintptr_t>(pipeEnds[0])), 1);
  EXPECT_EQ(lib.closeHandle(0, portArgument(-1)), 1);
  EXPECT_EQ(fcntl(pipeEnds[0], F_GETFD), 0) << "the host's own descriptor was closed";
  close(pipeEnds[0]);
  close(pipeEnds[1]);

  openHost();
  ASSERT_EQ(close(host), 0);  // closed behind the library's back
  EXPECT_EQ(lib.closeHandle(0, port()), 0);
  host = -1;
}

}  // namespace
}  // namespace lanewire::posix
