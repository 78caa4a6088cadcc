/*
 * Converts between a PE resource directory tree and a flat list of resources. Reader walks the
 * three levels (type, name, language) recursively, keeping the current type and name in a shared
 * path record and copying each leaf's data out of the section. LayOutResources sorts the list into
 * nested maps, sizes every table, data entry and name string, then writes them into one
 * zero-filled buffer at precomputed cursors. Offsets inside the tree are section-relative, with
 * the high bit marking subdirectories or named entries, while data entries hold RVAs, so the
 * section's load address must be known before laying out.
 */
#include "builder/pe/resource_tree.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "builder/block_writer.h"

namespace kovac {

namespace {

constexpr size_t DirectoryHeaderSize = 16;
constexpr size_t DirectoryEntrySize = 8;
constexpr size_t DataEntrySize = 16;
constexpr uint32_t HighBit = 0x80000000u;
constexpr size_t DataAlignment = 8;

// Holds references to the section bytes and the error label, so it must not outlive the caller's
// arguments; rva converts data RVAs into section offsets.
struct Reader {
  const std::vector<uint8_t>& bytes;
  uint32_t rva;
  const std::string& what;

  [[noreturn]] void Fail(const std::string& why) const {
    throw BuildError(what + " has a damaged resource directory: " + why);
  }
  uint32_t U32(size_t at) const {
    // The second comparison catches at + 4 wrapping around.
    if (at + 4 > bytes.size() || at + 4 < at) Fail("an offset points outside the section");
    return (uint32_t)bytes[at] | ((uint32_t)bytes[at + 1] << 8) | ((uint32_t)bytes[at + 2] << 16) |
           ((uint32_t)bytes[at + 3] << 24);
  }
  uint16_t U16(size_t at) const {
    if (at + 2 > bytes.size() || at + 2 < at) Fail("an offset points outside the section");
    return (uint16_t)(bytes[at] | (bytes[at + 1] << 8));
  }

  ResourceId Id(uint32_t field) const {
    ResourceId id;
    // Without the high bit the field is a number, which must fit in 16 bits; with it, the low 31
    // bits are the section offset of a length-prefixed UTF-16 string.
    if (!(field & HighBit)) {
      if (field > 0xFFFF) Fail("a resource number is larger than 65535");
      id.id = (uint16_t)field;
      return id;
    }
    size_t at = field & ~HighBit;
    uint16_t length = U16(at);
    // Checked up front so the loop below cannot fail halfway; for example, a length of 3 at offset
    // 100 needs bytes 100 through 107.
    if (at + 2 + 2 * (size_t)length > bytes.size()) Fail("a name reaches past the section");
    for (uint16_t i = 0; i < length; ++i) id.name += (char16_t)U16(at + 2 + 2 * i);
    if (id.name.empty()) Fail("a resource has an empty name");
    return id;
  }

  // level 0: types, 1: names, 2: languages.
  void Directory(size_t at, int level, Resource& path, std::vector<Resource>& out) const {
    // The header's two counts, named then numbered entries, sit at offsets 12 and 14; both kinds
    // follow the 16-byte header as one run of 8-byte entries.
    size_t count = (size_t)U16(at + 12) + U16(at + 14);
    for (size_t i = 0; i < count; ++i) {
      size_t entry = at + DirectoryHeaderSize + i * DirectoryEntrySize;
      uint32_t idField = U32(entry);
      uint32_t target = U32(entry + 4);
      // path is shared across the recursion: each level overwrites only its own field before
      // descending, so a leaf sees the type and name of the entries above it.
      if (level == 0) path.type = Id(idField);
      if (level == 1) path.name = Id(idField);
      if (level == 2) {
        if (idField > 0xFFFF) Fail("a language is not a number");
        path.language = (uint16_t)idField;
      }
      bool subdirectory = (target & HighBit) != 0;
      // Levels 0 and 1 must point to subdirectories and level 2 only to data entries; because
      // level rises on each call, this also limits recursion to three levels even if an entry
      // points back at its own table.
      if (subdirectory != (level < 2)) Fail("the tree does not have three levels");
      if (subdirectory) {
        Directory(target & ~HighBit, level + 1, path, out);
        continue;
      }
      uint32_t dataRva = U32(target);
      uint32_t size = U32(target + 4);
      // Computed in 64 bits so offset + size cannot overflow; when dataRva is below rva the
      // difference wraps, which is why the first comparison is made.
      uint64_t offset = (uint64_t)dataRva - rva;
      if (dataRva < rva || offset + size > bytes.size())
        Fail("resource data lies outside the resource section");
      Resource r = path;
      r.codePage = U32(target + 8);
      r.data.assign((const char*)bytes.data() + offset, size);
      // Resources read from a section get no spare room: their capacity equals their current size.
      r.capacity = size;
      out.push_back(r);
    }
  }
};

// Names before numbers; names compared without regard to ASCII case.
bool IdLess(const ResourceId& a, const ResourceId& b) {
  // A named id sorts before a numbered one, so a name of "ab" comes before id 1; two numbers
  // compare by value.
  if (a.name.empty() != b.name.empty()) return !a.name.empty();
  if (a.name.empty()) return a.id < b.id;
  // Only ASCII a to z are folded, so "Abc" and "ABC" compare equal and, as map keys, count as one
  // name.
  auto upper = [](char16_t c) { return (c >= 'a' && c <= 'z') ? (char16_t)(c - 32) : c; };
  return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                      [&](char16_t x, char16_t y) { return upper(x) < upper(y); });
}

void Put32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = (char)(v >> (8 * i));
}

