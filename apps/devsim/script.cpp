/*
 * Turns script text into steps, and frames into the byte strings to write. parseScript walks the
 * text once and passes each line to stepOf, which splits it into tokens and hands them to the
 * builder for a frame, a delay or a receive; the steps are dropped and only the faults are kept. A
 * faultless text is stored in ScriptSteps, whose iterator runs nextLine and stepOf over it again
 * as steps are asked for. frameWrites relies on the offset checks made in frameStep.
 */
#include "script.h"

#include <algorithm>

#include "arguments.h"
#include "frame_encoding.h"
#include "numbers.h"

namespace lanewire::tools {
namespace {

struct Option {
  std::string name;
  std::string value;
};

// Splits "name=value"; nullopt for a token without '='.
std::optional<Option> asOption(const Token& token) {
  // Quoting makes a token plain payload, so "gap=5" in quotes is sent as text and not read as an
  // option.
  if (token.quoted) return std::nullopt;
  std::size_t equals = token.text.find('=');
  if (equals == std::string::npos) return std::nullopt;
  return Option{token.text.substr(0, equals), token.text.substr(equals + 1)};
}

std::uint64_t number(std::string_view text, std::string_view what, std::uint64_t maximum = UINT32_MAX) {
  auto value = parseUnsigned(text, maximum);
  if (!value) throw SyntaxError(std::string(what) + " '" + clipped(text) + "' is not a number");
  return *value;
}

std::uint32_t duration(std::string_view text, std::string_view what) {
  auto value = parseDurationMs(text, TimeUnit::Milliseconds);
  if (!value) throw SyntaxError(std::string(what) + " '" + clipped(text) + "' is not a duration up to 46 days");
  return *value;
}

// Reads a comma-separated list: "4,8" gives 4 and 8. The loop condition is <= so that an empty
// item, also one after a trailing comma, is still handed to number() and not silently passed over.
std::vector<std::size_t> offsets(std::string_view text, std::string_view what) {
  std::vector<std::size_t> list;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t comma = std::min(text.find(',', start), text.size());
    list.push_back(static_cast<std::size_t>(number(text.substr(start, comma - start), what)));
    start = comma + 1;
  }
  return list;
}

// Tokens after the channel are payload or options in any order, and payload pieces are appended as
// they come. The offsets are checked after the loop, because the frame's size is not known before
// the last token.
FrameStep frameStep(const std::vector<Token>& tokens) {
  FrameStep frame;
  frame.channel = static_cast<std::uint32_t>(number(tokens[0].text, "channel"));
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    auto option = asOption(tokens[i]);
    if (!option) {
      appendBytes(tokens[i], frame.payload);
    } else if (option->name == "split") {
      frame.splits = offsets(option->value, "split offset");
    } else if (option->name == "gap") {
      frame.gapMs = duration(option->value, "gap");
    } else if (option->name == "truncate") {
      frame.truncatedSize = static_cast<std::size_t>(number(option->value, "truncate size"));
    } else if (option->name == "corrupt") {
      frame.corrupted = offsets(option->value, "corrupt offset");
    } else if (option->name == "word") {
      frame.firstWord = static_cast<std::uint32_t>(number(option->value, "word"));
    } else {
      throw SyntaxError("unknown frame option '" + clipped(option->name) + "'");
    }
  }
  // Offsets count from the header's first byte. For `0 "cut short"` the size is 12 + 9 = 21, so
  // truncate=15 is accepted and truncate=21 refused.
  std::size_t size = kFrameHeaderSize + frame.payload.size();
  if (frame.truncatedSize && *frame.truncatedSize >= size) {
    throw SyntaxError("truncate=" + std::to_string(*frame.truncatedSize) + " does not cut the " +
                      std::to_string(size) + "-byte frame short");
  }
  // Splits and corruption are measured against what is really sent: after truncate=15, offset 15
  // is already out of range.
  std::size_t sent = frame.truncatedSize.value_or(size);
  for (std::size_t i = 0; i < frame.splits.size(); ++i) {
    std::size_t at = frame.splits[i];
    // Strictly increasing offsets inside the frame keep each part at one byte or more.
    if (at == 0 || at >= sent || (i > 0 && at <= frame.splits[i - 1])) {
      throw SyntaxError("split offsets must increase and lie inside the " + std::to_string(sent) + " bytes sent");
    }
  }
  for (std::size_t at : frame.corrupted) {
    if (at >= sent) throw SyntaxError("corrupt offset " + std::to_string(at) + " is past the " + std::to_string(sent) + " bytes sent");
  }
  return frame;
}

