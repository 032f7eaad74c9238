// Serial ports on Linux: every tty in sysfs with a device behind it (ttyUSB,
// ttyACM, ttyS and the like; a ttyS whose UART type is unknown is a slot with
// no UART and is left out), and the /dev/serial/by-id links that name them.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "port_list_posix.h"
#include "system_reason.h"

namespace lanewire::tools {
namespace {

// How far above a tty's device to look for its driver and USB strings:
// a ttyUSB's product is on the USB device, two levels above its port.
constexpr int kLevelsToSearch = 4;

bool exists(const std::string& path) {
  struct stat status{};
  return stat(path.c_str(), &status) == 0;
}

std::string firstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

std::string linkTarget(const std::string& path) {
  char target[PATH_MAX];
  ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

std::string baseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool entries(const std::string& directory, std::vector<std::string>& names, int& code) {
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) {
    code = errno;
    return false;
  }
  while (dirent* entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  }
  closedir(listing);
  return true;
}

// The serial core's UART types, as the kernel numbers them.
std::string uartType(const std::string& number) {
  static const char* const kNames[] = {"unknown", "8250", "16450", "16550", "16550A", "Cirrus", "16650", "16650V2",
                                       "16750", "Startech", "16C950", "16654", "16850", "RSA"};
  char* end = nullptr;
  unsigned long value = std::strtoul(number.c_str(), &end, 10);
  if (end != nullptr && *end == '\0' && value < sizeof kNames / sizeof kNames[0]) return std::string("UART ") + kNames[value];
  return "UART type " + number;
}

// "ftdi_sio: FTDI FT232R USB UART, serial A1B2C3": the driver of the tty's
// device, and the strings of the USB device above it when there is one.
std::string describe(const std::string& root, const std::string& classDirectory) {
  char resolved[PATH_MAX];
  std::string driver;
  std::string product;
  std::string where;
  if (realpath((classDirectory + "/device").c_str(), resolved) != nullptr) {
    std::string directory = resolved;
    std::string devices = root + "/sys/devices";
    for (int level = 0; level < kLevelsToSearch && directory.size() > devices.size(); ++level) {
      std::string target = linkTarget(directory + "/driver");
      // On newer kernels a UART's tty hangs below the serial core's own "port" and "ctrl"
      // devices (bus serial-base); the hardware's driver is above them.
      if (driver.empty() && !target.empty() && target.find("/bus/serial-base/") == std::string::npos) {
        driver = baseName(target);
      }
      if (product.empty() && exists(directory + "/product")) {
        std::string manufacturer = firstLine(directory + "/manufacturer");
        product = (manufacturer.empty() ? "" : manufacturer + " ") + firstLine(directory + "/product");
        std::string serial = firstLine(directory + "/serial");
        if (!serial.empty()) product += ", serial " + serial;
      }
      directory.erase(directory.find_last_of('/'));
    }
  }
  std::string type = firstLine(classDirectory + "/type");
  std::string description = driver.empty() ? "serial device" : driver;
  if (!product.empty()) description += ": " + product;
  else if (!type.empty()) description += ": " + uartType(type);
  return description;
}

}  // namespace

bool listSerialPortsUnder(const std::string& root, std::vector<SerialPort>& ports, std::string& error) {
  ports.clear();
  std::string classes = root + "/sys/class/tty";
  std::vector<std::string> ttys;
  int code = 0;
  if (!entries(classes, ttys, code)) {
    error = "cannot read " + classes + ": " + tools::errnoReason(code);
    return false;
  }
  for (const std::string& tty : ttys) {
    std::string classDirectory = classes + "/" + tty;
    // Consoles and pseudo-terminals have no device; a UART slot left empty has type 0.
    if (!exists(classDirectory + "/device") || firstLine(classDirectory + "/type") == "0") continue;
    if (!exists(root + "/dev/" + tty)) continue;
    ports.push_back({"/dev/" + tty, describe(root, classDirectory)});
  }
  std::string byId = root + "/dev/serial/by-id";
  std::vector<std::string> links;
  if (entries(byId, links, code)) {
    for (const std::string& link : links) {
      std::string target = linkTarget(byId + "/" + link);
      if (!target.empty()) ports.push_back({"/dev/serial/by-id/" + link, "link to /dev/" + baseName(target)});
    }
  }
  std::sort(ports.begin(), ports.end(), [](const SerialPort& a, const SerialPort& b) { return portNameLess(a.name, b.name); });
  return true;
}

bool listSerialPorts(std::vector<SerialPort>& ports, std::string& error) { return listSerialPortsUnder("", ports, error); }

}  // namespace lanewire::tools
