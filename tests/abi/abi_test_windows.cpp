// Loads korimbal.dll by its module name, as a Windows host does, resolves the
// exports by name and reads the DLL's export table to check that it exports
// nothing but the documented names, undecorated.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "export_names.h"
#include "korimbal.h"

namespace {

using korimbal::abi::AllExports;

// Holds one LoadLibrary reference and releases it at the end of the test; a copy would free the
// module twice.
class Library {
 public:
  Library() : module_(LoadLibraryA(KORIMBAL_MODULE_NAME)) {}
  ~Library() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  HMODULE module() const { return module_; }
  // Asks Windows for the full path of the loaded module, so that the export table is read from the
  // very file the loader chose.
  std::string path() const {
    char buffer[MAX_PATH] = {};
    GetModuleFileNameA(module_, buffer, MAX_PATH);
    return buffer;
  }
  void* Find(const std::string& name) const {
    return reinterpret_cast<void*>(GetProcAddress(module_, name.c_str()));
  }

 private:
  HMODULE module_;
};

// Copies a structure out of the raw bytes without needing alignment. A read past the end yields a
// zeroed value, so an empty file fails the signature comparison instead of being parsed.
template <typename T>
T Read(const std::vector<char>& file, std::size_t offset) {
  T value{};
  if (offset + sizeof(T) <= file.size()) std::memcpy(&value, file.data() + offset, sizeof(T));
  return value;
}

// The names in the PE export directory of a DLL file.
std::vector<std::string> ExportedNames(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  // The DOS header stores the offset of the PE signature at 0x3C. The file header follows the 4
  // signature bytes, and the optional header follows that.
  const auto pe = Read<std::uint32_t>(file, 0x3C);
  if (Read<std::uint32_t>(file, pe) != IMAGE_NT_SIGNATURE) return {};
  const auto header = Read<IMAGE_FILE_HEADER>(file, pe + 4);
  const std::size_t optional = pe + 4 + sizeof(IMAGE_FILE_HEADER);
  // The magic must be read first, because the data directories lie at different offsets in 32-bit
  // and 64-bit optional headers. Entry 0 is the export directory.
  const auto magic = Read<WORD>(file, optional);
  IMAGE_DATA_DIRECTORY exports{};
  if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    exports = Read<IMAGE_OPTIONAL_HEADER64>(file, optional).DataDirectory[0];
  } else {
    exports = Read<IMAGE_OPTIONAL_HEADER32>(file, optional).DataDirectory[0];
  }
  // The section table starts after the size recorded in the file header, which need not equal the
  // size of the structure.
  const std::size_t sections = optional + header.SizeOfOptionalHeader;
  // Directory entries hold addresses relative to the loaded image, while this code reads the file
  // on disk. With a section at address 0x2000 and raw data at 0x1200, 0x2345 maps to 0x1545.
  const auto toOffset = [&](DWORD rva) -> std::size_t {
    for (WORD i = 0; i < header.NumberOfSections; ++i) {
      const auto s = Read<IMAGE_SECTION_HEADER>(file, sections + i * sizeof(IMAGE_SECTION_HEADER));
      if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.Misc.VirtualSize) {
        return rva - s.VirtualAddress + s.PointerToRawData;
      }
    }
    return 0;
  };
  const auto directory = Read<IMAGE_EXPORT_DIRECTORY>(file, toOffset(exports.VirtualAddress));
  std::vector<std::string> names;
  const std::size_t table = toOffset(directory.AddressOfNames);
  // The name table is an array of 32-bit image addresses, each leading to a zero-terminated
  // string, so both levels need translating. Exports that have just an ordinal do not appear in
  // it.
  for (DWORD i = 0; i < directory.NumberOfNames; ++i) {
    const std::size_t at = toOffset(Read<DWORD>(file, table + 4 * i));
    names.emplace_back(file.data() + at);
  }
  return names;
}

TEST(SharedLibrary, LoadsByModuleName) {
  Library library;
  ASSERT_NE(library.module(), nullptr) << GetLastError();
}

TEST(SharedLibrary, ResolvesEveryExportByName) {
  Library library;
  ASSERT_NE(library.module(), nullptr);
  for (const std::string& name : AllExports()) {
    EXPECT_NE(library.Find(name), nullptr) << name;
  }
}

TEST(SharedLibrary, ExportsNothingButTheDocumentedNames) {
  Library library;
  ASSERT_NE(library.module(), nullptr);
  const std::vector<std::string> exported = ExportedNames(library.path());
  ASSERT_FALSE(exported.empty()) << library.path();
  const std::set<std::string> unique(exported.begin(), exported.end());
  EXPECT_EQ(unique.size(), exported.size()) << "a name is exported twice";
  // Exact comparison also catches decoration: a name exported with a leading underscore or an @
  // suffix would differ from the documented one.
  EXPECT_EQ(unique, AllExports());
}

TEST(SharedLibrary, VersionExportAnswersThroughTheLoadedModule) {
  Library library;
  ASSERT_NE(library.module(), nullptr);
  using VersionFn = int32_t(KORIMBAL_CALL*)(void);
  // The cast must carry the export's calling convention, since on 32-bit x86 a mismatch can
  // unbalance the stack.
  auto version = reinterpret_cast<VersionFn>(library.Find("GetDllVer"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version(), KORIMBAL_VERSION);
}

}  // namespace
