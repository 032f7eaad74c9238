// Where the named mutex's file lives and how it is read: the directory rule,
// and the reader that the library and the monitor share, against what another
// user (or a mistake) can put in their way.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pump_lock_file_posix.h"
#include "test_bench.h"

namespace lanewire::posix {
namespace {

namespace fs = std::filesystem;

std::string privateTemporaryDirectory(uid_t uid) { return "/tmp/lanewire-" + std::to_string(uid); }

// A scratch directory of this user's, mode 0700, removed with what it holds.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    char name[] = "/tmp/lanewire-lock-test-XXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name;
  }
  ~ScratchDirectory() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// XDG_RUNTIME_DIR as a case sets it, put back as main() set it afterwards.
class RuntimeDirectoryOverride {
 public:
  explicit RuntimeDirectoryOverride(const std::optional<std::string>& value) : saved_(std::getenv("XDG_RUNTIME_DIR")) {
    if (value) setenv("XDG_RUNTIME_DIR", value->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }
  ~RuntimeDirectoryOverride() { setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// A uid that is not this process's: nobody's, which root can give files to.
constexpr uid_t kOtherUser = 65534;

enum class Offered { OwnPrivate, Relative, OwnGroupWritable, OwnWorldWritable, NotADirectory, OtherUsers, Unset };

struct DirectoryCase {
  const char* name;
  Offered offered;
  bool used;
};

class LockDirectoryTest : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(LockDirectoryTest, RuntimeDirectoryIsUsedOnlyWhenItIsTheUsersOwnAndPrivate) {
  const DirectoryCase& c = GetParam();
  ScratchDirectory scratch;
  std::string offered = scratch.path();
  switch (c.offered) {
    case Offered::OwnPrivate: break;
    case Offered::Relative: offered = "run/user"; break;
    case Offered::OwnGroupWritable: chmod(offered.c_str(), 0720); break;
    case Offered::OwnWorldWritable: chmod(offered.c_str(), 01777); break;
    case Offered::NotADirectory:
      offered = scratch / "file";
      close(open(offered.c_str(), O_CREAT | O_WRONLY, 0600));
      break;
    case Offered::OtherUsers:
      // Root gives the directory away; to anyone else, the root directory is another user's.
      if (geteuid() == 0) {
        ASSERT_EQ(chown(offered.c_str(), kOtherUser, kOtherUser), 0);
      } else {
        offered = "/";
      }
      break;
    case Offered::Unset: break;
  }
  RuntimeDirectoryOverride runtime(c.offered == Offered::Unset ? std::nullopt : std::optional(offered));
  std::string chosen = pump_lock::lockDirectory();
  if (c.used) {
    EXPECT_EQ(chosen, offered);
    return;
  }
  std::string fallback = privateTemporaryDirectory(getuid());
  ASSERT_EQ(chosen, fallback);
  struct stat status {};
  ASSERT_EQ(lstat(fallback.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_uid, getuid());
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_EQ(pump_lock::lockFilePath("NAME"), fallback + "/NAME-" + std::to_string(getuid()) + ".lock");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LockDirectoryTest,
    ::testing::Values(DirectoryCase{.name = "OwnPrivate", .offered = Offered::OwnPrivate, .used = true},
                      DirectoryCase{.name = "Relative", .offered = Offered::Relative, .used = false},
                      DirectoryCase{.name = "OwnGroupWritable", .offered = Offered::OwnGroupWritable, .used = false},
                      DirectoryCase{.name = "OwnWorldWritable", .offered = Offered::OwnWorldWritable, .used = false},
                      DirectoryCase{.name = "NotADirectory", .offered = Offered::NotADirectory, .used = false},
                      DirectoryCase{.name = "AnotherUsers", .offered = Offered::OtherUsers, .used = false},
                      DirectoryCase{.name = "Unset", .offered = Offered::Unset, .used = false}),
    [](const auto& info) { return std::string(info.param.name); });

// A well-formed lock file, as the library makes it, copied to `path`.
void copyLibrarysLockFile(const std::string& path) {
  library().getReceiveSize(0, portArgument(-1));  // makes the mutex and its file
  fs::copy_file(pumpLockPath(), path, fs::copy_options::overwrite_existing);
  chmod(path.c_str(), 0600);
}

enum class Planted { Fifo, EmptyFile, WrongSize, Directory, LinkToAGoodFile, OtherUsersGoodFile };

struct PlantedCase {
  const char* name;
  Planted planted;
};

class LockFileReaderTest : public ::testing::TestWithParam<PlantedCase> {
 protected:
  Watchdog watchdog_{std::chrono::seconds(15)};  // a reader that blocks in open() ends here
};

TEST_P(LockFileReaderTest, RefusesWhatIsNotAFileOfTheUsersOwnWithoutWaiting) {
  ScratchDirectory scratch;
  std::string path = scratch / "lock", good = scratch / "good";
  copyLibrarysLockFile(good);
  switch (GetParam().planted) {
    case Planted::Fifo: ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); break;
    case Planted::EmptyFile: close(open(path.c_str(), O_CREAT | O_WRONLY, 0600)); break;
    case Planted::WrongSize:
      copyLibrarysLockFile(path);
      ASSERT_EQ(truncate(path.c_str(), sizeof(pump_lock::LockFileLayout) + 8), 0);
      break;
    case Planted::Directory: ASSERT_EQ(mkdir(path.c_str(), 0700), 0); break;
    case Planted::LinkToAGoodFile: ASSERT_EQ(symlink(good.c_str(), path.c_str()), 0); break;
    case Planted::OtherUsersGoodFile:
      if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
      copyLibrarysLockFile(path);
      ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0);
      break;
  }
  for (int access : {O_RDONLY, O_RDWR}) {
    int fd = pump_lock::openLockFile(path, access);
    EXPECT_EQ(fd, -1) << (access == O_RDONLY ? "read-only" : "read-write");
    if (fd >= 0) close(fd);
  }
  int fd = pump_lock::openLockFile(good, O_RDONLY);
  EXPECT_NE(fd, -1) << "the library's own file must be usable";
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Cases, LockFileReaderTest,
                         ::testing::Values(PlantedCase{.name = "Fifo", .planted = Planted::Fifo},
                                           PlantedCase{.name = "EmptyFile", .planted = Planted::EmptyFile},
                                           PlantedCase{.name = "WrongSize", .planted = Planted::WrongSize},
                                           PlantedCase{.name = "Directory", .planted = Planted::Directory},
                                           PlantedCase{.name = "LinkToAGoodFile", .planted = Planted::LinkToAGoodFile},
                                           PlantedCase{.name = "OtherUsersGoodFile",
                                                       .planted = Planted::OtherUsersGoodFile}),
                         [](const auto& info) { return std::string(info.param.name); });

// The reader sees who holds the mutex, and a file cut short after it was
// opened fails the read rather than killing the reader (as a mapping would).
TEST(LockFileHolderTest, ReadsTheHoldersThreadAndSurvivesTheFileBeingCutShort) {
  Watchdog watchdog(std::chrono::seconds(15));
  PtyPair held;
  Library& lib = library();
  std::int32_t holder = lib.createFile(0, held.hostName().c_str());
  ASSERT_NE(holder, -1);
  int fd = pump_lock::openLockFile(pumpLockPath(), O_RDONLY);
  ASSERT_NE(fd, -1);
  EXPECT_EQ(pump_lock::lockHolder(fd), std::optional<std::uint32_t>(0u));

  held.send(frameHeader(1, 2));
  ASSERT_TRUE(awaitHostQueueAtLeast(held, 12));
  auto pump = std::async(std::launch::async, [&] {
    auto self = static_cast<std::uint32_t>(gettid());
    return std::pair(self, lib.getReceiveSize(1, portArgument(holder)));
  });
  ASSERT_TRUE(awaitHostQueueAtMost(held, 0)) << "the pump never took the header";
  std::optional<std::uint32_t> during = pump_lock::lockHolder(fd);
  held.send({'o', 'k'});
  auto [pumpThread, size] = pump.get();
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(during, std::optional<std::uint32_t>(pumpThread));
  lib.closeHandle(1, portArgument(holder));
  lib.takeAll(1);
  close(fd);

  ScratchDirectory scratch;
  std::string copy = scratch / "lock";
  copyLibrarysLockFile(copy);
  fd = pump_lock::openLockFile(copy, O_RDONLY);
  ASSERT_NE(fd, -1);
  ASSERT_EQ(truncate(copy.c_str(), 0), 0);
  EXPECT_EQ(pump_lock::lockHolder(fd), std::nullopt);
  close(fd);
}

std::optional<uid_t> accountUid(const char* name) {
  passwd* entry = getpwnam(name);
  if (entry == nullptr) return std::nullopt;
  return entry->pw_uid;
}

// Runs `check` as `uid` in a forked child; its exit status.
int asUser(uid_t uid, auto check) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(90);
    _exit(check());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// lanewire-monitor run as `uid` with XDG_RUNTIME_DIR unset and `environment`
// ("NAME=VALUE", or "NAME" to unset it) applied, its output (standard output
// and error both) collected.
class MonitorAs {
 public:
  MonitorAs(uid_t uid, const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    start_ = Clock::now();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(pipeEnds[1], 1);
      dup2(pipeEnds[1], 2);
      close(pipeEnds[0]);
      if (uid != geteuid() && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(90);
      unsetenv("XDG_RUNTIME_DIR");
      for (const std::string& setting : environment) {
        std::size_t equals = setting.find('=');
        if (equals == std::string::npos) unsetenv(setting.c_str());
        else setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
      }
      std::vector<char*> argv{const_cast<char*>(LANEWIRE_MONITOR_BUILT)};
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(91);
    }
    close(pipeEnds[1]);
    output_ = pipeEnds[0];
  }
  ~MonitorAs() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(output_);
  }

  struct Result {
    int status;  // the exit status, or 128 + the signal
    long elapsedMs;
    std::string output;
  };
  // Nothing when it has not ended within `timeoutMs`.
  std::optional<Result> await(int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    long elapsed = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = read(output_, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(got));
    return Result{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), elapsed, text};
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  Clock::time_point start_;
};

// Two monitors run as `uid` with `environment`: the first takes a header and
// holds the named mutex while it waits for the payload; the second, with a
// whole frame waiting, must not pump for `quietMs`, then says it waited for
// another process, and both end well once the payload comes.
void expectMonitorsExcludeEachOther(uid_t uid, PtyPair& held, PtyPair& waiting,
                                    const std::vector<std::string>& environment, int quietMs) {
  held.send(frameHeader(1, 3));
  ASSERT_TRUE(awaitHostQueueAtLeast(held, 12));
  MonitorAs holder(uid, {held.hostName(), "--frames", "1", "--seconds", "10"}, environment);
  ASSERT_TRUE(awaitHostQueueAtMost(held, 0, 5000)) << "the first monitor never took the header";
  waiting.send(frame(0, {'w', 'a', 'i', 't'}));
  MonitorAs waiter(uid, {waiting.hostName(), "--frames", "1", "--seconds", "10"}, environment);
  EXPECT_FALSE(waiter.await(quietMs)) << "the second monitor pumped while the first held the mutex";
  held.send({'a', 'b', 'c'});
  std::optional<MonitorAs::Result> first = holder.await(5000), second = waiter.await(5000);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, 0) << first->output;
  EXPECT_EQ(second->status, 0) << second->output;
  EXPECT_NE(second->output.find("another process holds it"), std::string::npos) << second->output;
}

struct SpoiltFile {
  const char* name;
  std::size_t size;  // of zeros: no usable mutex in it, whatever its size
};

class SpoiltLockFileTest : public ::testing::TestWithParam<SpoiltFile> {};

// A lock file of the user's own that holds no usable mutex (left empty or cut
// short, say) is replaced by the first process that finds it, and the next
// finds the replacement: two monitors still exclude each other.
TEST_P(SpoiltLockFileTest, IsReplacedAndTheUsersProcessesStillExcludeEachOther) {
  char made[] = "/tmp/lanewire-spoilt-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  std::string directory = made;
  std::string path = directory + "/VEK_DEVICE_LANEWIRE-" + std::to_string(geteuid()) + ".lock";
  {
    std::ofstream spoilt(path, std::ios::binary);
    spoilt << std::string(GetParam().size, '\0');
  }
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  std::vector<std::string> environment{"XDG_RUNTIME_DIR=" + directory};
  PtyPair held, waiting;
  for (PtyPair* pty : {&held, &waiting}) {  // raw, so the queue counts what was sent
    termios line = pty->hostLine();
    cfmakeraw(&line);
    pty->setHostLine(line);
  }
  expectMonitorsExcludeEachOther(geteuid(), held, waiting, environment, 1500);
  struct stat replaced {};
  EXPECT_EQ(stat(path.c_str(), &replaced), 0);
  EXPECT_EQ(replaced.st_size, static_cast<off_t>(sizeof(pump_lock::LockFileLayout)));
  fs::remove_all(directory);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpoiltLockFileTest,
                         ::testing::Values(SpoiltFile{"Empty", 0}, SpoiltFile{"CutShort", 8},
                                           SpoiltFile{"WholeButNeverMade", sizeof(pump_lock::LockFileLayout)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Root acting as two accounts: it plants entries for the attacker
// (lanewire-test) and checks as the victim (lanewire-test2), whose
// directory under /tmp only these tests use; a lock file serialises them
// with the same tests of another build tree.
class TwoAccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "only root can act as two accounts";
    std::optional<uid_t> a = accountUid("lanewire-test"), v = accountUid("lanewire-test2");
    if (!a || !v) GTEST_SKIP() << "the accounts lanewire-test and lanewire-test2 are missing";
    attacker = *a;
    victim = *v;
    serial_ = open("/tmp/lanewire-squat-test.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(serial_, 0);
    ASSERT_EQ(flock(serial_, LOCK_EX), 0);
    watchdog_.emplace(std::chrono::seconds(30));  // from here: the wait for the lock is not the test's
    clear();
  }
  void TearDown() override {
    if (serial_ < 0) return;
    clear();
    close(serial_);
  }
  void clear() {
    fs::remove_all(privateTemporaryDirectory(victim));
    fs::remove_all(lockNameInSharedTmp());
  }
  // The lock file's name directly in /tmp, where any user can put something first.
  std::string lockNameInSharedTmp() const { return "/tmp/VEK_DEVICE_LANEWIRE-" + std::to_string(victim) + ".lock"; }
  // The victim's monitor may open the host end, and the queue counts bytes
  // before the monitor has made the line raw.
  static void openToAll(PtyPair& pty) {
    ASSERT_EQ(chmod(pty.hostName().c_str(), 0666), 0);
    termios line = pty.hostLine();
    cfmakeraw(&line);
    pty.setHostLine(line);
  }

  std::optional<Watchdog> watchdog_;
  uid_t attacker = 0, victim = 0;

 private:
  int serial_ = -1;
};

// Another user's entry where the user's directory under /tmp goes (with
// XDG_RUNTIME_DIR unset) leaves no safe place: the rule says so rather than
// use it.
struct Squat {
  const char* name;
  void (*plant)(const std::string& at);  // then given to the attacker
};

const Squat kSquats[] = {
    {"Fifo", [](const std::string& at) { mkfifo(at.c_str(), 0666); }},
    {"File", [](const std::string& at) { close(open(at.c_str(), O_CREAT | O_WRONLY, 0666)); }},
    {"PrivateDirectory", [](const std::string& at) { mkdir(at.c_str(), 0700); }},
    {"OpenDirectory", [](const std::string& at) { mkdir(at.c_str(), 0777); }},
    {"LinkToADirectoryOfTheVictims", [](const std::string& at) { symlink("/tmp/lanewire-squat-target", at.c_str()); }},
};

// The directory under the victim's cache that stands in for a squatted one.
std::string cacheLockDirectory(const std::string& cache) {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return cache + "/lanewire-" + host;
}

TEST_F(TwoAccountsTest, EntryOfAnotherUserAtTheTemporaryDirectoryIsNeverUsed) {
  std::string at = privateTemporaryDirectory(victim);
  fs::remove_all("/tmp/lanewire-squat-target");
  mkdir("/tmp/lanewire-squat-target", 0700);
  chown("/tmp/lanewire-squat-target", victim, victim);
  // Passed over, the victim goes on to its cache when it has a private one,
  // and is left without a directory when it has none.
  ScratchDirectory cache;
  ASSERT_EQ(chown(cache.path().c_str(), victim, victim), 0);
  for (const Squat& squat : kSquats) {
    squat.plant(at);
    ASSERT_EQ(lchown(at.c_str(), attacker, attacker), 0) << squat.name;
    for (bool privateCache : {false, true}) {
      int status = asUser(victim, [&] {
        unsetenv("XDG_RUNTIME_DIR");
        setenv("HOME", "/nonexistent", 1);
        if (privateCache) setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
        else unsetenv("XDG_CACHE_HOME");
        return pump_lock::lockDirectory() == (privateCache ? cacheLockDirectory(cache.path()) : "") ? 0 : 1;
      });
      EXPECT_EQ(status, 0) << squat.name << (privateCache ? " (private cache)" : " (no cache)")
                           << ": the victim took the attacker's entry, or passed its own cache by";
    }
    fs::remove_all(at);
  }
  // A cache another user may write is passed over like a runtime directory.
  ASSERT_EQ(chmod(cache.path().c_str(), 0777), 0);
  ASSERT_EQ(mkdir(at.c_str(), 0777), 0);
  ASSERT_EQ(lchown(at.c_str(), attacker, attacker), 0);
  int status = asUser(victim, [&] {
    unsetenv("XDG_RUNTIME_DIR");
    setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    return pump_lock::lockDirectory().empty() ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "the victim used a cache directory that others may write";
  fs::remove_all(at);
  fs::remove_all("/tmp/lanewire-squat-target");
  // With the way clear, the victim makes its own; given the attacker's
  // directory as XDG_RUNTIME_DIR, it does not use it.
  ScratchDirectory attackers;
  ASSERT_EQ(chown(attackers.path().c_str(), attacker, attacker), 0);
  chmod(attackers.path().c_str(), 0755);
  status = asUser(victim, [&] {
    setenv("XDG_RUNTIME_DIR", attackers.path().c_str(), 1);
    return pump_lock::lockDirectory() == at ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "the victim did not make its own directory under /tmp";
  struct stat made {};
  ASSERT_EQ(lstat(at.c_str(), &made), 0);
  EXPECT_EQ(made.st_uid, victim);
  EXPECT_EQ(made.st_mode & 07777, 0700u);
}

// With no safe directory left for the lock file, the monitor cannot tell who
// holds the mutex, but its time limit holds and nothing blocks or kills it,
// whatever the other user put there (and then cut short).
TEST_F(TwoAccountsTest, MonitorKeepsItsTimeLimitWhateverAnotherUserPutsAtTheLockPath) {
  struct Case {
    const char* name;
    bool atDirectory;  // planted where the victim's directory under /tmp goes, else at the lock file's name directly in /tmp
    Planted planted;
  };
  for (Case c : {Case{"FifoForTheDirectory", true, Planted::Fifo}, Case{"FileForTheDirectory", true, Planted::EmptyFile},
                 Case{"DirectoryWithAWellFormedFile", true, Planted::OtherUsersGoodFile},
                 Case{"FifoAtTheLockNameInTmp", false, Planted::Fifo},
                 Case{"WellFormedFileAtTheLockNameInTmp", false, Planted::OtherUsersGoodFile}}) {
    std::string at = c.atDirectory ? privateTemporaryDirectory(victim) : lockNameInSharedTmp();
    std::string wellFormed = c.atDirectory ? at + "/VEK_DEVICE_LANEWIRE-" + std::to_string(victim) + ".lock" : at;
    if (c.planted == Planted::Fifo) {
      ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);
    }
    if (c.planted == Planted::EmptyFile) close(open(at.c_str(), O_CREAT | O_WRONLY, 0666));
    if (c.planted == Planted::OtherUsersGoodFile) {
      if (c.atDirectory) {
        ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
      }
      copyLibrarysLockFile(wellFormed);
      chmod(wellFormed.c_str(), 0666);
      ASSERT_EQ(lchown(wellFormed.c_str(), attacker, attacker), 0);
    }
    ASSERT_EQ(lchown(at.c_str(), attacker, attacker), 0);

    PtyPair pty;
    openToAll(pty);
    pty.send(frameHeader(1, 100));  // a frame whose payload never comes: the pump waits inside the library
    MonitorAs monitor(victim, {pty.hostName(), "--frames", "1", "--seconds", "2"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    if (c.planted == Planted::OtherUsersGoodFile) {
      ASSERT_EQ(truncate(wellFormed.c_str(), 0), 0);
    }
    std::optional<MonitorAs::Result> result = monitor.await(8000);
    ASSERT_TRUE(result) << c.name << ": the monitor outlived its time limit";
    EXPECT_EQ(result->status, 3) << c.name << ":\n" << result->output;
    EXPECT_LT(result->elapsedMs, 5000) << c.name;
    EXPECT_NE(result->output.find("] waiting 1."), std::string::npos) << c.name << ": no note of the wait:\n" << result->output;
    // It ended with its pump still inside the library, closing the line by exiting.
    EXPECT_FALSE(pty.hostExclusive()) << c.name << ": the monitor's exit left the line exclusive";
    clear();
  }
}

// Another user's files at the lock file's name directly in /tmp leave the victim's processes
// excluding each other through the directory of the victim's own: a second
// monitor waits for the mutex that a first holds, and says so.
TEST_F(TwoAccountsTest, ProcessesOfTheUserExcludeEachOtherWhateverIsAtTheLockNameInTmp) {
  ASSERT_EQ(mkfifo(lockNameInSharedTmp().c_str(), 0666), 0);
  ASSERT_EQ(lchown(lockNameInSharedTmp().c_str(), attacker, attacker), 0);
  PtyPair held, waiting;
  openToAll(held);
  openToAll(waiting);
  expectMonitorsExcludeEachOther(victim, held, waiting, {}, 1800);
}

// Another user's directory where the victim's under /tmp goes: with a private
// cache of its own the victim's monitors still exclude each other (the second
// waits for the mutex the first holds, and says so); without one, they cannot,
// and each monitor says that, with the remedy.
TEST_F(TwoAccountsTest, SquattedTemporaryDirectoryKeepsTheExclusionOrSaysItIsGone) {
  const std::string gone = "not kept out of this user's other processes";
  for (bool privateCache : {true, false}) {
    SCOPED_TRACE(privateCache ? "a private cache" : "no cache");
    std::string at = privateTemporaryDirectory(victim);
    ASSERT_EQ(mkdir(at.c_str(), 0777), 0);
    ASSERT_EQ(lchown(at.c_str(), attacker, attacker), 0);
    ScratchDirectory cache;
    ASSERT_EQ(chown(cache.path().c_str(), victim, victim), 0);
    std::vector<std::string> environment{"HOME=/nonexistent",
                                         privateCache ? "XDG_CACHE_HOME=" + cache.path() : "XDG_CACHE_HOME"};
    PtyPair held, waiting;
    openToAll(held);
    openToAll(waiting);
    held.send(frameHeader(1, 3));
    ASSERT_TRUE(awaitHostQueueAtLeast(held, 12));
    MonitorAs holder(victim, {held.hostName(), "--frames", "1", "--seconds", "10"}, environment);
    ASSERT_TRUE(awaitHostQueueAtMost(held, 0, 5000)) << "the first monitor never took the header";
    waiting.send(frame(0, {'w', 'a', 'i', 't'}));
    MonitorAs waiter(victim, {waiting.hostName(), "--frames", "1", "--seconds", "10"}, environment);
    std::optional<MonitorAs::Result> second = waiter.await(1800);
    EXPECT_EQ(second.has_value(), !privateCache) << "the second monitor did not wait as the exclusion says";
    held.send({'a', 'b', 'c'});
    std::optional<MonitorAs::Result> first = holder.await(5000);
    if (!second) second = waiter.await(5000);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->status, 0) << first->output;
    EXPECT_EQ(second->status, 0) << second->output;
    if (privateCache) {
      EXPECT_NE(second->output.find("another process holds it"), std::string::npos) << second->output;
      EXPECT_EQ(first->output.find(gone), std::string::npos) << first->output;
    } else {
      for (const auto* result : {&*first, &*second}) {
        EXPECT_NE(result->output.find(gone), std::string::npos) << "no note of the lost exclusion:\n" << result->output;
        EXPECT_NE(result->output.find("XDG_RUNTIME_DIR"), std::string::npos) << "no remedy:\n" << result->output;
      }
    }
    clear();
  }
}

// What another user puts at the path of a monitor's output (in a directory of
// theirs that anyone may write, with no sticky bit): a link to a file of the
// victim's, or a FIFO anyone may open. The victim's monitor refuses it at
// once, and the victim's file is as it was.
TEST_F(TwoAccountsTest, OutputPathsAnotherUserPreparedAreRefusedAtOnce) {
  ScratchDirectory victims, attackers;
  ASSERT_EQ(chown(victims.path().c_str(), victim, victim), 0);
  ASSERT_EQ(chown(attackers.path().c_str(), attacker, attacker), 0);
  ASSERT_EQ(chmod(attackers.path().c_str(), 0777), 0);
  const std::string notes = victims / "notes.txt";
  std::ofstream(notes) << "precious\n";
  ASSERT_EQ(chown(notes.c_str(), victim, victim), 0);
  struct Case {
    const char* name;
    const char* option;
    bool fifo;  // else a link to the victim's notes
  };
  for (Case c : {Case{"LinkAtTheCapture", "--pcap", false}, Case{"LinkAtTheRecording", "--record", false},
                 Case{"LinkAtTheLog", "--log", false}, Case{"FifoAtTheCapture", "--pcap", true},
                 Case{"FifoAtTheLog", "--log", true}}) {
    SCOPED_TRACE(c.name);
    const std::string at = attackers / "out";
    if (c.fifo) {
      ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);
      ASSERT_EQ(chmod(at.c_str(), 0666), 0);
    } else {
      ASSERT_EQ(symlink(notes.c_str(), at.c_str()), 0);
    }
    ASSERT_EQ(lchown(at.c_str(), attacker, attacker), 0);
    PtyPair pty;
    openToAll(pty);
    MonitorAs monitor(victim, {pty.hostName(), "--seconds", "1", c.option, at});
    std::optional<MonitorAs::Result> result = monitor.await(3000);
    ASSERT_TRUE(result) << "the monitor hung on the output";
    EXPECT_EQ(result->status, 1) << result->output;
    EXPECT_LT(result->elapsedMs, 900) << "the monitor got past the output to its time limit";
    EXPECT_NE(result->output.find("cannot write the"), std::string::npos) << result->output;
    std::ifstream kept(notes);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), "precious\n");
    fs::remove(at);
  }
}

}  // namespace
}  // namespace lanewire::posix
