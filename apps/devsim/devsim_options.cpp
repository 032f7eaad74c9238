/*
 * Turns the command line into DevsimSettings through one table of options, whose rows hold both
 * the help text and the function that stores a value. Parsing and help use the same table, so a
 * row added there reaches both. The rows store what they read without comparing options;
 * parseDevsimSettings then checks how they fit together and builds the load last.
 */
#include "devsim_options.h"

#include <tuple>

#include "line_options.h"
#include "numbers.h"
#include "option_values.h"

namespace lanewire::tools {
namespace {

// The upper bound given to the parser is what makes the cast to 32 bits lossless.
std::uint32_t small(const std::string& option, const std::string& text, std::uint64_t minimum = 0) {
  return static_cast<std::uint32_t>(
      parsedValue(option, text, [minimum](std::string_view t) { return parseUnsigned(t, minimum, UINT32_MAX); }));
}

std::vector<OptionRow<DevsimSettings>> makeRows() {
  using S = DevsimSettings;
  std::vector<OptionRow<S>> rows = {
      {"--script", "FILE", "send the frames of a device script (\"-\": standard input)",
       [](S& s, const std::string& v) { s.scriptPath = v; }},
      {"--load", "COUNT", "send COUNT generated frames, shaped by the next four",
       [](S& s, const std::string& v) {
         // Kept as an optional apart from the shape, so the checks can tell whether --load was
         // given, whatever its count.
         s.loadCount = parsedValue("--load", v, [](std::string_view t) { return parseUnsigned(t, UINT64_MAX); });
       }},
      {"--size", "N[-M]", "payload size, or a range to draw from (default 16)",
       [](S& s, const std::string& v) {
         std::tie(s.loadShape.minSize, s.loadShape.maxSize) = parsedValue("--size", v, parseSizeRange);
         // Notes that the option was given, which the values cannot tell: "--size 16" leaves the
         // shape equal to its default.
         s.loadShaped = true;
       }},
      {"--mix", "A:B", "channel 0 : channel 1 frames (default 1:1)",
       [](S& s, const std::string& v) {
         std::tie(s.loadShape.channelWeights[0], s.loadShape.channelWeights[1]) = parsedValue("--mix", v, parseChannelMix);
         s.loadShaped = true;
       }},
      {"--rate", "N", "frames per second, at least 1 (default: as fast as the line\ntakes them)",
       [](S& s, const std::string& v) {
         // The minimum is 1 because a stored 0 means no limit on the rate.
         s.loadShape.framesPerSecond = small("--rate", v, 1);
         s.loadShaped = true;
       }},
      {"--seed", "N", "for the sizes drawn from a range (default 1)",
       [](S& s, const std::string& v) {
         s.loadShape.seed = small("--seed", v);
         s.loadShaped = true;
       }},
      {"--echo", "CH", "send every chunk the host writes back as a frame on channel CH",
       [](S& s, const std::string& v) { s.device.echoChannel = small("--echo", v); }},
      {"--linger", "T", "after the frames, keep receiving for T (e.g. 2s, 500ms);\nwith neither --script nor --load: until Ctrl-C, or for T",
       [](S& s, const std::string& v) {
         // The limit of 4000000 s is 4000000000 ms, which still fits the 32 bits of lingerMs (at
         // most 4294967295).
         s.lingerMs = parsedValue("--linger", v, [](std::string_view t) { return parseDurationMs(t, TimeUnit::Seconds); },
                                  "a duration up to 4000000 s");
       }},
      {"--quiet", "", "print only the summary", [](S& s, const std::string&) { s.device.quiet = true; }},
      {"--help", "", "this text", [](S& s, const std::string&) { s.help = true; }, "-h"},
      {"--version", "", "the simulator's version", [](S& s, const std::string&) { s.version = true; }},
      {"", "", "Line setup (after opening; unset parts stay as the port has them):", nullptr},
  };
  // The line options follow the heading that ends the table above, so a simulator option of its
  // own belongs before that heading. embeddedRows ties them to the line member of the settings.
  for (auto& row : embeddedRows(lineOptionRows(), &S::line)) rows.push_back(std::move(row));
  return rows;
}

}  // namespace

const std::vector<OptionRow<DevsimSettings>>& devsimOptionRows() {
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid.
  static const std::vector<OptionRow<DevsimSettings>> rows = makeRows();
  return rows;
}

ToolHelp devsimHelp() {
  ToolHelp help;
  help.tool = "lanewire-devsim";
  help.synopsis = "PORT [options]";
  help.summary = "play a lanewire device on a serial port from a script";
  help.options = optionTexts(devsimOptionRows());
  help.notes = {
      {HelpNote::Form::Display,
       "Script lines: CHANNEL PAYLOAD [split=N,..] [gap=T] [truncate=N] [corrupt=N,..] [word=N]\n"
       "              delay T | receive COUNT [echo=CH] [timeout=T] | # comment"},
      {HelpNote::Form::Paragraph,
       "Ctrl-C (or SIGINT, SIGTERM) stops it, also inside a write; a second one quits at once."}};
  help.exitStatus =
      "0 done, 1 a system failure or a script's receive timed out,\n"
      "2 a bad command line or script, 130 a second Ctrl-C.";
  return help;
}

std::string devsimUsage() { return usageText(devsimHelp()); }

DevsimSettings parseDevsimSettings(int argc, char** argv) {
  DevsimSettings settings;
  parseOptions(devsimOptionRows(), argc, argv, settings, settings.port);
  // Comes before the checks, so that --help works without a port.
  if (settings.help || settings.version) return settings;
  if (settings.port.empty()) throw UsageError("no port given");
  if (settings.loadCount && !settings.scriptPath.empty()) throw UsageError("--script and --load do not go together");
  // Without --load these options would have no effect, so they are refused instead of being
  // dropped silently.
  if (settings.loadShaped && !settings.loadCount) throw UsageError("--size, --mix, --rate and --seed shape --load");
  checkLineSettings(settings.line);
  if (settings.loadCount) {
    // The load is set when --load was given and stays empty otherwise, which is what simulate
    // tests. "--load 100 --rate 50" gives 100 frames at 50 a second, with the default 16-byte
    // payloads.
    settings.load = settings.loadShape;
    settings.load->count = *settings.loadCount;
  }
  return settings;
}

}  // namespace lanewire::tools
