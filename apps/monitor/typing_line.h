// The line being typed on a terminal whose own line editing and echo are
// off: kept here, echoed as it is typed, and taken off the screen and drawn
// again around whatever else the session prints, so that arriving frames do
// not split it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace lanewire::tools {

class TypingLine {
 public:
  // Takes the screen's cursor to the start of its line and erases the line.
  using LineClearer = void (*)(std::ostream& screen);

  // Echoes go to `screen`, the terminal the user types at, whose line
  // `clear` erases (the system's way: system.h's clearTypedLine).
  TypingLine(std::ostream& screen, LineClearer clear) : screen_(screen), clear_(clear) {}

  // Takes typed bytes: each is echoed; backspace (DEL or BS) takes back the
  // last character; Enter (CR or LF) ends the line; other control bytes but
  // tab are dropped. Returns the lines ended,
  // without their line ends.
  // Ctrl-D (or Ctrl-Z, a Windows console's) ends the input, as it does at a
  // terminal in its own line mode: the bytes after it are not taken, and the
  // partial line is the last one.
  std::vector<std::string> type(const std::uint8_t* bytes, std::size_t count);
  bool endTyped();
  // The session is over: the partial line is taken off the screen, and
  // nothing typed from now on is echoed or taken.
  void leave();

  // While one is held the partial line is off the screen and no echo is
  // drawn; the line is drawn again when it goes. Take it before writing
  // anything to the terminal, and write whole lines under it.
  class Cleared {
   public:
    explicit Cleared(TypingLine* line);
    ~Cleared();
    Cleared(const Cleared&) = delete;
    Cleared& operator=(const Cleared&) = delete;

   private:
    TypingLine* line_;
  };

 private:
  void erase();
  void eraseLastCharacter();

  std::ostream& screen_;
  LineClearer clear_;
  std::mutex mutex_;
  std::string partial_;
  bool endTyped_ = false;
};

}  // namespace lanewire::tools
