/*
 * Parses a PE image's headers once, recording the offsets of the optional header, data
 * directories, section table and checksum field, and rejecting any layout whose resources it
 * cannot rewrite. ReplaceResources then rebuilds the file: bytes up to the resource section are
 * kept, the new resource data follows, and a base-relocation section behind it is moved up. The
 * recorded offsets stay valid after the rebuild because every header lies in the kept prefix. The
 * checksum is left at zero and has to be computed over the finished bytes.
 */
#include "builder/pe/pe_image.h"

#include <algorithm>
#include <cstring>

#include "builder/block_writer.h"

namespace kovac {

namespace {

constexpr uint16_t MagicPe32 = 0x10B;
constexpr uint16_t MagicPe32Plus = 0x20B;
constexpr size_t SectionHeaderSize = 40;
constexpr uint32_t InitializedData = 0x40;  // IMAGE_SCN_CNT_INITIALIZED_DATA

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t)b[at] | ((uint32_t)b[at + 1] << 8) | ((uint32_t)b[at + 2] << 16) |
         ((uint32_t)b[at + 3] << 24);
}

uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
  return (uint16_t)(b[at] | (b[at + 1] << 8));
}

uint64_t AlignUp(uint64_t n, uint32_t alignment) { return (n + alignment - 1) / alignment * alignment; }

// Where the section's virtual range ends (its raw size when the virtual
// size is not given, as some linkers leave it).
uint64_t VirtualEnd(const PeSection& s) {
  return (uint64_t)s.virtualAddress + (s.virtualSize ? s.virtualSize : s.rawSize);
}

}  // namespace

bool LooksLikePeImage(const std::vector<uint8_t>& b) {
  // 0x40 is the size of the DOS header, and the PE header's file offset is stored at 0x3C inside
  // it.
  if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') return false;
  uint32_t pe = Get32(b, 0x3C);
  // pe <= size - 4 keeps all four signature bytes inside the buffer.
  return pe <= b.size() - 4 && b[pe] == 'P' && b[pe + 1] == 'E' && b[pe + 2] == 0 && b[pe + 3] == 0;
}

