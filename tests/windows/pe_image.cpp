#include "pe_image.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace testing_support {

namespace {

template <class T>
std::optional<T> Read(const std::string& bytes, size_t offset) {
  // Compares by subtraction, as offset + sizeof(T) could wrap around. The bytes are then copied
  // because the offset need not be aligned for T.
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

}  // namespace

std::optional<PeImage> PeImage::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream contents;
  contents << in.rdbuf();
  PeImage image(contents.str());
  const auto dos = Read<IMAGE_DOS_HEADER>(image.bytes_, 0);
  if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0) return std::nullopt;
  const size_t ntOffset = static_cast<size_t>(dos->e_lfanew);
  const auto nt = Read<IMAGE_NT_HEADERS32>(image.bytes_, ntOffset);
  if (!nt || nt->Signature != IMAGE_NT_SIGNATURE) return std::nullopt;
  if (nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    image.ReadOptionalHeader(nt->OptionalHeader);
  } else if (nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    const auto nt64 = Read<IMAGE_NT_HEADERS64>(image.bytes_, ntOffset);
    if (!nt64) return std::nullopt;
    image.ReadOptionalHeader(nt64->OptionalHeader);
    image.wide_ = true;
  } else {
    return std::nullopt;
  }
  image.header_.machine = nt->FileHeader.Machine;
  image.stringTableOffset_ = size_t{nt->FileHeader.PointerToSymbolTable} + size_t{nt->FileHeader.NumberOfSymbols} * 18;
  image.sectionsOffset_ = ntOffset + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + nt->FileHeader.SizeOfOptionalHeader;
  image.sectionCount_ = nt->FileHeader.NumberOfSections;
  return image;
}

template <class OptionalHeader>
void PeImage::ReadOptionalHeader(const OptionalHeader& optional) {
  header_ = {0,
             optional.MajorOperatingSystemVersion, optional.MinorOperatingSystemVersion,
             optional.MajorImageVersion,           optional.MinorImageVersion,
             optional.MajorSubsystemVersion,       optional.MinorSubsystemVersion,
             optional.DllCharacteristics};
  if (optional.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_EXPORT)
    exportRva_ = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress;
  if (optional.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_IMPORT)
    importRva_ = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
}

std::optional<size_t> PeImage::Offset(uint32_t rva, size_t size) const {
  for (unsigned i = 0; i < sectionCount_; ++i) {
    const auto section = Read<IMAGE_SECTION_HEADER>(bytes_, sectionsOffset_ + i * sizeof(IMAGE_SECTION_HEADER));
    if (!section) return std::nullopt;
    const uint32_t start = section->VirtualAddress;
    const uint32_t length = section->SizeOfRawData;
    // Each test keeps the next subtraction from wrapping. For a section at 0x1000 with 0x200
    // bytes, address 0x11FE leaves 2 bytes, so a read of 4 is not found there.
    if (rva < start || rva - start >= length || length - (rva - start) < size) continue;
    const size_t offset = size_t{section->PointerToRawData} + (rva - start);
    if (offset > bytes_.size() || bytes_.size() - offset < size) return std::nullopt;
    return offset;
  }
  return std::nullopt;
}

template <class T>
std::optional<T> PeImage::At(uint32_t rva) const {
  const auto offset = Offset(rva, sizeof(T));
  if (!offset) return std::nullopt;
  return Read<T>(bytes_, *offset);
}

std::optional<std::string> PeImage::TextAt(uint32_t rva) const {
  // Only the first character has to lie in a section; the search for the NUL is bounded by the end
  // of the file.
  const auto offset = Offset(rva, 1);
  if (!offset) return std::nullopt;
  const char* start = bytes_.data() + *offset;
  const size_t room = bytes_.size() - *offset;
  const size_t length = strnlen(start, room);
  if (length == room) return std::nullopt;  // no terminator inside the file
  return std::string(start, length);
}

std::optional<std::string> PeImage::SectionName(unsigned index) const {
  const auto section = Read<IMAGE_SECTION_HEADER>(bytes_, sectionsOffset_ + index * sizeof(IMAGE_SECTION_HEADER));
  if (!section) return std::nullopt;
  const char* raw = reinterpret_cast<const char*>(section->Name);
  std::string name(raw, strnlen(raw, IMAGE_SIZEOF_SHORT_NAME));
  if (name.size() < 2 || name[0] != '/') return name;
  size_t offset = 0;
  for (size_t i = 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    offset = offset * 10 + static_cast<size_t>(name[i] - '0');
  }
  if (offset > bytes_.size() || bytes_.size() - offset < stringTableOffset_) return std::nullopt;
  const char* start = bytes_.data() + stringTableOffset_ + offset;
  const size_t room = bytes_.size() - stringTableOffset_ - offset;
  const size_t length = strnlen(start, room);
  if (length == room) return std::nullopt;
  return std::string(start, length);
}

