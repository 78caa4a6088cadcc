// The headers of a PE image as the PE/COFF format lays them out: the
// section table, the data directories, SizeOfImage and the checksum field.
// Used to give the stub copy of an installer its own resources: the
// resource section is replaced, and a base-relocation section behind it
// moves along (its contents do not depend on where it lies).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kovac {

// Data directory numbers.
enum PeDirectory : int {
  PeDirResource = 2,
  PeDirSecurity = 4,
  PeDirBaseReloc = 5,
};

struct PeSection {
  std::string name;
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t rawSize = 0;
  uint32_t rawPointer = 0;
  uint32_t characteristics = 0;
};

struct PeDataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

// Whether the bytes start like a PE image ("MZ", a PE signature where the
// DOS header points). Anything else is not parsed at all.
bool LooksLikePeImage(const std::vector<uint8_t>& bytes);

class PeImage {
 public:
  // Parses the headers; throws BuildError (naming the file as `what`) when
  // the bytes are not a PE image whose resources this tool can rewrite.
  PeImage(std::vector<uint8_t> bytes, const std::string& what);

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  const std::vector<PeSection>& Sections() const { return sections_; }
  PeDataDirectory Directory(int index) const;
  // File offset of the optional header's CheckSum field.
  size_t ChecksumOffset() const { return checksumOffset_; }

  // The bytes of the resource section (the resource directory starts at its
  // beginning) and its RVA.
  std::vector<uint8_t> ResourceBytes() const;
  uint32_t ResourceRva() const;

  // Replaces the resource section with layout(rva), where rva is the
  // section's address. Sizes, the section table, the data directories,
  // SizeOfImage and SizeOfInitializedData follow; the checksum is cleared
  // (it covers the finished file and is computed last).
  void ReplaceResources(const std::function<std::string(uint32_t rva)>& layout);

 private:
  uint32_t Read32(size_t offset) const;
  void Write32(size_t offset, uint32_t value);
  size_t DirectoryOffset(int index) const;
  size_t SectionHeaderOffset(size_t index) const;
  void WriteSectionHeader(size_t index);

  std::vector<uint8_t> bytes_;
  std::string what_;
  std::vector<PeSection> sections_;
  size_t optionalHeader_ = 0;
  size_t sectionTable_ = 0;
  uint32_t directoryCount_ = 0;
  size_t directories_ = 0;
  size_t checksumOffset_ = 0;
  uint32_t fileAlignment_ = 0;
  uint32_t sectionAlignment_ = 0;
  size_t resourceSection_ = 0;
};

}  // namespace kovac
