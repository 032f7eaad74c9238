// lanewire-devsim: plays the device's end of a link on a serial port, with
// plain system calls: scripted frames, generated load, faults on purpose,
// and what the host writes shown or echoed back.
#include <iostream>
#include <string>
#include <tuple>

#include "arguments.h"
#include "device_session.h"
#include "exit_status.h"
#include "failure_report.h"
#include "input_file.h"
#include "line_settings.h"
#include "numbers.h"
#include "os.h"

namespace lanewire::tools {
namespace {

constexpr char kTool[] = "lanewire-devsim";

// The %LINE% marker is a slot that usage() fills. It has to stay in the text exactly once and
// spelled this way: without it, find() returns npos and replace() throws std::out_of_range.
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
    "  --quiet            print only the summary\n"
    "  --help, -h         this text;  --version: the simulator's version\n"
    "Line setup (after opening; unset parts stay as the port has them):\n"
    "%LINE%"
    "Script lines: CHANNEL PAYLOAD [split=N,..] [gap=T] [truncate=N] [corrupt=N,..] [word=N]\n"
    "              delay T | receive COUNT [echo=CH] [timeout=T] | # comment\n"
    "Ctrl-C (or SIGINT, SIGTERM) stops it, also inside a write; a second one quits at once.\n"
    "Exit status: 0 done, 1 a system failure or a script's receive timed out,\n"
    "2 a bad command line or script, 130 a second Ctrl-C.\n";

std::string usage() {
  std::string text = kUsage;
  text.replace(text.find("%LINE%"), 6, kLineOptionsUsage);
  return text;
}

// What the command line asked for. An empty optional means the option was not given, which differs
// from a zero: `--load 0` still counts as a load, and `--linger 0` as a bound.
struct Settings {
  std::string port;
  std::string scriptPath;
  std::optional<LoadPlan> load;
  std::optional<std::uint32_t> lingerMs;
  LineSettings line;
  bool help = false;
  bool version = false;
  DeviceOptions device;
};

// Works in two stages. The loop takes the words in whatever order they come, and the checks
// between options wait until it is done, so --size may stand before --load. An option handled here
// that is given twice keeps its last value. An unexpected word throws even beside --help, since
// only the checks after the loop are skipped then.
Settings parseSettings(int argc, char** argv) {
  Settings settings;
  // The shape is gathered apart from settings.load, because settings.load being set is what tells
  // simulate() to run a load.
  LoadPlan load;
  std::optional<std::uint64_t> loadCount;
  bool shaped = false;
  Arguments arguments(argc, argv);
  auto count = [](std::string_view text) { return parseUnsigned(text, UINT64_MAX); };
  auto small = [](std::string_view text) { return parseUnsigned(text); };
  // A bare number is read in seconds here, while the durations inside a script are read in
  // milliseconds: `--linger 2` is 2000 ms, `delay 2` is 2 ms.
  auto duration = [](std::string_view text) { return parseDurationMs(text, TimeUnit::Seconds); };
  while (!arguments.done()) {
    const std::string word = arguments.next();
    if (word == "--help" || word == "-h") {
      settings.help = true;
    } else if (word == "--version") {
      settings.version = true;
    } else if (takeLineOption(word, arguments, settings.line)) {
    } else if (word == "--script") {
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
      settings.lingerMs = parsedValue(arguments, word, duration, "a duration up to 4000000 s");
    } else if (word == "--quiet") {
      settings.device.quiet = true;
    } else if (word.rfind("--", 0) == 0 || !settings.port.empty()) {
      // Reached for an unknown option and for a second positional word. A word with a single dash
      // other than -h is not caught as an option: it becomes the port if none is set yet.
      throw UsageError("unexpected argument " + word);
    } else {
      settings.port = word;
    }
  }
  // Returns ahead of the checks so that `--help` works without a port.
  if (settings.help || settings.version) return settings;
  if (settings.port.empty()) throw UsageError("no port given");
  if (loadCount && !settings.scriptPath.empty()) throw UsageError("--script and --load do not go together");
  if (shaped && !loadCount) throw UsageError("--size, --mix, --rate and --seed shape --load");
  // Tests whether --load was given, not whether its count is above zero.
  if (loadCount) {
    settings.load = load;
    settings.load->count = *loadCount;
  }
  return settings;
}

// The script's steps, or nullopt after reporting its faults as FILE:LINE: message.
std::optional<Script> loadScript(const std::string& path) {
  Bytes bytes = readInputFile(path);
  // The temporary string may go at the end of this statement: a faultless script holds its own
  // copy of the text.
  Script script = parseScript(std::string(bytes.begin(), bytes.end()));
  for (const ScriptError& error : script.errors) std::cerr << path << ':' << error.line << ": " << error.message << '\n';
  // parseScript keeps the messages of the first 20 faulty lines only. With 25 faulty lines, 20 are
  // printed and this adds "5 more faulty lines not shown (25 in all)".
  if (script.faultyLines > script.errors.size()) {
    std::cerr << path << ": " << script.faultyLines - script.errors.size() << " more faulty lines not shown ("
              << script.faultyLines << " in all)\n";
  }
  // One faulty line refuses the whole script, so a device never plays part of one.
  if (script.faultyLines > 0) return std::nullopt;
  return script;
}

// Runs one session on the port and returns the exit status. The order matters: the line is set up
// before the session uses the handle, and put back before the handle is closed, because the
// restore works through it. A script without steps still counts as a script here, so it does not
// turn the run into open-ended listening.
int simulate(const Settings& settings, const std::optional<Script>& script) {
  os::Handle port = os::openSerialLine(settings.port);
  if (port == os::kNoHandle) {
    reportSystemFailure(kTool, "cannot open " + settings.port);
    return kExitFailure;
  }
  os::SystemLine line(port);
  LineSetup setup(line, settings.line);
  if (auto fault = setup.setUp()) {
    reportLineFault(kTool, settings.port, *fault);
    // The restore runs after a failed setup too, since some of the settings may already have been
    // applied. The status is a failure whatever it returns.
    restoreLine(kTool, settings.port, setup);
    os::closePort(port);
    return kExitFailure;
  }
  os::watchInterrupts();
  if (!settings.device.quiet) std::cout << "device on " << settings.port << '\n' << std::flush;
  DeviceSession session(port, settings.port, settings.device, std::cout);
  int status = kExitSuccess;
  try {
    if (script) session.runScript(*script, settings.scriptPath == "-" ? "standard input" : settings.scriptPath);
    if (settings.load) session.runLoad(*settings.load);
    // Without frames to send, the device only listens: until Ctrl-C unless --linger bounds it.
    std::optional<std::uint32_t> lingerMs = settings.lingerMs;
    // Three cases reach linger(): a given --linger passes through as it is; frames without
    // --linger become 0, so the run ends after them; neither leaves nullopt, which sets no time
    // limit.
    if ((script || settings.load) && !lingerMs) lingerMs = 0;
    session.linger(lingerMs);
  } catch (const WriteInterrupted& error) {
    // An interrupted write is reported but keeps the success status, as stopping the simulator is
    // a normal way to end it. It skips the remaining frames and the linger, then goes on to the
    // summary, the restore and the close.
    std::cerr << kTool << ": " << error.what() << '\n';
  } catch (const DeviceError& error) {
    std::cerr << kTool << ": " << error.what() << '\n';
    status = kExitFailure;
  }
  session.printSummary();
  // A line that could not be put back turns even a successful run into a failure.
  if (!restoreLine(kTool, settings.port, setup)) status = kExitFailure;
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
    if (settings.help) {
      std::cout << usage();
      return kExitSuccess;
    }
    if (settings.version) {
      // The pointer size gives the build's width: 8 bytes print as 64-bit.
      std::cout << kTool << ' ' << LANEWIRE_TOOLS_VERSION << " (" << sizeof(void*) * 8 << "-bit)\n";
      return kExitSuccess;
    }
    if (!settings.scriptPath.empty()) {
      // The script is parsed in full before simulate() opens the port, so a faulty one ends the
      // run without touching the line.
      script = loadScript(settings.scriptPath);
      if (!script) return kExitUsage;
    }
  } catch (const UsageError& error) {
    // The whole usage when nothing useful was given; otherwise the fault alone.
    std::cerr << kTool << ": " << error.what() << '\n'
              << (argc <= 1 ? usage() : std::string(kTool) + " --help lists the options\n");
    return kExitUsage;
  }
  return simulate(settings, script);
}
