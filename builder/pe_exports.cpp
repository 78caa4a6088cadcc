/*
 * Reads a Windows executable or DLL from memory and reports its machine type, whether it is a DLL,
 * and the names in its export table. ParsePeLibrary follows the MZ header to the PE header, the
 * optional header and the section table, then maps the export directory's RVAs to file offsets
 * through the sections. Each failure returns false with a short reason in error. ReadPeLibrary
 * loads a file of at most 64 MB and hands it to ParsePeLibrary.
 */
#include "builder/pe_exports.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kovac {

namespace {

// Bounds-checked little-endian reads: every offset comes from the file.
class Bytes {
 public:
  explicit Bytes(const std::string& b) : b_(b) {}
  // Written as n <= size - off so that off + n cannot overflow.
  bool Has(uint64_t off, uint64_t n) const { return off <= b_.size() && n <= b_.size() - off; }
  // U16 and U32 have no check of their own; callers test the range with Has first.
  uint32_t U16(uint64_t off) const { return (uint8_t)b_[off] | (uint8_t)b_[off + 1] << 8; }
  uint32_t U32(uint64_t off) const { return U16(off) | U16(off + 2) << 16; }

 private:
  const std::string& b_;
};

struct Section {
  uint32_t rva, size, fileOffset, fileSize;
};

}  // namespace

std::string PeMachineName(uint16_t machine) {
  if (machine == PeMachineX64) return "x86_64";
  if (machine == PeMachineX86) return "x86";
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", machine);
  return buf;
}

bool ParsePeLibrary(const std::string& data, PeLibrary* out, std::string* error) {
  Bytes b(data);
  auto fail = [&](const char* why) {
    *error = why;
    return false;
  };
  *out = PeLibrary();
  if (!b.Has(0, 64) || data[0] != 'M' || data[1] != 'Z') return fail("it is not a Windows program or library");
  // Offset 60 holds the PE header's file offset.
  uint32_t pe = b.U32(60);
  if (!b.Has(pe, 24) || std::memcmp(&data[pe], "PE\0\0", 4) != 0)
    return fail("it is not a Windows program or library");
  out->machine = (uint16_t)b.U16(pe + 4);
  uint32_t sectionCount = b.U16(pe + 6);
  uint32_t optionalSize = b.U16(pe + 20);
  // 0x2000 is the DLL flag in the file header's characteristics.
  out->dll = (b.U16(pe + 22) & 0x2000) != 0;
  uint64_t opt = pe + 24;
  if (!b.Has(opt, optionalSize) || optionalSize < 2) return fail("its optional header is damaged");
  uint32_t magic = b.U16(opt);
  // The data directories follow the fixed part, whose size differs between
  // the 32-bit and 64-bit forms; the export table is directory 0.
  uint64_t dirs;
  // 0x10B marks PE32 and 0x20B PE32+.
  if (magic == 0x10B)
    dirs = opt + 96;
  else if (magic == 0x20B)
    dirs = opt + 112;
  else
    return fail("its optional header is damaged");
  uint64_t sections = opt + optionalSize;
  if (!b.Has(sections, (uint64_t)sectionCount * 40)) return fail("its section table is damaged");
  std::vector<Section> table;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    uint64_t s = sections + 40ull * i;
    // Section header fields: virtual size at 8, RVA at 12, raw size at 16, raw pointer at 20.
    table.push_back(Section{b.U32(s + 12), b.U32(s + 8), b.U32(s + 20), b.U32(s + 16)});
  }
  // The field just before the directories is their count; a count of zero, or an optional header
  // too short for directory 0, means there are no exports.
  if (dirs + 8 > sections || b.U32(dirs - 4) == 0) return true;  // no export table
  uint32_t exportRva = b.U32(dirs), exportSize = b.U32(dirs + 4);
  if (!exportRva || !exportSize) return true;

  // File offset of an RVA; 0 when no section holds n bytes there.
  auto at = [&](uint32_t rva, uint32_t n) -> uint64_t {
    // 0 doubles as failure because the headers occupy offset 0. A section's virtual size is used,
    // or its raw size when that is zero, and the start must also lie within the raw data.
    for (const Section& s : table) {
      uint32_t size = s.size ? s.size : s.fileSize;
      if (rva >= s.rva && rva - s.rva < size && n <= size - (rva - s.rva) && rva - s.rva < s.fileSize) {
        uint64_t off = (uint64_t)s.fileOffset + (rva - s.rva);
        return b.Has(off, n) ? off : 0;
      }
    }
    return 0;
  };
  uint64_t dir = at(exportRva, 40);
  if (!dir) return fail("its export table is damaged");
  // NumberOfNames sits at 24 and the RVA of the name pointer table at 32 in the 40-byte directory.
  uint32_t nameCount = b.U32(dir + 24);
  uint32_t namesRva = b.U32(dir + 32);
  // Caps the count so nameCount * 4 cannot overflow 32 bits.
  if (nameCount > 65536) return fail("its export table is damaged");
  uint64_t names = nameCount ? at(namesRva, nameCount * 4) : 0;
  if (nameCount && !names) return fail("its export table is damaged");
  for (uint32_t i = 0; i < nameCount; ++i) {
    uint32_t rva = b.U32(names + 4ull * i);
    uint64_t off = at(rva, 1);
    if (!off) return fail("its export table is damaged");
    std::string name;
    while (off < data.size() && data[off] && name.size() < 4096) name += data[off++];
    if (off >= data.size() || data[off]) return fail("its export table is damaged");
    out->exports.push_back(name);
  }
  return true;
}

bool ReadPeLibrary(const std::string& path, PeLibrary* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "it cannot be read";
    return false;
  }
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  // tellg gives -1 on failure, which the negative test catches.
  if (size < 0 || size > 64 * 1024 * 1024) {
    *error = "it is too large for a plug-in (over 64 MB)";
    return false;
  }
  in.seekg(0);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParsePeLibrary(data, out, error);
}

}  // namespace kovac
