/*
 * Rebuilds a stub executable's resources for an installer and derives the byte patches that turn
 * the installer stub into the uninstaller stub. PublishStub reads the existing resources, drops
 * the old icon, adds tree pictures, version data, a manifest and new icon images, lays out the
 * section with room for both icon sets, and records patches for the data and size fields that
 * differ. Patches are records of length, offset and bytes, ended by a record whose first byte is
 * zero. UninstallerPatchList adds the checksum record and that end marker once the uninstaller's
 * data block exists, and SetFileChecksum fixes the installer file after it is written.
 */
#include "builder/pe/stub_resources.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "builder/block_writer.h"
#include "builder/pe/builtin_art.h"
#include "builder/pe/icon_file.h"
#include "builder/pe/pe_checksum.h"
#include "builder/pe/pe_image.h"
#include "builder/pe/resource_tree.h"
#include "datablock/layout.h"
#include "resources/resource_ids.h"

namespace kovac {

namespace {

std::string ReadIcon(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BuildError("cannot read the icon \"" + path + "\"");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() > 16u * 1024 * 1024) throw BuildError("the icon \"" + path + "\" is larger than 16 MB");
  return bytes;
}

// True only when both type and name are numbers; a named resource never matches, whatever its id
// field holds.
bool Is(const Resource& r, uint16_t type, uint16_t id) {
  return r.type.name.empty() && r.type.id == type && r.name.name.empty() && r.name.id == id;
}

// Zero-fills up to capacity so a shorter uninstaller image also clears the tail of the installer
// image it overwrites.
std::string Padded(const std::string& data, size_t capacity) {
  std::string out = data;
  out.resize(std::max(capacity, data.size()), '\0');
  return out;
}

std::string Le32(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = (char)(v >> (8 * i));
  return out;
}

// Record layout: 4-byte length and 4-byte offset, both little-endian, then the bytes;
// ApplyStubPatches reads the first eight bytes as a StubPatchHead.
void AppendRecord(std::string& list, uint32_t offset, const std::string& bytes) {
  list += Le32((uint32_t)bytes.size());
  list += Le32(offset);
  list += bytes;
}

}  // namespace

std::string UninstallerPatchList(const PublishedStub& stub, const std::string& blockPath) {
  std::string list = stub.patches;
  // With no settable checksum field, the list only gets its end marker.
  if (stub.checksumOffset) {
    PeChecksum sum(stub.checksumOffset);
    const std::vector<uint8_t>& bytes = stub.uninstallerStub;
    sum.Add(bytes.data(), bytes.size());
    // Zero bytes up to the next multiple of DataBlockAlign; the outer % gives a stub that is
    // already a multiple no padding at all.
    std::vector<uint8_t> padding((DataBlockAlign - bytes.size() % DataBlockAlign) % DataBlockAlign, 0);
    sum.Add(padding.data(), padding.size());
    std::FILE* f = std::fopen(blockPath.c_str(), "rb");
    if (!f) throw BuildError("cannot read the temporary file \"" + blockPath + "\"");
    std::vector<uint8_t> buffer(1 << 20);
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) sum.Add(buffer.data(), n);
    // fread returns 0 both at end of file and on error, so ferror tells them apart after the loop.
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) throw BuildError("cannot read the temporary file \"" + blockPath + "\"");
    // The sum is taken over uninstallerStub, which already has the icon patches applied, so it
    // matches the uninstaller's bytes as patched.
    AppendStubPatch(list, (uint32_t)stub.checksumOffset, Le32(sum.Value()));
  }
  // A zeroed head is the end marker, since its first byte is zero.
  list += std::string(sizeof(StubPatchHead), '\0');
  return list;
}

void SetFileChecksum(const std::string& path, size_t checksumOffset) {
  if (!checksumOffset) return;
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) throw BuildError("cannot reopen \"" + path + "\" to set its checksum");
  // Sums the file in 1 MiB chunks from its start, where the read position is right after fopen.
  PeChecksum sum(checksumOffset);
  std::vector<uint8_t> buffer(1 << 20);
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) sum.Add(buffer.data(), n);
  std::string value = Le32(sum.Value());
  // The fseek also serves as the positioning call that C stdio requires between reading and
  // writing on an update stream.
  bool ok = !std::ferror(f) && std::fseek(f, (long)checksumOffset, SEEK_SET) == 0 &&
            std::fwrite(value.data(), 1, 4, f) == 4;
  // fclose flushes the buffered 4 bytes, so its failure also means the checksum may not have been
  // written.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) throw BuildError("cannot set the checksum of \"" + path + "\"");
}

