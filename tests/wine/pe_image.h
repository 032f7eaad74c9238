// Reads a loaded module's export and import directories, and redirects its
// imports, so tests can check the DLL's interface and watch the system calls
// it makes on the real Win32 API.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace lanewire::wine {

struct ExportEntry {
  std::string name;
  unsigned ordinal;
};

struct ExportDirectory {
  std::string libraryName;
  std::vector<ExportEntry> entries;  // in name-pointer order
};

ExportDirectory readExports(HMODULE module);
std::vector<std::string> importedLibraries(HMODULE module);

// Points the module's import of `function` from `library` at `replacement`
// and returns the address it had, or nullptr when the module imports no such
// function. Restore by patching the old address back.
void* redirectImport(HMODULE module, const char* library, const char* function, void* replacement);

// The module's version resource: FileVersion from the string table, and the
// numeric file version as "major.minor.patch".
std::string fileVersionString(HMODULE module, const char* key);
std::string numericFileVersion(HMODULE module);

}  // namespace lanewire::wine
