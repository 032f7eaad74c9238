// Device scripts: what the simulated device sends and waits for, one step a
// line.
//
//   # a comment; blank lines are skipped
//   0 "temperature=21.5"          a frame: channel, then payload (hex and/or
//   1 00 ff 02                    "quoted strings"); options may follow:
//   0 "split" split=6 gap=200ms   written in parts ending at these frame offsets
//   0 "cut short" truncate=15     only the first 15 bytes of the frame sent
//   1 "bad" corrupt=4,8           these frame bytes sent inverted
//   0 "tagged" word=0xcafe        the header's first word
//   delay 250ms                   a pause (a bare number is milliseconds)
//   receive 13 echo=1 timeout=5s  wait for 13 bytes from the host, and send
//                                 them back as a frame on channel 1
//
// Offsets count the frame's bytes from the first header byte (the payload
// starts at 12).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "byte_syntax.h"

namespace lanewire::tools {

struct FrameStep {
  std::uint32_t firstWord = 0;
  std::uint32_t channel = 0;
  Bytes payload;
  std::vector<std::size_t> splits;  // offsets, increasing, where one write ends and the next begins
  std::uint32_t gapMs = 100;        // pause between the parts of a split frame
  std::optional<std::size_t> truncatedSize;
  std::vector<std::size_t> corrupted;  // offsets of bytes sent inverted
};

struct DelayStep {
  std::uint32_t milliseconds = 0;
};

struct ReceiveStep {
  std::size_t count = 0;
  std::uint32_t timeoutMs = 10000;
  std::optional<std::uint32_t> echoChannel;
};

struct Step {
  int line = 0;
  std::variant<FrameStep, DelayStep, ReceiveStep> action;
};

struct ScriptError {
  int line = 0;
  std::string message;
};

struct Script;

// A script's steps, parsed again from its text as they are walked, so that
// a long script costs about its text and no more.
class ScriptSteps {
 public:
  class iterator {
   public:
    using value_type = Step;
    using difference_type = std::ptrdiff_t;
    using pointer = const Step*;
    using reference = const Step&;
    using iterator_category = std::input_iterator_tag;

    iterator() = default;
    const Step& operator*() const { return *step_; }
    const Step* operator->() const { return &*step_; }
    iterator& operator++();
    // Every iterator past the last step is the end.
    bool operator==(const iterator& other) const {
      return step_.has_value() == other.step_.has_value() && (!step_ || at_ == other.at_);
    }
    bool operator!=(const iterator& other) const { return !(*this == other); }

   private:
    friend class ScriptSteps;
    explicit iterator(std::string_view text) : text_(text) { ++*this; }
    std::string_view text_;
    std::size_t at_ = 0;
    int line_ = 0;
    std::optional<Step> step_;
  };

  iterator begin() const { return text_ ? iterator(*text_) : iterator(); }
  iterator end() const { return iterator(); }
  bool empty() const { return begin() == end(); }
  std::size_t size() const;
  // Every step at once, for a short script.
  std::vector<Step> all() const;

 private:
  friend Script parseScript(std::string_view text);
  std::shared_ptr<const std::string> text_;  // none when the script has faults
};

// At most this many faults are kept with their messages; the rest are counted.
inline constexpr std::size_t kShownScriptErrors = 20;

struct Script {
  ScriptSteps steps;                // none when there are faults
  std::vector<ScriptError> errors;  // the first kShownScriptErrors faulty lines, in order
  std::size_t faultyLines = 0;      // all of them
};

Script parseScript(std::string_view text);

// The writes that put a frame on the line, after its corruption and truncation.
std::vector<Bytes> frameWrites(const FrameStep& frame);

}  // namespace lanewire::tools
