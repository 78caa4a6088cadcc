// The resources of a PE image as a flat list (type, name, language, bytes)
// and back: reading a resource directory tree and laying out a new one, in
// the three-level form (type, name, language) that the PE/COFF format
// describes for the .rsrc section.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kovac {

// Resource types used here (RT_* numbers).
enum ResourceType : uint16_t {
  ResBitmap = 2,
  ResIcon = 3,
  ResDialog = 5,
  ResGroupIcon = 14,
  ResVersion = 16,
  ResManifest = 24,
};

// A resource type or name: a number, or a UTF-16 string when name is not
// empty.
struct ResourceId {
  uint16_t id = 0;
  std::u16string name;
  bool operator==(const ResourceId& o) const { return id == o.id && name == o.name; }
};

struct Resource {
  ResourceId type;
  ResourceId name;
  uint16_t language = 0;
  uint32_t codePage = 0;
  std::string data;
  // Bytes kept for the data in the laid-out section (at least its size):
  // room for other contents of another size to be swapped in later.
  size_t capacity = 0;
};

// Reads the resource directory at the start of `section` (the resource
// section's bytes, loaded at `rva`). Throws BuildError naming `what` when
// the tree is damaged: offsets outside the section, more than three levels.
std::vector<Resource> ReadResources(const std::vector<uint8_t>& section, uint32_t rva, const std::string& what);

struct ResourceSectionLayout {
  std::string bytes;
  // By index of the input list: where each resource's data starts and
  // where its data entry keeps the Size field (offsets in `bytes`).
  std::vector<uint32_t> dataOffsets;
  std::vector<uint32_t> sizeFieldOffsets;
};

// Lays out a resource section for loading at `rva`: the directory tables
// (entries with names first, sorted case-insensitively, then numbers in
// ascending order), the data entries, the names, then the data, each piece
// starting on an 8-byte boundary. Deterministic for the same list in any
// order. Two resources with the same type, name and language are refused.
ResourceSectionLayout LayOutResources(const std::vector<Resource>& resources, uint32_t rva);

}  // namespace kovac