void AppendStubPatch(std::string& list, uint32_t offset, const std::string& bytes) {
  // An empty record would have a zero length byte and end the list early, so nothing is appended.
  if (bytes.empty()) return;
  // Example: 512 bytes become 511 bytes at offset and 1 byte at offset + 511; neither length is a
  // multiple of 256.
  if (bytes.size() % 256 == 0) {
    AppendRecord(list, offset, bytes.substr(0, bytes.size() - 1));
    AppendRecord(list, offset + (uint32_t)bytes.size() - 1, bytes.substr(bytes.size() - 1));
    return;
  }
  AppendRecord(list, offset, bytes);
}

void ApplyStubPatches(std::vector<uint8_t>& stub, const std::string& list) {
  size_t at = 0;
  // Stops at the end marker or when no full head is left, so a list without a marker, as
  // PublishStub builds, is read to its end.
  while (at + sizeof(StubPatchHead) <= list.size() && list[at] != 0) {
    StubPatchHead head;
    std::copy(list.begin() + at, list.begin() + at + sizeof head, (char*)&head);
    at += sizeof head;
    // The head's fields are signed, so negatives are refused before the casts; the length is
    // compared with what remains of the list, and offset plus length with the stub's size.
    if (head.length < 0 || (size_t)head.length > list.size() - at || head.offset < 0 ||
        (size_t)head.offset + head.length > stub.size())
      throw BuildError("a stub patch lies outside the stub");
    std::copy(list.begin() + at, list.begin() + at + head.length, stub.begin() + head.offset);
    at += head.length;
  }
}

