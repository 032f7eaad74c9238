// lanewire-extcap's help against its reader of Wireshark's calls: every
// option the help (and so its man page and completion) lists is one the
// reader takes, with a value exactly where the help names one.
#include <gtest/gtest.h>

#include "arguments.h"
#include "extcap_help.h"
#include "extcap_request.h"

namespace lanewire::tools {
namespace {

// A value the reader takes for `option`: the first of its listed words, a
// number where it names one, else any text.
std::string sampleValue(const OptionText& option) {
  if (std::size_t bar = option.help.find('|'); bar != std::string::npos) return option.help.substr(0, bar);
  return option.valueName == "N" ? "9600" : "x";
}

TEST(ExtcapHelp, EveryOptionItListsIsReadWithTheValueItNames) {
  const ToolHelp help = extcapHelp();
  for (const OptionText& option : help.options) {
    if (option.name.empty()) continue;
    for (const std::string& name : {option.name, option.alias}) {
      if (name.empty()) continue;
      // Last on the line, so a value the reader wants and the help does not name is missing.
      std::vector<std::string> words{"--extcap-interface", "lanewire-COM5", "--fifo", "capture.fifo"};
      words.push_back(option.valueName.empty() ? name : name + "=" + sampleValue(option));
      try {
        parseExtcapRequest(words);
      } catch (const UsageError& error) {
        ADD_FAILURE() << words.back() << ", as the help lists it: " << error.what();
      }
    }
  }
}

}  // namespace
}  // namespace lanewire::tools
