/*
 * Turns the lines waiting in typed_ into writes or breaks on the session port. sendTyped drains
 * the queue and hands each line to sendLine, which picks between write and sendBreak; bad syntax
 * comes back up as a SyntaxError and costs just that line. A port failure is warned about instead
 * of thrown, and write also latches writeFailed_, which the session reads at its end to choose the
 * exit status.
 */
#include "interactive_sender.h"

#include <thread>

#include "arguments.h"
#include "byte_syntax.h"
#include "line_signals.h"
#include "piece_writes.h"

namespace lanewire::tools {
namespace {

std::string byteCount(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

}  // namespace

InteractiveSender::InteractiveSender(MonitorSeam& seam, const SessionPort& port, TypedLines& typed,
                                     SessionObserver* observer, SessionMessages messages, SendNotes notes)
    : seam_(seam),
      port_(port),
      typed_(typed),
      observer_(observer),
      messages_(std::move(messages)),
      notes_(notes) {}

void InteractiveSender::sendTyped() {
  for (const std::string& line : typed_.take()) {
    ++lineNumber_;
    try {
      sendLine(line);
    } catch (const SyntaxError& error) {
      messages_.warn("standard input line " + std::to_string(lineNumber_) + ": " + error.what());
    }
  }
  // The session runs on to its limits: a pipe that ends is no reason to stop.
  if (!endTold_ && typed_.ended()) {
    endTold_ = true;
    if (notes_ == SendNotes::Told) messages_.note("standard input ended; the session goes on to its limits");
  }
}

void InteractiveSender::sendLine(const std::string& line) {
  std::vector<Token> tokens = tokenize(line);
  if (tokens.empty()) return;
  // Just an unquoted first word is the command; "break" in quotes is sent as text. Byte lines are
  // parsed again from the whole line, since the tokens serve only to recognise the command.
  if (tokens[0].quoted || tokens[0].text != "break") return write(parseByteList(line));
  if (tokens.size() > 2) throw SyntaxError("break takes one duration, e.g. break 250");
  std::uint32_t milliseconds = kTypedBreakMs;
  if (tokens.size() == 2) {
    // A quoted duration, as in break "250", is refused like an unreadable one.
    std::optional<std::uint32_t> given = tokens[1].quoted ? std::nullopt : parseBreakMs(tokens[1].text);
    if (!given) throw SyntaxError("break: cannot use '" + clipped(tokens[1].text) + "' (1 ms to 10 s)");
    milliseconds = *given;
  }
  sendBreak(milliseconds);
}

void InteractiveSender::write(const Bytes& bytes) {
  std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
  // The pump runs on its own thread: between pieces it gets its turn at the port.
  PiecesWritten pieces = writeInPieces(seam_.link, port_.handle, bytes, writePieceBytes(seam_.ports, port_.handle), [this] {
    std::this_thread::yield();
    return !seam_.stop.requested();
  });
  std::uint32_t written = pieces.written;
  bool ok = !pieces.refused;
  // The reason is taken before anything else makes a system call.
  std::string reason = ok ? std::string() : seam_.ports.lastErrorText();
  // The observer is given what went out even when the rest was refused: of 100 bytes refused after
  // 64, it gets the first 64.
  if (written > 0 && observer_ != nullptr) observer_->sent(0, Bytes(bytes.begin(), bytes.begin() + written));
  if (!ok) {
    writeFailed_ = true;
    messages_.warn("cannot write to " + port_.name + ": " + reason);
  } else if (written < size) {
    // A write can fall short without a refusal, as when the callback above answers false on a stop
    // request.
    writeFailed_ = true;
    messages_.warn("sent only " + std::to_string(written) + " of " + byteCount(size) + " to " + port_.name);
  } else if (notes_ == SendNotes::Told) {
    messages_.note("sent " + byteCount(written));
  }
}

void InteractiveSender::sendBreak(std::uint32_t milliseconds) {
  // The tools:: prefix is needed: inside the class the plain name finds this member, not the free
  // function.
  std::optional<std::string> fault = tools::sendBreak(seam_.ports, seam_.clock, seam_.stop, port_.handle, milliseconds);
  if (fault) {
    messages_.warn("no break sent on " + port_.name + ": " + *fault);
  } else if (notes_ == SendNotes::Told) {
    messages_.note("sent a break of " + std::to_string(milliseconds) + " ms");
  }
}

}  // namespace lanewire::tools
