// A port's line as a tool sets it up and puts it back as it was found: the
// one place both tools do so, each with its own close around it.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "line_settings.h"
#include "tool_seam.h"

namespace lanewire::tools {

class OpenedLine {
 public:
  // `found`: the line's state from before the port was opened, put back in place of what setUp() finds.
  OpenedLine(SerialPorts& ports, PortHandle port, const LineSettings& settings,
             std::unique_ptr<SavedLine> found = nullptr)
      : line_(ports, port, std::move(found)), setup_(line_, settings) {}
  OpenedLine(const OpenedLine&) = delete;
  OpenedLine& operator=(const OpenedLine&) = delete;

  // Saves the line, applies what was asked and reads it back: nothing when
  // the line has all that was asked (or nothing was asked).
  std::optional<LineFault> setUp() { return setup_.setUp(); }
  // Puts the line back as setUp() found it, once; false, after `tool` says
  // why on `err`, when it could not.
  bool putBack(const char* tool, const std::string& portName, std::ostream& err) {
    if (putBack_) return true;
    putBack_ = true;
    std::optional<std::string> failed = setup_.putBack(portName);
    if (failed) err << tool << ": " << *failed << '\n';
    return !failed;
  }

 private:
  PortLine line_;
  LineSetup setup_;
  bool putBack_ = false;
};

}  // namespace lanewire::tools