PeImage::PeImage(std::vector<uint8_t> bytes, const std::string& what) : bytes_(std::move(bytes)), what_(what) {
  auto fail = [&](const std::string& why) { throw BuildError(what_ + " " + why); };
  if (!LooksLikePeImage(bytes_)) fail("is not a Windows executable (no PE header)");
  const size_t pe = Get32(bytes_, 0x3C);
  const size_t coff = pe + 4;
  // The COFF file header is 20 bytes; the section count is at +2 and the optional header's size at
  // +16.
  if (coff + 20 > bytes_.size()) fail("ends inside its file header");
  const uint16_t sectionCount = Get16(bytes_, coff + 2);
  const uint16_t optionalSize = Get16(bytes_, coff + 16);
  optionalHeader_ = coff + 20;
  sectionTable_ = optionalHeader_ + optionalSize;
  // At least 2 bytes of optional header are needed to read its magic below.
  if (optionalSize < 2 || sectionTable_ + (size_t)sectionCount * SectionHeaderSize > bytes_.size())
    fail("ends inside its headers");
  const uint16_t magic = Get16(bytes_, optionalHeader_);
  size_t countField;
  // The data-directory count sits at +92 in PE32 and at +108 in PE32+, whose wider fields push it
  // back.
  if (magic == MagicPe32) {
    countField = optionalHeader_ + 92;
  } else if (magic == MagicPe32Plus) {
    countField = optionalHeader_ + 108;
  } else {
    fail("has an optional header of unknown kind");
  }
  if (countField + 4 > sectionTable_) fail("has an optional header too short for its fields");
  directoryCount_ = Get32(bytes_, countField);
  directories_ = countField + 4;
  // Entry 5, the base relocations, must exist, and with it entries 2 (resources) and 4 (security)
  // that are read below.
  if (directoryCount_ <= PeDirBaseReloc || directories_ + 8 * (size_t)directoryCount_ > sectionTable_)
    fail("has too few data directories");
  // CheckSum (+64), SectionAlignment (+32) and FileAlignment (+36) sit at the same offsets in both
  // optional header kinds.
  checksumOffset_ = optionalHeader_ + 64;
  sectionAlignment_ = Get32(bytes_, optionalHeader_ + 32);
  fileAlignment_ = Get32(bytes_, optionalHeader_ + 36);
  // x & (x - 1) is zero only for a power of two: 0x200 & 0x1FF = 0, while 0x300 & 0x2FF = 0x200.
  if (fileAlignment_ == 0 || sectionAlignment_ == 0 || (fileAlignment_ & (fileAlignment_ - 1)) ||
      (sectionAlignment_ & (sectionAlignment_ - 1)) || sectionAlignment_ < fileAlignment_)
    fail("has alignments that are not powers of two");

  uint64_t rawEnd = 0;
  for (size_t i = 0; i < sectionCount; ++i) {
    size_t h = SectionHeaderOffset(i);
    PeSection s;
    // A section name fills up to 8 bytes and is not NUL-terminated when it uses all 8.
    s.name.assign((const char*)&bytes_[h], strnlen((const char*)&bytes_[h], 8));
    s.virtualSize = Get32(bytes_, h + 8);
    s.virtualAddress = Get32(bytes_, h + 12);
    s.rawSize = Get32(bytes_, h + 16);
    s.rawPointer = Get32(bytes_, h + 20);
    s.characteristics = Get32(bytes_, h + 36);
    // Sections with no raw data occupy no bytes in the file and are not bounds-checked.
    if (s.rawSize && (uint64_t)s.rawPointer + s.rawSize > bytes_.size())
      fail("is cut short: section " + s.name + " reaches past its end");
    // Addresses must rise from section to section, which ReplaceResources relies on when it moves
    // what follows the resource section.
    if (!sections_.empty() && s.virtualAddress < VirtualEnd(sections_.back()))
      fail("has sections out of address order");
    if (s.rawSize) rawEnd = std::max<uint64_t>(rawEnd, (uint64_t)s.rawPointer + s.rawSize);
    sections_.push_back(s);
  }
  // A certificate table in the stub would no longer match once the resources change.
  if (Directory(PeDirSecurity).size)
    fail("is signed; sign the finished installer instead of the stub");
  // Anything beyond the last section's aligned end is refused: with raw data ending at 0x1234 and
  // a file alignment of 0x200, the file may be at most 0x1400 bytes long.
  if (bytes_.size() > AlignUp(rawEnd, fileAlignment_))
    fail("has data behind its last section (debug information or a signature?)");

  const PeDataDirectory res = Directory(PeDirResource);
  bool found = false;
  for (size_t i = 0; i < sections_.size(); ++i) {
    // The resource directory must begin exactly at a section's start address; a zero RVA matches
    // nothing.
    if (sections_[i].virtualAddress == res.rva && res.rva) {
      resourceSection_ = i;
      found = true;
    }
  }
  if (!found) fail("has no resource section of its own (the resource directory must start a section)");
  const PeSection& rs = sections_[resourceSection_];
  if (res.size > rs.rawSize) fail("has a resource directory larger than its section");
}

uint32_t PeImage::Read32(size_t offset) const { return Get32(bytes_, offset); }

void PeImage::Write32(size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes_[offset + i] = (uint8_t)(value >> (8 * i));
}

size_t PeImage::DirectoryOffset(int index) const { return directories_ + 8 * (size_t)index; }

size_t PeImage::SectionHeaderOffset(size_t index) const { return sectionTable_ + index * SectionHeaderSize; }

PeDataDirectory PeImage::Directory(int index) const {
  // Indexes past the image's directory count read as an empty entry.
  if ((uint32_t)index >= directoryCount_) return PeDataDirectory();
  return PeDataDirectory{Read32(DirectoryOffset(index)), Read32(DirectoryOffset(index) + 4)};
}

std::vector<uint8_t> PeImage::ResourceBytes() const {
  const PeSection& s = sections_[resourceSection_];
  // A copy of the section's raw data, including its alignment padding.
  return std::vector<uint8_t>(bytes_.begin() + s.rawPointer, bytes_.begin() + s.rawPointer + s.rawSize);
}

uint32_t PeImage::ResourceRva() const { return sections_[resourceSection_].virtualAddress; }

// Only sizes and addresses are rewritten; the name and characteristics keep their bytes.
void PeImage::WriteSectionHeader(size_t index) {
  const PeSection& s = sections_[index];
  size_t h = SectionHeaderOffset(index);
  Write32(h + 8, s.virtualSize);
  Write32(h + 12, s.virtualAddress);
  Write32(h + 16, s.rawSize);
  Write32(h + 20, s.rawPointer);
}

