// The DLL as a host tool's loader sees it: its export directory, what it
// imports, its version resource and its calling convention.
#include <gtest/gtest.h>

#include "pe_image.h"
#include "test_bench.h"

namespace lanewire::wine {
namespace {

TEST(InterfaceTest, ExportsTheSixNamesByOrdinalInAlphabeticalOrder) {
  ExportDirectory exports = readExports(library().module);
  std::string expectedName = sizeof(void*) == 8 ? "lanewire64.dll" : "lanewire32.dll";
  EXPECT_EQ(exports.libraryName, expectedName);
  const char* names[] = {"zqaVekLwCloseHandle",  "zqaVekLwCreateFile",   "zqaVekLwGetReceiveSize",
                         "zqaVekLwReadFile",     "zqaVekLwSetDebugMode", "zqaVekLwWriteFile"};
  ASSERT_EQ(exports.entries.size(), 6u);
  for (unsigned i = 0; i < 6; ++i) {
    EXPECT_EQ(exports.entries[i].name, names[i]);
    EXPECT_EQ(exports.entries[i].ordinal, i + 1) << names[i];
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(library().module, MAKEINTRESOURCEA(i + 1))),
              reinterpret_cast<void*>(GetProcAddress(library().module, names[i])));
  }
}

TEST(InterfaceTest, ImportsOnlyKernel32AndTheSystemCRuntime) {
  std::vector<std::string> imports = importedLibraries(library().module);
  for (std::string& name : imports) CharUpperA(name.data());
  EXPECT_EQ(imports, (std::vector<std::string>{"KERNEL32.DLL", "MSVCRT.DLL"}));
}

TEST(InterfaceTest, CarriesTheVersionOfItsHeader) {
  EXPECT_EQ(numericFileVersion(library().module), LANEWIRE_VERSION_STRING);
  EXPECT_EQ(fileVersionString(library().module, "FileVersion"), LANEWIRE_VERSION_STRING);
  EXPECT_EQ(fileVersionString(library().module, "ProductVersion"), LANEWIRE_VERSION_STRING);
  EXPECT_NE(fileVersionString(library().module, "FileDescription"), "");
}

#if defined(__i386__)
// Calls SetDebugMode(0, value) pushing both arguments, and returns how many
// bytes of them were still on the stack after the call: 8 for cdecl (the
// caller cleans up), 0 if the callee had popped them as stdcall does.
int argumentBytesLeftAfterCall(void* function, int value) {
  int left;
  asm volatile(
      "mov %%esp, %%esi\n\t"
      "push %2\n\t"
      "push $0\n\t"
      "call *%1\n\t"
      "mov %%esi, %%ecx\n\t"
      "sub %%esp, %%ecx\n\t"
      "mov %%esi, %%esp\n\t"
      : "=c"(left)
      : "D"(function), "b"(value)
      : "eax", "edx", "esi", "memory", "cc");
  return left;
}

TEST(InterfaceTest, ThirtyTwoBitExportsAreCdecl) {
  void* setDebugMode = reinterpret_cast<void*>(library().setDebugMode);
  EXPECT_EQ(argumentBytesLeftAfterCall(setDebugMode, 0), 8);
}
#endif

TEST(InterfaceTest, SetDebugModeKeepsTheLowByte) {
  for (auto [value, stored] : {std::pair{256, 0}, {2, 2}, {0x1FF, 0xFF}, {0, 0}}) {
    EXPECT_EQ(library().setDebugMode(0, value), stored) << value;
  }
}

}  // namespace
}  // namespace lanewire::wine
