#include "library_location.h"

#include <filesystem>
#include <system_error>

// The install's library folder relative to its program folder, from the
// build's install directories ("../lib" unless configured otherwise).
#ifndef LANEWIRE_INSTALLED_LIBRARY_FOLDER
#define LANEWIRE_INSTALLED_LIBRARY_FOLDER "../lib"
#endif

namespace lanewire::tools {
namespace {

bool isFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::string locateLibrary(const std::string& programDirectory, const std::string& fileName) {
  std::string beside = programDirectory + fileName;
  if (isFile(beside)) return beside;
  std::string installed = programDirectory + LANEWIRE_INSTALLED_LIBRARY_FOLDER "/" + fileName;
  if (isFile(installed)) return std::filesystem::path(installed).lexically_normal().string();
  return beside;
}

}  // namespace lanewire::tools
