// Reads the headers, sections, export and import directories of a PE32 or
// PE32+ image (a DLL or program as it lies on disk), with every offset
// checked against the file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct PeExports {
  std::string moduleName;                 // the name the export directory gives
  uint32_t ordinalBase = 0;
  uint32_t functionCount = 0;             // entries of the address table
  std::map<std::string, uint32_t> names;  // exported name -> ordinal
};

// What the optional header says of the image and the Windows it needs.
struct PeHeader {
  uint16_t machine = 0;  // IMAGE_FILE_MACHINE_I386, IMAGE_FILE_MACHINE_AMD64
  uint16_t osMajor = 0, osMinor = 0;
  uint16_t imageMajor = 0, imageMinor = 0;
  uint16_t subsystemMajor = 0, subsystemMinor = 0;
  uint16_t dllCharacteristics = 0;
};

// Each imported DLL, in the import directory's order, with the functions
// taken from it by name ("#N" for an ordinal) in its lookup table's order.
using PeImports = std::vector<std::pair<std::string, std::vector<std::string>>>;

class PeImage {
 public:
  // Null when the file cannot be read or is not a well-formed PE32 or PE32+ image.
  static std::optional<PeImage> Load(const std::string& path);

  const PeHeader& Header() const { return header_; }
  // Section names, long ones ("/N") looked up in the COFF string table.
  std::optional<std::vector<std::string>> SectionNames() const;
  // The file name that a .gnu_debuglink section names, when there is one.
  std::optional<std::string> DebugLink() const;
  std::optional<PeExports> Exports() const;
  // The DLL names of the import directory, in its order.
  std::optional<std::vector<std::string>> ImportedDlls() const;
  std::optional<PeImports> ImportedFunctions() const;

 private:
  explicit PeImage(std::string bytes) : bytes_(std::move(bytes)) {}
  template <class OptionalHeader>
  void ReadOptionalHeader(const OptionalHeader& optional);
  // The file offset of a relative virtual address, when size bytes from it
  // lie inside one section and inside the file.
  std::optional<size_t> Offset(uint32_t rva, size_t size) const;
  std::optional<std::string> TextAt(uint32_t rva) const;
  template <class T>
  std::optional<T> At(uint32_t rva) const;

  std::optional<std::string> SectionName(unsigned index) const;

  std::string bytes_;
  PeHeader header_;
  size_t stringTableOffset_ = 0;
  size_t sectionsOffset_ = 0;
  unsigned sectionCount_ = 0;
  uint32_t exportRva_ = 0;
  uint32_t importRva_ = 0;
  bool wide_ = false;  // PE32+: 64-bit lookup-table entries
};

}  // namespace testing_support