void PeImage::ReplaceResources(const std::function<std::string(uint32_t rva)>& layout) {
  // Only the base relocations may follow: nothing refers to their place
  // but their data directory entry.
  const PeDataDirectory relocs = Directory(PeDirBaseReloc);
  // At most one section may follow the resource section, and it must be exactly the
  // base-relocation data, starting at that section's address.
  for (size_t i = resourceSection_ + 1; i < sections_.size(); ++i) {
    const PeSection& s = sections_[i];
    if (i != resourceSection_ + 1 || relocs.rva != s.virtualAddress || relocs.size > s.rawSize)
      throw BuildError(what_ + " has sections other than base relocations behind its resource section (" +
                       s.name + "), which cannot move");
  }
  PeSection& rs = sections_[resourceSection_];
  // The rebuilt file keeps only the bytes before the resource section's raw data, so every earlier
  // section must end there.
  for (size_t i = 0; i < resourceSection_; ++i) {
    const PeSection& s = sections_[i];
    if (s.rawSize && (uint64_t)s.rawPointer + s.rawSize > rs.rawPointer)
      throw BuildError(what_ + " keeps section " + s.name + " behind its resource section in the file");
  }

  // The resource section keeps its address; only its size changes, so layout can place RVAs
  // against the final value.
  const std::string data = layout(rs.virtualAddress);
  std::vector<uint8_t> out(bytes_.begin(), bytes_.begin() + rs.rawPointer);
  const uint32_t oldRaw = rs.rawSize;
  rs.virtualSize = (uint32_t)data.size();
  // virtualSize is exact and rawSize is padded with zeros to the file alignment: 0x1234 bytes of
  // data with an alignment of 0x200 give a rawSize of 0x1400.
  rs.rawSize = (uint32_t)AlignUp(data.size(), fileAlignment_);
  out.insert(out.end(), data.begin(), data.end());
  out.resize(rs.rawPointer + (size_t)rs.rawSize, 0);
  // SizeOfInitializedData follows the change in raw size only when the section is marked as
  // initialized data: an old 0x800 and a new 0x1400 add 0xC00.
  int64_t initializedDelta = (rs.characteristics & InitializedData) ? (int64_t)rs.rawSize - oldRaw : 0;

  uint64_t nextVirtual = AlignUp(VirtualEnd(rs), sectionAlignment_);
  for (size_t i = resourceSection_ + 1; i < sections_.size(); ++i) {
    PeSection& s = sections_[i];
    // Read from the old bytes, still in bytes_ until the swap below.
    std::vector<uint8_t> raw(bytes_.begin() + s.rawPointer, bytes_.begin() + s.rawPointer + s.rawSize);
    s.virtualAddress = (uint32_t)nextVirtual;
    s.rawPointer = (uint32_t)out.size();
    out.insert(out.end(), raw.begin(), raw.end());
    // The relocation section goes to the first section-aligned address after the new resource end,
    // and its raw data directly follows the padded resource data.
    nextVirtual = AlignUp(VirtualEnd(s), sectionAlignment_);
  }
  // RVAs must fit in 32 bits, and the file is kept below 2^31 bytes.
  if (nextVirtual > 0xFFFFFFFFu || out.size() > 0x7FFFFFFFu) throw BuildError(what_ + " would grow too large");

  // The headers came along with the bytes before the resource section.
  bytes_.swap(out);
  for (size_t i = resourceSection_; i < sections_.size(); ++i) WriteSectionHeader(i);
  if (resourceSection_ + 1 < sections_.size())
    Write32(DirectoryOffset(PeDirBaseReloc), sections_[resourceSection_ + 1].virtualAddress);
  Write32(DirectoryOffset(PeDirResource), rs.virtualAddress);
  Write32(DirectoryOffset(PeDirResource) + 4, (uint32_t)data.size());
  // SizeOfImage (+56) is the last section's end rounded up to the section alignment.
  Write32(optionalHeader_ + 56, (uint32_t)AlignUp(VirtualEnd(sections_.back()), sectionAlignment_));
  // SizeOfInitializedData at +8 is adjusted by the change worked out above.
  Write32(optionalHeader_ + 8, (uint32_t)((int64_t)Read32(optionalHeader_ + 8) + initializedDelta));
  // The old checksum would be wrong for the new bytes; zero stands until the finished file is
  // summed.
  Write32(checksumOffset_, 0);
}

}  // namespace kovac
