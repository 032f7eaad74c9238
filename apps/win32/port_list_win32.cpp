// Serial ports on Windows: the system's serial-port map in the registry,
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, where each value's name is the
// driver's device and its data the COM name a program opens.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "port_list.h"

namespace lanewire::tools {
namespace {

constexpr const char* kSerialPortMap = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr DWORD kLongestValueName = 16383;  // the registry's own limit

std::string reasonFor(LONG code) {
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ')) --length;
  std::string reason(text, length);
  return (reason.empty() ? "unknown error" : reason) + " (error " + std::to_string(code) + ")";
}

}  // namespace

bool listSerialPorts(std::vector<SerialPort>& ports, std::string& error) {
  ports.clear();
  HKEY map = nullptr;
  LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialPortMap, 0, KEY_QUERY_VALUE, &map);
  // The map exists only while some port does.
  if (status == ERROR_FILE_NOT_FOUND) return true;
  if (status != ERROR_SUCCESS) {
    error = std::string("cannot read HKLM\\") + kSerialPortMap + ": " + reasonFor(status);
    return false;
  }
  std::string name(kLongestValueName + 1, '\0');
  for (DWORD index = 0;; ++index) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    BYTE data[512] = {};
    DWORD dataLength = sizeof data - 1;
    DWORD type = 0;
    status = RegEnumValueA(map, index, name.data(), &nameLength, nullptr, &type, data, &dataLength);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_MORE_DATA) continue;  // not a COM name: those are short
    if (status != ERROR_SUCCESS) {
      error = std::string("cannot read HKLM\\") + kSerialPortMap + ": " + reasonFor(status);
      RegCloseKey(map);
      return false;
    }
    if (type != REG_SZ) continue;
    std::string comName(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), dataLength));
    if (!comName.empty()) ports.push_back({comName, std::string(name.data(), nameLength)});
  }
  RegCloseKey(map);
  std::sort(ports.begin(), ports.end(), [](const SerialPort& a, const SerialPort& b) { return portNameLess(a.name, b.name); });
  return true;
}

}  // namespace lanewire::tools
