/*
 * Prints the port list as two aligned columns, and gives the ordering that compares runs of digits
 * in names by value.
 */
#include "port_list.h"

#include <algorithm>
#include <cctype>

namespace lanewire::tools {

int printSerialPorts(std::ostream& out, std::ostream& err) {
  std::vector<SerialPort> ports;
  std::string error;
  if (!listSerialPorts(ports, error)) {
    err << "lanewire-monitor: " << error << '\n';
    return 1;
  }
  // An empty list still returns 0, and the note goes to `err` so that `out` carries port lines
  // only.
  if (ports.empty()) err << "lanewire-monitor: the system lists no serial ports\n";
  std::size_t width = 0;
  for (const SerialPort& port : ports) width = std::max(width, port.name.size());
  // With COM3 and COM10 the width is 5, so COM3 gets three spaces and COM10 two.
  for (const SerialPort& port : ports) out << port.name << std::string(width + 2 - port.name.size(), ' ') << port.description << '\n';
  out.flush();
  return 0;
}

bool portNameLess(const std::string& left, const std::string& right) {
  std::size_t i = 0;
  std::size_t j = 0;
  auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  while (i < left.size() && j < right.size()) {
    if (digit(left[i]) && digit(right[j])) {
      std::size_t leftEnd = i;
      std::size_t rightEnd = j;
      while (leftEnd < left.size() && digit(left[leftEnd])) ++leftEnd;
      while (rightEnd < right.size() && digit(right[rightEnd])) ++rightEnd;
      // Leading zeros aside, the longer run of digits is the larger number.
      while (i + 1 < leftEnd && left[i] == '0') ++i;
      while (j + 1 < rightEnd && right[j] == '0') ++j;
      // The digits are never converted, so a long run cannot overflow: 10 against 9 is settled by
      // two digits against one.
      if (leftEnd - i != rightEnd - j) return leftEnd - i < rightEnd - j;
      int order = left.compare(i, leftEnd - i, right, j, rightEnd - j);
      if (order != 0) return order < 0;
      i = leftEnd;
      j = rightEnd;
    } else {
      if (left[i] != right[j]) return left[i] < right[j];
      ++i;
      ++j;
    }
  }
  // A name that is the start of the other comes first; COM01 and COM1 both run out here, so
  // neither is less.
  return left.size() - i < right.size() - j;
}

}  // namespace lanewire::tools
