// Loads the shared library by its module name, as a host does, resolves the
// exports by name and reads its dynamic symbol table to check that it exports
// nothing but the documented names.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <gtest/gtest.h>

#include <algorithm>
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

// Owns one dlopen reference for the length of a test. Copying is deleted because two owners would
// each call dlclose on the same handle.
class Library {
 public:
  // RTLD_NOW binds every undefined function at load, so a missing dependency fails here and not at
  // a later call.
  Library() : handle_(dlopen(KORIMBAL_MODULE_NAME, RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  void* handle() const { return handle_; }
  // The loader searched for the module name itself, so its link map tells which file it picked;
  // the symbol check then reads that same file.
  std::string path() const {
    link_map* map = nullptr;
    if (handle_ == nullptr || dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0) return {};
    return map->l_name;
  }

 private:
  void* handle_;
};

// Walks the section headers to the dynamic symbol table. Headers and symbols are copied out with
// memcpy because the byte buffer guarantees no alignment for them.
template <typename Ehdr, typename Shdr, typename Sym>
std::vector<std::string> DefinedDynamicSymbols(const std::vector<char>& file) {
  std::vector<std::string> names;
  Ehdr header;
  std::memcpy(&header, file.data(), sizeof header);
  std::vector<Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), file.data() + header.e_shoff, header.e_shnum * sizeof(Shdr));
  for (const Shdr& section : sections) {
    if (section.sh_type != SHT_DYNSYM) continue;
    // For a symbol table, sh_link is the index of the section holding its strings, and st_name is
    // an offset into that section.
    const Shdr& strings = sections.at(section.sh_link);
    const std::size_t count = section.sh_size / sizeof(Sym);
    for (std::size_t i = 0; i < count; ++i) {
      Sym symbol;
      std::memcpy(&symbol, file.data() + section.sh_offset + i * sizeof(Sym), sizeof symbol);
      // The high four bits of st_info hold the binding: 0x12 is a global (1) function (2).
      // Undefined entries are imports, so they are skipped along with local ones; weak definitions
      // still count.
      const unsigned binding = symbol.st_info >> 4;
      if (symbol.st_shndx == SHN_UNDEF || binding == STB_LOCAL) continue;
      names.emplace_back(file.data() + strings.sh_offset + symbol.st_name);
    }
  }
  return names;
}

std::vector<std::string> ExportedSymbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) return {};
  // The class byte decides the layout, since 32-bit and 64-bit ELF structures differ in size and
  // field order.
  if (file[EI_CLASS] == ELFCLASS64) {
    return DefinedDynamicSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(file);
  }
  return DefinedDynamicSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(file);
}

TEST(SharedLibrary, LoadsByModuleName) {
  Library library;
  ASSERT_NE(library.handle(), nullptr) << dlerror();
}

TEST(SharedLibrary, ExportListNamesThirtyEightDistinctExports) {
  EXPECT_EQ(AllExports().size(), static_cast<std::size_t>(KORIMBAL_EXPORT_COUNT));
  // Pinning the number as well makes a change to the header constant fail until this test is
  // updated too.
  EXPECT_EQ(KORIMBAL_EXPORT_COUNT, 38);
}

TEST(SharedLibrary, ResolvesEveryExportByName) {
  Library library;
  ASSERT_NE(library.handle(), nullptr) << dlerror();
  for (const std::string& name : AllExports()) {
    // EXPECT lets the loop go on, so one run reports every missing name.
    EXPECT_NE(dlsym(library.handle(), name.c_str()), nullptr) << name;
  }
}

TEST(SharedLibrary, ExportsNothingButTheDocumentedNames) {
  Library library;
  ASSERT_NE(library.handle(), nullptr) << dlerror();
  const std::vector<std::string> exported = ExportedSymbols(library.path());
  // An unreadable or non-ELF file yields an empty list, which stops here with the path instead of
  // a long set difference.
  ASSERT_FALSE(exported.empty()) << library.path();
  const std::set<std::string> unique(exported.begin(), exported.end());
  // The set drops duplicates, so only the size comparison can reveal them.
  EXPECT_EQ(unique.size(), exported.size()) << "a name is exported twice";
  EXPECT_EQ(unique, AllExports());
}

TEST(SharedLibrary, VersionExportAnswersThroughTheLoadedModule) {
  Library library;
  ASSERT_NE(library.handle(), nullptr) << dlerror();
  using VersionFn = int32_t(KORIMBAL_CALL*)(void);
  auto version = reinterpret_cast<VersionFn>(dlsym(library.handle(), "GetDllVer"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version(), KORIMBAL_VERSION);
}

}  // namespace
