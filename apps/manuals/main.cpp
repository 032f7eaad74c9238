// lanewire-manuals: writes a tool's man page and bash completion from the
// tool's own help description, as the build runs it (cmake/tool_manuals.cmake):
//
//   lanewire-manuals TOOL VERSION MAN_PAGE COMPLETION
//
// Each file is written beside its place and renamed into it, so a failed run
// leaves no half-written page for the build to take as made.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "devsim_options.h"
#include "extcap_help.h"
#include "monitor_options.h"
#include "tool_manuals.h"

namespace {

using namespace lanewire::tools;

struct Tool {
  ToolHelp (*help)();
  std::vector<std::string> seeAlso;
};

const std::map<std::string, Tool>& tools() {
  static const std::map<std::string, Tool> known = {
      {"lanewire-monitor", {monitorHelp, {"lanewire-devsim", "lanewire-extcap"}}},
      {"lanewire-devsim", {devsimHelp, {"lanewire-monitor"}}},
      {"lanewire-extcap", {extcapHelp, {"lanewire-monitor"}}},
  };
  return known;
}

bool written(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path made = path;
  made += ".new";
  {
    std::ofstream file(made, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
      std::cerr << "lanewire-manuals: cannot write " << made << '\n';
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(made, path, error);
  if (error) std::cerr << "lanewire-manuals: cannot rename " << made << ": " << error.message() << '\n';
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || tools().count(argv[1]) == 0) {
    std::cerr << "usage: lanewire-manuals lanewire-monitor|lanewire-devsim|lanewire-extcap VERSION MAN_PAGE COMPLETION\n";
    return 2;
  }
  const Tool& tool = tools().at(argv[1]);
  const ToolHelp help = tool.help();
  if (!written(argv[3], manPage(help, argv[2], tool.seeAlso))) return 1;
  if (!written(argv[4], bashCompletion(help))) return 1;
  return 0;
}
