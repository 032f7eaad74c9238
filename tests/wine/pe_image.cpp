/*
 * Walks a module as the loader mapped it: the data directories in its headers lead to the export
 * and import tables, and the resource functions lead to its version block. Table addresses are
 * offsets from the image base, which is what the module handle points to. The readers copy what
 * they find into strings and vectors, and give an empty result when the directory or resource is
 * absent. Only redirectImport writes to the image, by swapping one pointer in the import address
 * table.
 */
#include "pe_image.h"

#include <cstring>

namespace lanewire::wine {
namespace {

const BYTE* base(HMODULE module) { return reinterpret_cast<const BYTE*>(module); }

// The DOS header at the image base holds the offset of the NT headers. IMAGE_NT_HEADERS has the
// layout of this program's own bitness, which a module loaded for execution in this process
// shares.
const IMAGE_DATA_DIRECTORY& directory(HMODULE module, int which) {
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base(module) + dos->e_lfanew);
  return nt->OptionalHeader.DataDirectory[which];
}

template <class T>
const T* at(HMODULE module, DWORD rva) {
  return reinterpret_cast<const T*>(base(module) + rva);
}

}  // namespace

ExportDirectory readExports(HMODULE module) {
  ExportDirectory result;
  const IMAGE_DATA_DIRECTORY& dir = directory(module, IMAGE_DIRECTORY_ENTRY_EXPORT);
  if (dir.VirtualAddress == 0) return result;
  auto exports = at<IMAGE_EXPORT_DIRECTORY>(module, dir.VirtualAddress);
  result.libraryName = at<char>(module, exports->Name);
  auto names = at<DWORD>(module, exports->AddressOfNames);
  auto ordinals = at<WORD>(module, exports->AddressOfNameOrdinals);
  // The name and ordinal arrays run in parallel, so one index serves both. Stored ordinals count
  // from zero and Base shifts them: with Base 1, a stored 0 becomes ordinal 1. Functions exported
  // by ordinal alone do not appear here.
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    result.entries.push_back({at<char>(module, names[i]), ordinals[i] + static_cast<unsigned>(exports->Base)});
  }
  return result;
}

std::vector<std::string> importedLibraries(HMODULE module) {
  std::vector<std::string> result;
  const IMAGE_DATA_DIRECTORY& dir = directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
  if (dir.VirtualAddress == 0) return result;
  // The descriptor array carries no count; an entry with a zero Name ends it.
  for (auto imp = at<IMAGE_IMPORT_DESCRIPTOR>(module, dir.VirtualAddress); imp->Name != 0; ++imp) {
    result.push_back(at<char>(module, imp->Name));
  }
  return result;
}

void* redirectImport(HMODULE module, const char* library, const char* function, void* replacement) {
  const IMAGE_DATA_DIRECTORY& dir = directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
  for (auto imp = at<IMAGE_IMPORT_DESCRIPTOR>(module, dir.VirtualAddress); imp->Name != 0; ++imp) {
    if (lstrcmpiA(at<char>(module, imp->Name), library) != 0) continue;
    // Two parallel arrays: the first still holds the names after loading, while the loader has
    // filled the second with function addresses. Stepping through them together finds the slot
    // that belongs to a name.
    auto names = at<IMAGE_THUNK_DATA>(module, imp->OriginalFirstThunk);
    auto slots = const_cast<IMAGE_THUNK_DATA*>(at<IMAGE_THUNK_DATA>(module, imp->FirstThunk));
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal has no name entry, so its value must not be followed as an address.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto byName = at<IMAGE_IMPORT_BY_NAME>(module, static_cast<DWORD>(names->u1.AddressOfData));
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      DWORD oldProtection = 0;
      // The slot may lie in a read-only page, so it is made writable for this one store and then
      // given its old protection back.
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &oldProtection);
      void* previous = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, oldProtection, &oldProtection);
      return previous;
    }
  }
  return nullptr;
}

std::string fileVersionString(HMODULE module, const char* key) {
  HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16) /* RT_VERSION */);
  if (info == nullptr) return {};
  const BYTE* block = static_cast<const BYTE*>(LockResource(LoadResource(module, info)));
  DWORD size = SizeofResource(module, info);
  // Scan the resource for the key as a UTF-16 string, and take the value after it.
  std::wstring wideKey(key, key + std::strlen(key));
  const std::size_t keyBytes = (wideKey.size() + 1) * sizeof(wchar_t);
  // The key is compared together with its terminating zero, so a longer key that merely begins
  // with it does not match. Steps of two bytes follow the UTF-16 units.
  for (DWORD offset = 0; offset + keyBytes < size; offset += 2) {
    if (std::memcmp(block + offset, wideKey.c_str(), keyBytes) != 0) continue;
    // For "FileVersion" keyBytes is 24; a match at offset 146 ends at 170, and rounding up to a
    // multiple of four puts the value at 172.
    DWORD value = (offset + static_cast<DWORD>(keyBytes) + 3) & ~3u;  // values are 32-bit aligned
    std::string result;
    // Each UTF-16 unit is cut down to one char, so only ASCII text comes through unchanged.
    for (auto p = reinterpret_cast<const wchar_t*>(block + value); *p != 0; ++p) result += static_cast<char>(*p);
    return result;
  }
  return {};
}

std::string numericFileVersion(HMODULE module) {
  HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16));
  if (info == nullptr) return {};
  const BYTE* block = static_cast<const BYTE*>(LockResource(LoadResource(module, info)));
  DWORD size = SizeofResource(module, info);
  for (DWORD offset = 0; offset + sizeof(VS_FIXEDFILEINFO) <= size; offset += 4) {
    auto fixed = reinterpret_cast<const VS_FIXEDFILEINFO*>(block + offset);
    if (fixed->dwSignature != 0xFEEF04BD) continue;
    // Each DWORD packs two 16-bit parts: 0x00010002 and 0x00030004 give "1.2.3", and the fourth
    // part is left out.
    return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) +
           "." + std::to_string(HIWORD(fixed->dwFileVersionLS));
  }
  return {};
}

}  // namespace lanewire::wine
