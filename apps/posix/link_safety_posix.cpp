// Linux: the line's holder from the advisory locks the kernel lists (the lock
// the library takes on every line it opens), else from the descriptors of the
// processes this user may look into; the exclusion from the library's lock
// file, checked by the library's own rule.
#include "system.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "pump_lock_file_posix.h"

namespace lanewire::tools {
namespace {

constexpr char kPumpMutexName[] = "VEK_DEVICE_LANEWIRE";

// The pid of a FLOCK line of /proc/locks on the file (`node`): "N: FLOCK
// ADVISORY WRITE PID MAJOR:MINOR:INODE START END", the device numbers in hex.
std::optional<long> flockHolder(const struct stat& node) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, file;
    long pid = 0;
    if (!(fields >> number >> kind >> mode >> access >> pid >> file) || kind != "FLOCK") continue;
    unsigned major = 0, minor = 0;
    unsigned long inode = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%lu", &major, &minor, &inode) != 3) continue;
    if (makedev(major, minor) == node.st_dev && inode == node.st_ino && pid > 0) return pid;
  }
  return std::nullopt;
}

// Another process with a descriptor open on the device, among those whose
// descriptors this user may read.
std::optional<long> descriptorHolder(const struct stat& node) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return std::nullopt;
  std::optional<long> holder;
  const long self = getpid();
  while (dirent* process = readdir(processes)) {
    char* end = nullptr;
    long pid = std::strtol(process->d_name, &end, 10);
    if (*end != 0 || pid <= 0 || pid == self) continue;
    std::string fds = "/proc/" + std::string(process->d_name) + "/fd";
    DIR* descriptors = opendir(fds.c_str());
    if (descriptors == nullptr) continue;
    while (dirent* fd = readdir(descriptors)) {
      struct stat open{};
      if (fd->d_name[0] == '.' || stat((fds + "/" + fd->d_name).c_str(), &open) != 0) continue;
      if (S_ISCHR(open.st_mode) && open.st_rdev == node.st_rdev) {
        holder = pid;
        break;
      }
    }
    closedir(descriptors);
    if (holder) break;
  }
  closedir(processes);
  return holder;
}

// The process's program name: the kernel keeps 15 bytes of it in comm, so
// the base name of its first argument stands in where comm begins it. Both
// are the process's own choice, so bytes a terminal would act on are shown
// as '?'.
std::string programName(const std::string& directory) {
  std::string name;
  std::getline(std::ifstream(directory + "/comm"), name);
  std::string first;
  std::getline(std::ifstream(directory + "/cmdline"), first, '\0');
  std::string base = first.substr(first.find_last_of('/') + 1);
  if (!name.empty() && base.size() > name.size() && base.compare(0, name.size(), name) == 0) name = base;
  for (char& byte : name) {
    if (static_cast<unsigned char>(byte) < 0x20 || byte == '\x7f') byte = '?';
  }
  return name;
}

std::string describeProcess(long pid) {
  std::string directory = "/proc/" + std::to_string(pid);
  std::string name = programName(directory);
  std::string user;
  struct stat status{};
  if (stat(directory.c_str(), &status) == 0) {
    passwd* entry = getpwuid(status.st_uid);
    user = entry != nullptr ? entry->pw_name : std::to_string(status.st_uid);
  }
  std::string described = name.empty() ? "a process" : name;
  described += " (pid " + std::to_string(pid);
  if (!user.empty()) described += ", user " + user;
  return described + ")";
}

}  // namespace

std::string SystemPorts::lineHolder(const std::string& port) {
  struct stat node{};
  if (stat(port.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) return {};
  std::optional<long> pid = flockHolder(node);
  if (!pid) pid = descriptorHolder(node);
  return pid ? describeProcess(*pid) : std::string();
}

std::string SystemPorts::exclusionGap() {
  std::string path = pump_lock::lockFilePath(kPumpMutexName);
  if (!path.empty()) {
    int fd = pump_lock::openLockFile(path, O_RDONLY);
    bool shared = fd >= 0 && pump_lock::lockHolder(fd).has_value();
    if (fd >= 0) close(fd);
    if (shared) return {};
  }
  return "the library's pumps here are not kept out of this user's other processes: no directory only this user "
         "can write holds its named mutex. Set XDG_RUNTIME_DIR (or XDG_CACHE_HOME) to a directory of your own "
         "that neither group nor others may write, or remove /tmp/lanewire-" +
         std::to_string(getuid()) + " if it is not yours";
}

}  // namespace lanewire::tools
