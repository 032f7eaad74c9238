#include "line_settings.h"

namespace lanewire::tools {

std::string LineSettings::describe() const {
  static const char kParity[] = {'N', 'O', 'E', 'M', 'S'};
  static const char* const kStop[] = {"1", "1.5", "2"};
  static const char* const kFlow[] = {"", " rtscts", " xonxoff"};
  std::string text;
  if (baud) text = std::to_string(*baud) + " baud ";
  if (framingGiven()) {
    text += std::to_string(dataBits.value_or(8)) + kParity[static_cast<int>(parity.value_or(Parity::None))] +
            kStop[static_cast<int>(stopBits.value_or(StopBits::One))] + kFlow[static_cast<int>(flow.value_or(Flow::None))];
  }
  if (dtr) text += std::string(text.empty() ? "" : " ") + "DTR " + (*dtr ? "on" : "off");
  if (rts) text += std::string(text.empty() ? "" : " ") + "RTS " + (*rts ? "on" : "off");
  if (inputQueue) text += std::string(text.empty() ? "" : " ") + "input queue " + std::to_string(*inputQueue) + " bytes";
  return text;
}

}  // namespace lanewire::tools