std::optional<std::vector<std::string>> PeImage::SectionNames() const {
  std::vector<std::string> names;
  for (unsigned i = 0; i < sectionCount_; ++i) {
    auto name = SectionName(i);
    if (!name) return std::nullopt;
    names.push_back(*name);
  }
  return names;
}

std::optional<std::string> PeImage::DebugLink() const {
  for (unsigned i = 0; i < sectionCount_; ++i) {
    if (SectionName(i) != ".gnu_debuglink") continue;
    const auto section = Read<IMAGE_SECTION_HEADER>(bytes_, sectionsOffset_ + i * sizeof(IMAGE_SECTION_HEADER));
    const size_t offset = section->PointerToRawData;
    const size_t size = std::min<size_t>(section->SizeOfRawData, section->Misc.VirtualSize);
    if (offset > bytes_.size() || bytes_.size() - offset < size) return std::nullopt;
    const size_t length = strnlen(bytes_.data() + offset, size);
    if (length == size) return std::nullopt;
    return std::string(bytes_.data() + offset, length);
  }
  return std::nullopt;
}

std::optional<PeExports> PeImage::Exports() const {
  // No export directory counts as a failure here, whereas ImportedDlls answers an empty list when
  // there are no imports.
  if (exportRva_ == 0) return std::nullopt;
  const auto directory = At<IMAGE_EXPORT_DIRECTORY>(exportRva_);
  if (!directory) return std::nullopt;
  PeExports exports;
  const auto moduleName = TextAt(directory->Name);
  if (!moduleName) return std::nullopt;
  exports.moduleName = *moduleName;
  exports.ordinalBase = directory->Base;
  exports.functionCount = directory->NumberOfFunctions;
  for (DWORD i = 0; i < directory->NumberOfNames; ++i) {
    const auto nameRva = At<DWORD>(directory->AddressOfNames + i * sizeof(DWORD));
    // Names and indexes are parallel tables: entry i of the second is the function's place in the
    // address table. With base 1, index 1 becomes ordinal 2.
    const auto index = At<WORD>(directory->AddressOfNameOrdinals + i * sizeof(WORD));
    if (!nameRva || !index) return std::nullopt;
    const auto name = TextAt(*nameRva);
    if (!name) return std::nullopt;
    exports.names[*name] = directory->Base + *index;
  }
  return exports;
}

std::optional<PeImports> PeImage::ImportedFunctions() const {
  PeImports imports;
  if (importRva_ == 0) return imports;
  for (uint32_t rva = importRva_;; rva += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    const auto descriptor = At<IMAGE_IMPORT_DESCRIPTOR>(rva);
    if (!descriptor) return std::nullopt;
    if (descriptor->Name == 0) return imports;
    const auto dll = TextAt(descriptor->Name);
    if (!dll) return std::nullopt;
    std::vector<std::string>& functions = imports.emplace_back(*dll, std::vector<std::string>{}).second;
    const uint32_t lookup = descriptor->OriginalFirstThunk != 0 ? descriptor->OriginalFirstThunk : descriptor->FirstThunk;
    for (uint32_t entry = lookup;; entry += wide_ ? sizeof(ULONGLONG) : sizeof(DWORD)) {
      const auto thunk = wide_ ? At<uint64_t>(entry) : std::optional<uint64_t>(At<DWORD>(entry));
      if (!thunk) return std::nullopt;
      if (*thunk == 0) break;
      if (*thunk & (wide_ ? IMAGE_ORDINAL_FLAG64 : IMAGE_ORDINAL_FLAG32)) {
        functions.push_back("#" + std::to_string(*thunk & 0xFFFF));
        continue;
      }
      const auto name = TextAt(static_cast<uint32_t>(*thunk) + offsetof(IMAGE_IMPORT_BY_NAME, Name));
      if (!name) return std::nullopt;
      functions.push_back(*name);
    }
  }
}

std::optional<std::vector<std::string>> PeImage::ImportedDlls() const {
  const auto imports = ImportedFunctions();
  if (!imports) return std::nullopt;
  std::vector<std::string> dlls;
  for (const auto& entry : *imports) dlls.push_back(entry.first);
  return dlls;
}

}  // namespace testing_support