DelayStep delayStep(const std::vector<Token>& tokens) {
  if (tokens.size() != 2) throw SyntaxError("delay takes one duration, e.g. delay 250ms");
  return DelayStep{duration(tokens[1].text, "delay")};
}

ReceiveStep receiveStep(const std::vector<Token>& tokens) {
  // The option test gives `receive echo=1` the message about the missing count, not one about a
  // bad number.
  if (tokens.size() < 2 || asOption(tokens[1])) throw SyntaxError("receive takes a byte count, e.g. receive 13");
  ReceiveStep receive;
  receive.count = static_cast<std::size_t>(number(tokens[1].text, "byte count"));
  for (std::size_t i = 2; i < tokens.size(); ++i) {
    auto option = asOption(tokens[i]);
    if (option && option->name == "timeout") {
      receive.timeoutMs = duration(option->value, "timeout");
    } else if (option && option->name == "echo") {
      receive.echoChannel = static_cast<std::uint32_t>(number(option->value, "echo channel"));
    } else {
      throw SyntaxError("unexpected '" + clipped(tokens[i].text) + "' after receive (options: timeout=, echo=)");
    }
  }
  return receive;
}

// The step on one line of a script, or nullopt for a blank or comment line.
// Throws SyntaxError for a faulty line.
std::optional<Step> stepOf(std::string_view content, int line) {
  std::vector<Token> tokens = tokenize(content);
  if (tokens.empty()) return std::nullopt;
  const Token& first = tokens[0];
  // The quoted test on the first token keeps a quoted word from being taken as a keyword or a
  // channel.
  if (!first.quoted && first.text == "delay") return Step{line, delayStep(tokens)};
  if (!first.quoted && first.text == "receive") return Step{line, receiveStep(tokens)};
  if (!first.quoted && parseUnsigned(first.text)) return Step{line, frameStep(tokens)};
  throw SyntaxError("expected a channel number, delay or receive, not '" + clipped(first.text) + "'");
}

// Editors on Windows often start a UTF-8 file with a byte-order mark.
std::string_view withoutByteOrderMark(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  return text;
}

// The next line of `text` from `at`, which moves past it.
std::string_view nextLine(std::string_view text, std::size_t& at) {
  // A last line without a newline ends at the text's end. `at` then lands one past the size, so
  // callers loop while at < size.
  std::size_t end = std::min(text.find('\n', at), text.size());
  std::string_view content = text.substr(at, end - at);
  at = end + 1;
  return content;
}

}  // namespace

// Skips blank and comment lines but counts them, so a step's line number matches the one
// parseScript would report. Running out of text leaves step_ empty, which makes the iterator equal
// to end().
ScriptSteps::iterator& ScriptSteps::iterator::operator++() {
  step_.reset();
  while (!step_ && at_ < text_.size()) step_ = stepOf(nextLine(text_, at_), ++line_);
  return *this;
}

// Parses the whole text again at each call, so its cost grows with the script.
std::size_t ScriptSteps::size() const { return static_cast<std::size_t>(std::distance(begin(), end())); }

std::vector<Step> ScriptSteps::all() const { return std::vector<Step>(begin(), end()); }

Script parseScript(std::string_view text) {
  Script script;
  text = withoutByteOrderMark(text);
  int line = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::string_view content = nextLine(text, at);
    ++line;
    try {
      stepOf(content, line);
    } catch (const SyntaxError& error) {
      // The walk goes on after a fault, so that one run reports several. Beyond the limit only the
      // count grows.
      if (script.errors.size() < kShownScriptErrors) script.errors.push_back({line, error.what()});
      ++script.faultyLines;
    }
  }
  // The text is stored without its byte-order mark, and only when each line has parsed, so walking
  // the steps does not meet a SyntaxError.
  if (script.faultyLines == 0) script.steps.text_ = std::make_shared<const std::string>(text);
  return script;
}

std::vector<Bytes> frameWrites(const FrameStep& frame) {
  Bytes bytes = encodeFrame(frame.firstWord, frame.channel, frame.payload);
  // Inverts all eight bits, so 0x0f goes out as 0xf0. The offsets index the encoded frame directly
  // and must lie inside it.
  for (std::size_t at : frame.corrupted) bytes[at] = static_cast<std::uint8_t>(~bytes[at]);
  if (frame.truncatedSize) bytes.resize(*frame.truncatedSize);
  std::vector<Bytes> writes;
  std::size_t from = 0;
  // Each split closes one write, and the rest follows after the loop: a 17-byte frame with split=6
  // becomes writes of 6 and 11 bytes. Without splits there is a single write.
  for (std::size_t to : frame.splits) {
    writes.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
    from = to;
  }
  writes.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
  return writes;
}

}  // namespace lanewire::tools