void Put16(std::string& out, size_t at, uint16_t v) {
  out[at] = (char)v;
  out[at + 1] = (char)(v >> 8);
}

// Rounds n up to a multiple of a, e.g. Align(100, 8) = 104.
size_t Align(size_t n, size_t a) { return (n + a - 1) / a * a; }

}  // namespace

std::vector<Resource> ReadResources(const std::vector<uint8_t>& section, uint32_t rva, const std::string& what) {
  std::vector<Resource> out;
  Reader reader{section, rva, what};
  Resource path;
  reader.Directory(0, 0, path, out);
  return out;
}

ResourceSectionLayout LayOutResources(const std::vector<Resource>& resources, uint32_t rva) {
  // The tree: type -> name -> language -> index into resources.
  auto less = [](const ResourceId& a, const ResourceId& b) { return IdLess(a, b); };
  using Languages = std::map<uint16_t, size_t>;
  using Names = std::map<ResourceId, Languages, decltype(less)>;
  // Keys of equal type, name and language collide here, and names differing only in ASCII case
  // count as the same name.
  std::map<ResourceId, Names, decltype(less)> tree(less);
  for (size_t i = 0; i < resources.size(); ++i) {
    const Resource& r = resources[i];
    Names& names = tree.emplace(r.type, Names(less)).first->second;
    Languages& languages = names[r.name];
    if (!languages.emplace(r.language, i).second)
      throw BuildError("two resources have the same type, name and language");
  }

  // Sizes of the pieces, in the order they are laid out.
  size_t tables = DirectoryHeaderSize + DirectoryEntrySize * tree.size();
  // tables counts the root, one table per type and one per (type, name); leaves counts data
  // entries, and names the bytes of the length-prefixed strings.
  size_t leaves = 0;
  size_t names = 0;
  auto nameBytes = [](const ResourceId& id) { return id.name.empty() ? 0 : 2 + 2 * id.name.size(); };
  for (auto& [type, byName] : tree) {
    tables += DirectoryHeaderSize + DirectoryEntrySize * byName.size();
    names += nameBytes(type);
    for (auto& [name, languages] : byName) {
      tables += DirectoryHeaderSize + DirectoryEntrySize * languages.size();
      names += nameBytes(name);
      leaves += languages.size();
    }
  }
  // The pieces follow each other: tables from offset 0, then data entries, then name strings, then
  // data. Example: one 100-byte resource gives 72 bytes of tables (24 each for root, type and
  // name), its data entry at 72, strings and data both at 88, and end 192.
  const size_t dataEntries = tables;
  const size_t strings = dataEntries + leaves * DataEntrySize;
  size_t dataStart = Align(strings + names, DataAlignment);
  size_t end = dataStart;  // room enough whatever the order of the data
  for (const Resource& r : resources) end += Align(std::max(r.capacity, r.data.size()), DataAlignment);
  // Keeps every offset below 2^31, so OR-ing HighBit into an offset never alters it.
  if (end > 0x7FFFFFFF) throw BuildError("the resources are too large");

  ResourceSectionLayout layout;
  std::string& out = layout.bytes;
  out.assign(end, '\0');
  layout.dataOffsets.assign(resources.size(), 0);
  layout.sizeFieldOffsets.assign(resources.size(), 0);

  // Cursors into each piece; table() and idField() advance theirs as they write, so the order of
  // calls below decides where each table and string lands.
  size_t nextTable = 0;
  size_t nextEntry = dataEntries;
  size_t nextString = strings;
  size_t nextData = dataStart;
  // Writes only the two counts; the header's other fields stay zero from the assign above.
  auto table = [&](size_t namedCount, size_t idCount) {
    size_t at = nextTable;
    Put16(out, at + 12, (uint16_t)namedCount);
    Put16(out, at + 14, (uint16_t)idCount);
    nextTable += DirectoryHeaderSize + DirectoryEntrySize * (namedCount + idCount);
    return at;
  };
  auto idField = [&](const ResourceId& id) -> uint32_t {
    if (id.name.empty()) return id.id;
    size_t at = nextString;
    Put16(out, at, (uint16_t)id.name.size());
    for (size_t i = 0; i < id.name.size(); ++i) Put16(out, at + 2 + 2 * i, (uint16_t)id.name[i]);
    nextString += nameBytes(id);
    return HighBit | (uint32_t)at;
  };
  // Counts entries keyed by a name; since names sort first, they occupy the leading entries of
  // each table.
  auto namedCount = [](const auto& map) {
    size_t n = 0;
    for (auto& entry : map) n += !entry.first.name.empty();
    return n;
  };

  // Breadth first: the root, then every type's table, then every name's.
  size_t root = table(namedCount(tree), tree.size() - namedCount(tree));
  std::vector<size_t> typeTables;
  size_t k = 0;
  for (auto& [type, byName] : tree) {
    size_t t = table(namedCount(byName), byName.size() - namedCount(byName));
    typeTables.push_back(t);
    Put32(out, root + DirectoryHeaderSize + DirectoryEntrySize * k, idField(type));
    Put32(out, root + DirectoryHeaderSize + DirectoryEntrySize * k + 4, HighBit | (uint32_t)t);
    ++k;
  }
  k = 0;
  for (auto& [type, byName] : tree) {
    size_t j = 0;
    for (auto& [name, languages] : byName) {
      // Language tables hold only numbered entries, hence the zero named count.
      size_t l = table(0, languages.size());
      size_t entry = typeTables[k] + DirectoryHeaderSize + DirectoryEntrySize * j;
      Put32(out, entry, idField(name));
      Put32(out, entry + 4, HighBit | (uint32_t)l);
      size_t m = 0;
      for (auto& [language, index] : languages) {
        const Resource& r = resources[index];
        size_t dataEntry = nextEntry;
        nextEntry += DataEntrySize;
        Put32(out, l + DirectoryHeaderSize + DirectoryEntrySize * m, language);
        // Points at the data entry without HighBit, which marks it as a leaf rather than a
        // subdirectory.
        Put32(out, l + DirectoryHeaderSize + DirectoryEntrySize * m + 4, (uint32_t)dataEntry);
        nextData = Align(nextData, DataAlignment);
        // Data entries store an RVA, not a section offset, which is why the load address is an
        // input.
        Put32(out, dataEntry, rva + (uint32_t)nextData);
        Put32(out, dataEntry + 4, (uint32_t)r.data.size());
        Put32(out, dataEntry + 8, r.codePage);
        // Writes only the data's own bytes; the rest of its capacity stays zero.
        out.replace(nextData, r.data.size(), r.data);
        layout.dataOffsets[index] = (uint32_t)nextData;
        layout.sizeFieldOffsets[index] = (uint32_t)dataEntry + 4;
        // Reserves the full capacity so a larger replacement can be written here later; the next
        // resource is aligned past it.
        nextData += std::max(r.capacity, r.data.size());
        ++m;
      }
      ++j;
    }
    ++k;
  }
  // Trims the alignment padding that end allowed for after the last resource's room; in the
  // one-resource example, 192 becomes 188.
  out.resize(nextData);
  return layout;
}

}  // namespace kovac
