#include <dlfcn.h>
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "standin/debug_output.h"
#include "standin/executable_path.h"
#include "standin/registry.h"
#include "support/temp_folder.h"
#include "velmora/velmora.h"

namespace {

// The defined global and weak symbols of an ELF image's dynamic symbol
// table, with their types; nullopt when the image is not readable as ELF.
template <class Ehdr, class Shdr, class Sym>
std::optional<std::map<std::string, unsigned>> DefinedDynamicSymbols(const std::string& image) {
  Ehdr header;
  if (image.size() < sizeof header) return std::nullopt;
  std::memcpy(&header, image.data(), sizeof header);
  if (header.e_shentsize != sizeof(Shdr) || header.e_shoff > image.size() ||
      header.e_shnum > (image.size() - header.e_shoff) / sizeof(Shdr))
    return std::nullopt;
  auto section = [&](size_t index) {
    Shdr s;
    std::memcpy(&s, image.data() + header.e_shoff + index * sizeof(Shdr), sizeof s);
    return s;
  };
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const Shdr symbols = section(i);
    if (symbols.sh_type != SHT_DYNSYM) continue;
    if (symbols.sh_link >= header.e_shnum) return std::nullopt;
    const Shdr strings = section(symbols.sh_link);
    if (symbols.sh_offset > image.size() || symbols.sh_size > image.size() - symbols.sh_offset ||
        strings.sh_offset > image.size() || strings.sh_size > image.size() - strings.sh_offset)
      return std::nullopt;
    std::map<std::string, unsigned> defined;
    for (size_t n = 1; n < symbols.sh_size / sizeof(Sym); ++n) {
      Sym symbol;
      std::memcpy(&symbol, image.data() + symbols.sh_offset + n * sizeof(Sym), sizeof symbol);
      const unsigned binding = ELF64_ST_BIND(symbol.st_info);  // the same for both classes
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE))
        continue;
      if (symbol.st_name >= strings.sh_size) return std::nullopt;
      const char* name = image.data() + strings.sh_offset + symbol.st_name;
      defined[std::string(name, strnlen(name, strings.sh_size - symbol.st_name))] = ELF64_ST_TYPE(symbol.st_info);
    }
    return defined;
  }
  return std::nullopt;
}

std::optional<std::map<std::string, unsigned>> DefinedDynamicSymbolsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string image = bytes.str();
  if (image.size() < EI_NIDENT || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0) return std::nullopt;
  if (image[EI_CLASS] == ELFCLASS32) return DefinedDynamicSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(image);
  if (image[EI_CLASS] == ELFCLASS64) return DefinedDynamicSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(image);
  return std::nullopt;
}

TEST(Exports, LibraryExportsExactlyTheExportFunctions) {
  const auto defined = DefinedDynamicSymbolsOf(VELMORA_LIBRARY_PATH);
  ASSERT_TRUE(defined.has_value()) << "cannot read the dynamic symbols of " << VELMORA_LIBRARY_PATH;
  const std::map<std::string, unsigned> expected = {{"CheckKeyExist", STT_FUNC}, {"KDX_Velmora", STT_FUNC}};
  EXPECT_EQ(*defined, expected);
}

TEST(Exports, ExportsResolveWithTheHeadersTypes) {
  standin::SetRegistryFile("");  // no CSP: every valid version is newer
  // A host folder without plug-ins: a loaded one would stay for the rest of
  // the process.
  const testing_support::TempFolder host;
  standin::SetExecutablePathOverride(host.Windows("host"));
  void* library = dlopen(VELMORA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto* compare = reinterpret_cast<decltype(&KDX_Velmora)>(dlsym(library, "KDX_Velmora"));
  ASSERT_NE(compare, nullptr);
  EXPECT_EQ(compare("1.0.0.0"), 1);
  EXPECT_EQ(compare("1.0"), -1);
  auto* check = reinterpret_cast<decltype(&CheckKeyExist)>(dlsym(library, "CheckKeyExist"));
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check(), 0);  // no device on the bus
  dlclose(library);
  standin::ClearExecutablePathOverride();
}

// Loading builds the security attributes, then the device manager, whose
// plug-in provider loads the TSP_ libraries beside the program. Unloading
// leaves them loaded: it must not release libraries.
TEST(Exports, LoadingBuildsTheProcessObjectsAndUnloadingLeavesThePluginsLoaded) {
  auto pluginLoaded = [] {
    void* plugin = dlopen(VELMORA_SIM_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
    if (plugin != nullptr) dlclose(plugin);
    return plugin != nullptr;
  };
  ASSERT_FALSE(pluginLoaded());
  const standin::DebugCapture log;
  void* library = dlopen(VELMORA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_TRUE(pluginLoaded());
  // The version classification of the security attributes ran at load.
  EXPECT_THAT(log.Lines(), testing::Contains(testing::HasSubstr("dwMajorVersion=")));
  dlclose(library);
  EXPECT_EQ(dlopen(VELMORA_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library was not unloaded";
  EXPECT_TRUE(pluginLoaded());
}

}  // namespace
