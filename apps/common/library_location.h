// Where the tools find the lanewire library when no --library names one.
#pragma once

#include <string>

namespace lanewire::tools {

// The library file `fileName` for a program in `programDirectory` (which ends
// in a separator, or is empty): beside the program, as in the build tree and
// the Windows packages; else in the installed prefix's library folder, seen
// from the program's (../lib, or wherever the prefix keeps its libraries);
// else the path beside the program, so the failure to load it names that.
std::string locateLibrary(const std::string& programDirectory, const std::string& fileName);

}  // namespace lanewire::tools
