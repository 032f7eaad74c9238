// Lines from standard input, a terminal's or a pipe's, read on a thread of
// their own so that a read that waits holds nothing else up; the session
// takes what has come each time it looks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "typing_line.h"

namespace lanewire::tools {

class TypedLines {
 public:
  virtual ~TypedLines() = default;
  // The lines complete so far and not yet taken, in order, without their
  // line ends; then, once input has ended, ended() is true.
  virtual std::vector<std::string> take() = 0;
  virtual bool ended() = 0;
};

// Up to `count` bytes of standard input as they come; 0 at its end.
using ReadSome = std::function<std::size_t(std::uint8_t* destination, std::size_t count)>;

class StandardInputLines : public TypedLines {
 public:
  // Starts the reading thread. It is never joined: a read may wait for ever,
  // and the process ends around it.
  // With `typing`, standard input is a terminal whose own line editing is
  // off: the bytes are typed into it, which echoes and edits them.
  explicit StandardInputLines(ReadSome readSome, TypingLine* typing = nullptr);
  std::vector<std::string> take() override;
  bool ended() override;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace lanewire::tools