PublishedStub PublishStub(const std::vector<uint8_t>& stub, const StubResourceSettings& settings,
                          const std::string& what) {
  PublishedStub out;
  // Only the build tool's own tests use stubs that are not PE images; such
  // a stub runs nowhere, so it is written as it is.
  if (!LooksLikePeImage(stub)) {
    out.bytes = out.uninstallerStub = stub;
    return out;
  }
  PeImage pe(stub, what);
  std::vector<Resource> resources = ReadResources(pe.ResourceBytes(), pe.ResourceRva(), what);

  // The stub's own icon goes: its group and the images the group lists.
  uint16_t iconLanguage = 0;
  std::vector<uint16_t> oldImages;
  // If several languages carry the group, the last one found decides which images go and the new
  // icon's language.
  for (const Resource& r : resources) {
    if (Is(r, ResGroupIcon, IDI_KOVA)) {
      oldImages = IconGroupIds(r.data, what);
      iconLanguage = r.language;
    }
  }
  // Removes every language of the old group and only the numbered icon images it listed, so other
  // icons stay.
  resources.erase(std::remove_if(resources.begin(), resources.end(),
                                 [&](const Resource& r) {
                                   if (Is(r, ResGroupIcon, IDI_KOVA)) return true;
                                   if (!r.type.name.empty() || r.type.id != ResIcon || !r.name.name.empty())
                                     return false;
                                   return std::find(oldImages.begin(), oldImages.end(), r.name.id) !=
                                          oldImages.end();
                                 }),
                  resources.end());
  // New images are numbered after the highest remaining numbered icon, e.g. remaining ids 1, 2 and
  // 7 give 8, so they cannot collide; with none left they start at 1.
  uint16_t firstImage = 1;
  for (const Resource& r : resources)
    if (r.type.name.empty() && r.type.id == ResIcon && r.name.name.empty() && r.name.id >= firstImage)
      firstImage = (uint16_t)(r.name.id + 1);

  // The tree pictures for 150 % and 200 %.
  auto setResource = [&](uint16_t type, uint16_t id, uint16_t language, const std::string& data) {
    resources.erase(std::remove_if(resources.begin(), resources.end(),
                                   [&](const Resource& r) { return Is(r, type, id); }),
                    resources.end());
    Resource r;
    r.type.id = type;
    r.name.id = id;
    r.language = language;
    r.data = data;
    r.capacity = data.size();
    resources.push_back(r);
  };
  // The high-DPI pictures take the language of the existing IDB_TREESTATES bitmap, or 0 when there
  // is none.
  uint16_t bitmapLanguage = 0;
  for (const Resource& r : resources)
    if (Is(r, ResBitmap, IDB_TREESTATES)) bitmapLanguage = r.language;
  setResource(ResBitmap, IDB_TREESTATES_24, bitmapLanguage,
              std::string((const char*)kBuiltinTreeStates24, kBuiltinTreeStates24Size));
  setResource(ResBitmap, IDB_TREESTATES_32, bitmapLanguage,
              std::string((const char*)kBuiltinTreeStates32, kBuiltinTreeStates32Size));

  if (settings.versionGiven)
    setResource(ResVersion, 1, settings.version.language, VersionResourceData(settings.version));

  // The manifest is always replaced but keeps the old one's language.
  uint16_t manifestLanguage = 0;
  for (const Resource& r : resources)
    if (Is(r, ResManifest, 1)) manifestLanguage = r.language;
  setResource(ResManifest, 1, manifestLanguage, ManifestText(settings.manifest));

  std::vector<IconImage> icon =
      settings.iconPath.empty()
          ? ReadIconFile(std::string((const char*)kBuiltinIcon, kBuiltinIconSize), "built into kovac")
          : ReadIconFile(ReadIcon(settings.iconPath), settings.iconPath);
  std::vector<IconImage> uninstallIcon;
  if (!settings.uninstallIconPath.empty())
    uninstallIcon = ReadIconFile(ReadIcon(settings.uninstallIconPath), settings.uninstallIconPath);
  // Ids must fit in 16 bits: with firstImage at 65535, one image still fits but two do not.
  if (firstImage + std::max(icon.size(), uninstallIcon.size()) > 0x10000)
    throw BuildError("the icons hold too many images");

  // One slot per image, each large enough for the installer's image and
  // the uninstaller's of the same place; the group likewise. A slot that
  // only the uninstaller uses holds its image already.
  struct Slot {
    size_t resource;
    std::string uninstallerData;  // empty: nothing to swap
  };
  std::vector<Slot> slots;
  const size_t slotCount = std::max(icon.size(), uninstallIcon.size());
  // Example: an installer icon with 3 images and an uninstaller icon with 5 give 5 slots; the
  // first 3 hold installer data and get swapped, and the last 2 already hold the uninstaller's
  // images and need no patch.
  for (size_t i = 0; i < slotCount; ++i) {
    Resource r;
    r.type.id = ResIcon;
    r.name.id = (uint16_t)(firstImage + i);
    r.language = iconLanguage;
    r.data = i < icon.size() ? icon[i].data : uninstallIcon[i].data;
    r.capacity = std::max(i < icon.size() ? icon[i].data.size() : 0,
                          i < uninstallIcon.size() ? uninstallIcon[i].data.size() : 0);
    // Records the index the resource is about to take, which is also its index in
    // layout.dataOffsets.
    Slot slot{resources.size(), ""};
    if (i < icon.size() && i < uninstallIcon.size()) slot.uninstallerData = uninstallIcon[i].data;
    slots.push_back(slot);
    resources.push_back(r);
  }
  Resource group;
  group.type.id = ResGroupIcon;
  group.name.id = IDI_KOVA;
  group.language = iconLanguage;
  group.data = IconGroupData(icon, firstImage);
  // Both groups number their images from firstImage, so each lists the slots its own images
  // occupy.
  std::string uninstallerGroup = uninstallIcon.empty() ? "" : IconGroupData(uninstallIcon, firstImage);
  group.capacity = std::max(group.data.size(), uninstallerGroup.size());
  // The group is patched only when the uninstaller has its own icon; otherwise both stubs share
  // the installer's group.
  if (!uninstallerGroup.empty()) slots.push_back(Slot{resources.size(), uninstallerGroup});
  resources.push_back(group);

  ResourceSectionLayout layout;
  // The layout is made inside the callback because the RVA of the new section is only known there;
  // the captured layout keeps the offsets that the patches need.
  pe.ReplaceResources([&](uint32_t rva) {
    layout = LayOutResources(resources, rva);
    return layout.bytes;
  });
  out.bytes = pe.Bytes();

  uint32_t sectionStart = 0;
  // Finds the file offset of the section that starts at the resource directory, since layout
  // offsets are relative to the root table at its start.
  for (const PeSection& s : pe.Sections())
    if (s.virtualAddress == pe.Directory(PeDirResource).rva) sectionStart = s.rawPointer;
  for (const Slot& slot : slots) {
    if (slot.uninstallerData.empty()) continue;
    const Resource& r = resources[slot.resource];
    // Both the data, padded to the slot's capacity, and the data entry's Size field are patched,
    // so the uninstaller's resource reports its own length.
    AppendStubPatch(out.patches, sectionStart + layout.dataOffsets[slot.resource],
                    Padded(slot.uninstallerData, r.capacity));
    AppendStubPatch(out.patches, sectionStart + layout.sizeFieldOffsets[slot.resource],
                    Le32((uint32_t)slot.uninstallerData.size()));
  }
  out.uninstallerStub = out.bytes;
  // Applying the patches here also checks that every record lies inside the stub, throwing
  // otherwise.
  ApplyStubPatches(out.uninstallerStub, out.patches);
  // The checksum is set in the finished files; a field that the data
  // block's CRC covers cannot change after the CRC is written.
  if (pe.ChecksumOffset() + 4 <= (size_t)CrcCoverageStart) out.checksumOffset = pe.ChecksumOffset();
  return out;
}

}  // namespace kovac
