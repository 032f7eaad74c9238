// lanewire-devsim: plays the device's end of a link on a serial port, with
// plain system calls: scripted frames, generated load, faults on purpose,
// and what the host writes shown or echoed back.
#include <iostream>
#include <string>
#include <tuple>

#include "arguments.h"
#include "device_session.h"
#include "failure_report.h"
#include "input_file.h"
#include "numbers.h"
#include "os.h"

namespace lanewire::tools {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: lanewire-devsim PORT [options]\n"
    "  --script FILE      send the frames of a device script (\"-\": standard input)\n"
    "  --load COUNT       send COUNT generated frames, shaped by:\n"
    "    --size N[-M]     payload size, or a range to draw from (default 16)\n"
    "    --mix A:B        channel 0 : channel 1 frames (default 1:1)\n"
    "    --rate N         frames per second (default: as fast as the line takes them)\n"
    "    --seed N         for the sizes drawn from a range (default 1)\n"
    "  --echo CH          send every chunk the host writes back as a frame on channel CH\n"
    "  --linger T         after the frames, keep receiving for T (e.g. 2s, 500ms);\n"
    "                     with neither --script nor --load: until Ctrl-C, or for T\n"
    "  --baud N           set the line to N baud, 8N1, after opening\n"
    "  --quiet            print only the summary\n"
    "Script lines: CHANNEL PAYLOAD [split=N,..] [gap=T] [truncate=N] [corrupt=N,..] [word=N]\n"
    "              delay T | receive COUNT [echo=CH] [timeout=T] | # comment\n";

struct Settings {
  std::string port;
  std::string scriptPath;
  std::optional<LoadPlan> load;
  std::optional<std::uint32_t> lingerMs;
  std::optional<std::uint32_t> baud;
  DeviceOptions device;
};

Settings parseSettings(int argc, char** argv) {
  Settings settings;
  LoadPlan load;
  std::optional<std::uint64_t> loadCount;
  bool shaped = false;
  Arguments arguments(argc, argv);
  auto count = [](std::string_view text) { return parseUnsigned(text, UINT64_MAX); };
  auto small = [](std::string_view text) { return parseUnsigned(text); };
  auto duration = [](std::string_view text) { return parseDurationMs(text, TimeUnit::Seconds); };
  while (!arguments.done()) {
    const std::string& word = arguments.next();
    if (word == "--script") {
      settings.scriptPath = arguments.valueOf(word);
    } else if (word == "--load") {
      loadCount = parsedValue(arguments, word, count);
    } else if (word == "--size") {
      std::tie(load.minSize, load.maxSize) = parsedValue(arguments, word, parseSizeRange);
      shaped = true;
    } else if (word == "--mix") {
      std::tie(load.channelWeights[0], load.channelWeights[1]) = parsedValue(arguments, word, parseChannelMix);
      shaped = true;
    } else if (word == "--rate") {
      load.framesPerSecond = static_cast<std::uint32_t>(parsedValue(arguments, word, small));
      shaped = true;
    } else if (word == "--seed") {
      load.seed = static_cast<std::uint32_t>(parsedValue(arguments, word, small));
      shaped = true;
    } else if (word == "--echo") {
      settings.device.echoChannel = static_cast<std::uint32_t>(parsedValue(arguments, word, small));
    } else if (word == "--linger") {
      settings.lingerMs = parsedValue(arguments, word, duration);
    } else if (word == "--baud") {
      settings.baud = static_cast<std::uint32_t>(parsedValue(arguments, word, small));
    } else if (word == "--quiet") {
      settings.device.quiet = true;
    } else if (word.rfind("--", 0) == 0 || !settings.port.empty()) {
      throw UsageError("unexpected argument " + word);
    } else {
      settings.port = word;
    }
  }
  if (settings.port.empty()) throw UsageError("no port given");
  if (loadCount && !settings.scriptPath.empty()) throw UsageError("--script and --load do not go together");
  if (shaped && !loadCount) throw UsageError("--size, --mix, --rate and --seed shape --load");
  if (loadCount) {
    settings.load = load;
    settings.load->count = *loadCount;
  }
  return settings;
}

// The script's steps, or nullopt after reporting its faults as FILE:LINE: message.
std::optional<Script> loadScript(const std::string& path) {
  Bytes bytes = readInputFile(path);
  Script script = parseScript(std::string(bytes.begin(), bytes.end()));
  for (const ScriptError& error : script.errors) std::cerr << path << ':' << error.line << ": " << error.message << '\n';
  if (!script.errors.empty()) return std::nullopt;
  return script;
}

int simulate(const Settings& settings, const std::optional<Script>& script) {
  os::Handle port = os::openPort(settings.port);
  if (port == 0) {
    reportSystemFailure("lanewire-devsim", "cannot open " + settings.port);
    return kExitFailure;
  }
  if (settings.baud && !os::setLine(port, *settings.baud)) {
    reportSystemFailure("lanewire-devsim", "cannot set " + settings.port + " to " + std::to_string(*settings.baud) + " baud");
  }
  os::watchInterrupts();
  std::cout << "device on " << settings.port << '\n' << std::flush;
  DeviceSession session(port, settings.port, settings.device, std::cout);
  int status = 0;
  try {
    if (script) session.runScript(*script);
    if (settings.load) session.runLoad(*settings.load);
    // Without frames to send, the device only listens: until Ctrl-C unless --linger bounds it.
    std::optional<std::uint32_t> lingerMs = settings.lingerMs;
    if ((script || settings.load) && !lingerMs) lingerMs = 0;
    session.linger(lingerMs);
  } catch (const DeviceError& error) {
    std::cerr << "lanewire-devsim: " << error.what() << '\n';
    status = kExitFailure;
  }
  session.printSummary();
  os::closePort(port);
  return status;
}

}  // namespace
}  // namespace lanewire::tools

int main(int argc, char** argv) {
  using namespace lanewire::tools;
  Settings settings;
  std::optional<Script> script;
  try {
    settings = parseSettings(argc, argv);
    if (!settings.scriptPath.empty()) {
      script = loadScript(settings.scriptPath);
      if (!script) return kExitUsage;
    }
  } catch (const UsageError& error) {
    std::cerr << "lanewire-devsim: " << error.what() << '\n' << kUsage;
    return kExitUsage;
  }
  return simulate(settings, script);
}
