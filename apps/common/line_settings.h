// A serial line's setup as both tools' command lines give it: rate, framing,
// flow control, the modem lines and (on Windows) the driver's input queue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lanewire::tools {

enum class Parity { None, Odd, Even, Mark, Space };
enum class StopBits { One, OneAndHalf, Two };
enum class Flow { None, RtsCts, XonXoff };

// Unset fields keep what the port has. Once any framing field is given, the
// others of rate aside take 8N1 without flow control, so a line is never left
// half set by an earlier program.
struct LineSettings {
  std::optional<std::uint32_t> baud;
  std::optional<std::uint8_t> dataBits;
  std::optional<Parity> parity;
  std::optional<StopBits> stopBits;
  std::optional<Flow> flow;
  std::optional<bool> dtr;
  std::optional<bool> rts;
  std::optional<std::uint32_t> inputQueue;  // bytes; Windows only

  bool framingGiven() const { return baud || dataBits || parity || stopBits || flow; }
  bool anyGiven() const { return framingGiven() || dtr || rts || inputQueue; }
  // "115200 baud 8N1", "9600 baud 7E2 rtscts": what the port was asked for.
  std::string describe() const;
};

}  // namespace lanewire::tools
