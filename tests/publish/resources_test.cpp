// kovac's PE pieces on the host: the checksum against the documented
// algorithm, the resource directory's layout as the PE/COFF format lays it
// out, patch records, icon files, version numbers and texts, and the
// rewriting of a small hand-made PE image (the real stub is read back by an
// independent reader in publish_e2e).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "builder/block_writer.h"
#include "builder/pe/icon_file.h"
#include "builder/pe/manifest.h"
#include "builder/pe/pe_checksum.h"
#include "builder/pe/pe_image.h"
#include "builder/pe/resource_tree.h"
#include "builder/pe/stub_resources.h"
#include "builder/pe/version_info.h"

using namespace kovac;

namespace {

uint32_t Get32(const std::string& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t Get16(const std::string& b, size_t at) { return (uint16_t)((uint8_t)b[at] | ((uint8_t)b[at + 1] << 8)); }
void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void Set16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

// The checksum as the PE format's reference code computes it: 32-bit
// little-endian words (the last one zero-padded) added with the carry folded
// in, the checksum field skipped, folded to 16 bits, plus the length.
uint32_t ReferenceChecksum(const std::vector<uint8_t>& data, size_t field) {
  uint64_t sum = 0;
  for (size_t i = 0; i < data.size(); i += 4) {
    if (i == field) continue;
    uint32_t word = 0;
    for (size_t k = 0; k < 4 && i + k < data.size(); ++k) word |= (uint32_t)data[i + k] << (8 * k);
    sum = (sum & 0xFFFFFFFF) + word + (sum >> 32);
    if (sum > 0xFFFFFFFFull) sum = (sum & 0xFFFFFFFF) + (sum >> 32);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  sum = sum + (sum >> 16);
  return (uint32_t)((sum & 0xFFFF) + data.size());
}

TEST(PeChecksum, MatchesTheReferenceInPiecesOfAnySize) {
  std::mt19937 random(7);
  for (size_t size : {0u, 1u, 3u, 216u, 220u, 221u, 4097u, 100003u}) {
    std::vector<uint8_t> data(size);
    for (uint8_t& b : data) b = (uint8_t)random();
    // All ones make the folding carry as far as it can.
    if (size == 4097) std::fill(data.begin(), data.end(), 0xFF);
    const size_t field = 216;  // where the stub keeps it (4-aligned)
    PeChecksum sum(field);
    size_t at = 0;
    while (at < size) {
      size_t n = std::min<size_t>(size - at, 1 + random() % 7);
      sum.Add(data.data() + at, n);
      at += n;
    }
    EXPECT_EQ(sum.Value(), ReferenceChecksum(data, field)) << size;
  }
}

// The stub's own manifest is the one kovac writes for the default options,
// so an installer's manifest differs from the stub's only where its script
// asks for it.
TEST(Manifest, TheStubsOwnIsTheDefault) {
  std::ifstream in(std::string(KOVA_SOURCE_DIR) + "/resources/kova.manifest.in", std::ios::binary);
  std::string stub((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string field = "@KOVA_MANIFEST_VERSION@";
  ASSERT_NE(stub.find(field), std::string::npos);
  stub.replace(stub.find(field), field.size(), KOVA_VERSION ".0");
  EXPECT_EQ(stub, ManifestText(ManifestOptions()));
}

TEST(ResourceLayout, DirectoryAsTheFormatDescribes) {
  auto id = [](uint16_t n) {
    ResourceId r;
    r.id = n;
    return r;
  };
  auto named = [](const char16_t* text) {
    ResourceId r;
    r.name = text;
    return r;
  };
  std::vector<Resource> list(5);
  list[0].type = id(24), list[0].name = id(1), list[0].data = "manifest";
  list[1].type = named(u"ZED"), list[1].name = id(7), list[1].data = "z";
  list[2].type = id(3), list[2].name = id(2), list[2].language = 0x407, list[2].data = "icon 2 de";
  list[3].type = named(u"abc"), list[3].name = id(1), list[3].data = "a";
  list[4].type = id(3), list[4].name = id(2), list[4].language = 0x409, list[4].data = "icon 2 en";
  list[4].capacity = 100;
  const uint32_t rva = 0x5000;
  ResourceSectionLayout layout = LayOutResources(list, rva);
  const std::string& b = layout.bytes;

  // Root: two named entries, then two numbered ones; names sorted without
  // regard to case (abc before ZED), numbers ascending (3 before 24).
  EXPECT_EQ(Get16(b, 12), 2);
  EXPECT_EQ(Get16(b, 14), 2);
  auto nameAt = [&](uint32_t field) {
    EXPECT_TRUE(field & 0x80000000u);
    size_t at = field & 0x7FFFFFFF;
    std::u16string s;
    for (uint16_t i = 0; i < Get16(b, at); ++i) s += (char16_t)Get16(b, at + 2 + 2 * i);
    return s;
  };
  EXPECT_EQ(nameAt(Get32(b, 16)), u"abc");
  EXPECT_EQ(nameAt(Get32(b, 24)), u"ZED");
  EXPECT_EQ(Get32(b, 32), 3u);
  EXPECT_EQ(Get32(b, 40), 24u);
  for (int e = 0; e < 4; ++e) EXPECT_TRUE(Get32(b, 16 + 8 * e + 4) & 0x80000000u);

  // Type 3 -> name 2 -> languages 0x407, 0x409 in order, each a data entry
  // (RVA, size, code page) whose data starts on an 8-byte boundary.
  size_t types3 = Get32(b, 36) & 0x7FFFFFFF;
  ASSERT_EQ(Get16(b, types3 + 14), 1);
  size_t languages = Get32(b, types3 + 20) & 0x7FFFFFFF;
  ASSERT_EQ(Get16(b, languages + 14), 2);
  EXPECT_EQ(Get32(b, languages + 16), 0x407u);
  EXPECT_EQ(Get32(b, languages + 24), 0x409u);
  size_t entry = Get32(b, languages + 28);
  EXPECT_FALSE(entry & 0x80000000u);
  uint32_t dataRva = Get32(b, entry);
  EXPECT_EQ(Get32(b, entry + 4), 9u);
  EXPECT_EQ(dataRva % 8, 0u);
  EXPECT_EQ(b.substr(dataRva - rva, 9), "icon 2 en");
  EXPECT_EQ(layout.dataOffsets[4], dataRva - rva);
  EXPECT_EQ(layout.sizeFieldOffsets[4], entry + 4);

  // Read back: the same resources, whatever order they came in.
  std::vector<Resource> back = ReadResources(std::vector<uint8_t>(b.begin(), b.end()), rva, "test");
  ASSERT_EQ(back.size(), list.size());
  for (const Resource& r : list) {
    bool found = false;
    for (const Resource& o : back)
      found = found || (o.type == r.type && o.name == r.name && o.language == r.language && o.data == r.data);
    EXPECT_TRUE(found) << r.data;
  }

  Resource twin = list[2];
  list.push_back(twin);
  EXPECT_THROW(LayOutResources(list, rva), BuildError);
}

TEST(ResourceLayout, DamagedDirectoriesAreRefused) {
  std::vector<Resource> one(1);
  one[0].type.id = 24;
  one[0].name.id = 1;
  one[0].data = "x";
  std::string good = LayOutResources(one, 0x1000).bytes;
  struct Case {
    size_t offset;
    uint32_t value;
    const char* error;
  } cases[] = {
      {20, 0x80000000u | 0xFFFF0, "outside the section"},  // subdirectory far away
      {20, 16, "does not have three levels"},               // data entry at the type level
      {16, 0x70000, "larger than 65535"},                   // type number out of range
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(good.begin(), good.end());
    Set32(bytes, c.offset, c.value);
    try {
      ReadResources(bytes, 0x1000, "the stub");
      ADD_FAILURE() << c.error;
    } catch (const BuildError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  // Data that points before the section.
  std::vector<uint8_t> bytes(good.begin(), good.end());
  size_t languages = Get32(bytes, 16 + 8 + 16 + 4) & 0x7FFFFFFF;  // root -> type -> name
  size_t entry = Get32(bytes, languages + 16 + 4);
  Set32(bytes, entry, 0x800);
  EXPECT_THROW(ReadResources(bytes, 0x1000, "the stub"), BuildError);
}

TEST(StubPatches, ALengthThatIsAMultipleOf256IsSplit) {
  std::string list;
  std::string big(512, 'b');
  AppendStubPatch(list, 100, big);
  AppendStubPatch(list, 20, "xyz");
  // Records: 511 bytes at 100, 1 at 611, 3 at 20; no length has a zero
  // low byte, which would end the list.
  ASSERT_EQ(list.size(), 3 * 8 + 515u);
  EXPECT_EQ(Get32(list, 0), 511u);
  EXPECT_EQ(Get32(list, 4), 100u);
  EXPECT_EQ(Get32(list, 8 + 511), 1u);
  EXPECT_EQ(Get32(list, 8 + 511 + 4), 611u);
  std::vector<uint8_t> stub(1024, '.');
  ApplyStubPatches(stub, list + std::string(8, '\0'));
  std::string s(stub.begin(), stub.end());
  EXPECT_EQ(s.substr(100, 512), big);
  EXPECT_EQ(s.substr(20, 3), "xyz");
  EXPECT_EQ(s.substr(612, 4), "....");
  AppendStubPatch(list, 1022, "xyz");
  EXPECT_THROW(ApplyStubPatches(stub, list), BuildError);
}

TEST(IconFiles, GroupDirectoryFromTheFileEntries) {
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  std::string ico = std::string("\0\0\1\0\1\0", 6) + std::string("\0\0\0\0\1\0\x20\0", 8);
  ico += (char)png.size();
  ico += std::string("\0\0\0\x16\0\0\0", 7);
  ico += png;
  std::vector<IconImage> images = ReadIconFile(ico, "t.ico");
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].data, png);
  std::string group = IconGroupData(images, 5);
  // Header (reserved, type 1, count 1), then width 0 (256), height 0,
  // colours, reserved, planes 1, bits 32, bytes, resource number 5.
  EXPECT_EQ(group, std::string("\0\0\1\0\1\0\0\0\0\0\1\0\x20\0", 14) + (char)png.size() +
                       std::string("\0\0\0\5\0", 5));
  EXPECT_EQ(IconGroupIds(group, "t"), std::vector<uint16_t>{5});
}

TEST(VersionTexts, NumbersAndUtf16) {
  struct Case {
    const char* text;
    bool ok;
    uint16_t numbers[4];
  } cases[] = {
      {"1", true, {1, 0, 0, 0}},          {"1.2.3.4", true, {1, 2, 3, 4}},
      {"65535.0.0.1", true, {65535, 0, 0, 1}}, {"65536", false, {}},
      {"1.2.3.4.5", false, {}},           {"1.", false, {}},
      {".1", false, {}},                  {"1.2b", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    uint16_t out[4];
    EXPECT_EQ(ParseVersionNumbers(c.text, out), c.ok) << c.text;
    if (c.ok) EXPECT_TRUE(std::equal(out, out + 4, c.numbers)) << c.text;
  }
  EXPECT_EQ(TextToUtf16("M\xC3\xBCller \xE2\x82\xAC"), u"M\u00FCller \u20AC");  // UTF-8
  EXPECT_EQ(TextToUtf16("M\xFCller \x80"), u"M\u00FCller \u20AC");              // code page 1252
  EXPECT_EQ(TextToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");
}

// ---- a small PE image made by hand ------------------------------------------

constexpr size_t PeOffset = 0x40;
constexpr size_t Optional = PeOffset + 24;
constexpr size_t Directories = Optional + 112;
constexpr size_t Sections = Directories + 16 * 8;

// PE32+ with .text, .rsrc (a manifest) and .reloc, file alignment 0x200,
// section alignment 0x1000.
std::vector<uint8_t> MiniPe() {
  std::vector<Resource> resources(1);
  resources[0].type.id = ResManifest;
  resources[0].name.id = 1;
  resources[0].data = "<assembly/>";
  std::string rsrc = LayOutResources(resources, 0x2000).bytes;

  std::vector<uint8_t> b(0x800, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Set32(b, 0x3C, PeOffset);
  std::memcpy(&b[PeOffset], "PE\0\0", 4);
  Set16(b, PeOffset + 4, 0x8664);
  Set16(b, PeOffset + 6, 3);
  Set16(b, PeOffset + 20, 112 + 16 * 8);
  Set16(b, Optional, 0x20B);
  Set32(b, Optional + 8, 0x400);  // initialized data: .rsrc and .reloc
  Set32(b, Optional + 32, 0x1000);
  Set32(b, Optional + 36, 0x200);
  Set32(b, Optional + 56, 0x4000);
  Set32(b, Optional + 60, 0x200);
  Set32(b, Optional + 108, 16);
  Set32(b, Directories + 8 * PeDirResource, 0x2000);
  Set32(b, Directories + 8 * PeDirResource + 4, (uint32_t)rsrc.size());
  Set32(b, Directories + 8 * PeDirBaseReloc, 0x3000);
  Set32(b, Directories + 8 * PeDirBaseReloc + 4, 12);
  const char* names[] = {".text", ".rsrc", ".reloc"};
  const uint32_t sizes[] = {0x10, (uint32_t)rsrc.size(), 12};
  for (int i = 0; i < 3; ++i) {
    size_t h = Sections + 40 * i;
    std::memcpy(&b[h], names[i], std::strlen(names[i]));
    Set32(b, h + 8, sizes[i]);
    Set32(b, h + 12, 0x1000 * (i + 1));
    Set32(b, h + 16, 0x200);
    Set32(b, h + 20, 0x200 * (i + 1));
    Set32(b, h + 36, i == 0 ? 0x60000020 : 0x40000040);
  }
  std::memcpy(&b[0x400], rsrc.data(), rsrc.size());
  std::memcpy(&b[0x600], "RELOCATIONS!", 12);
  return b;
}

TEST(PublishStub, ResourcesReplacedAndRelocationsMoved) {
  StubResourceSettings settings;
  settings.versionGiven = true;
  settings.version.strings = {{"ProductName", "Mini"}};
  PublishedStub out = PublishStub(MiniPe(), settings, "the stub");
  const std::vector<uint8_t>& b = out.bytes;
  ASSERT_EQ(b.size() % 0x200, 0u);
  uint32_t rsrcRaw = Get32(b, Sections + 40 + 16);
  uint32_t rsrcVirtual = Get32(b, Sections + 40 + 8);
  EXPECT_EQ(rsrcRaw % 0x200, 0u);
  EXPECT_GE(rsrcRaw, rsrcVirtual);
  EXPECT_EQ(Get32(b, Directories + 8 * PeDirResource + 4), rsrcVirtual);
  // .reloc: behind the grown .rsrc in the file and in memory, bytes kept.
  uint32_t relocVa = Get32(b, Sections + 80 + 12), relocRaw = Get32(b, Sections + 80 + 20);
  EXPECT_EQ(relocRaw, 0x400 + rsrcRaw);
  EXPECT_EQ(relocVa, 0x2000 + (rsrcVirtual + 0xFFF) / 0x1000 * 0x1000);
  EXPECT_EQ(Get32(b, Directories + 8 * PeDirBaseReloc), relocVa);
  EXPECT_EQ(std::string((const char*)&b[relocRaw], 12), "RELOCATIONS!");
  EXPECT_EQ(Get32(b, Optional + 56), relocVa + 0x1000);
  EXPECT_EQ(Get32(b, Optional + 8), rsrcRaw + 0x200);
  EXPECT_EQ(out.checksumOffset, Optional + 64);
  // Resources: the manifest now kovac's, the icon, the pictures, the
  // version information.
  std::vector<uint8_t> section(b.begin() + 0x400, b.begin() + 0x400 + rsrcRaw);
  std::vector<Resource> list = ReadResources(section, 0x2000, "out");
  int icons = 0, groups = 0, bitmaps = 0, versions = 0;
  for (const Resource& r : list) {
    icons += r.type.id == ResIcon;
    groups += r.type.id == ResGroupIcon;
    bitmaps += r.type.id == ResBitmap;
    versions += r.type.id == ResVersion;
    if (r.type.id == ResManifest) EXPECT_NE(r.data.find("asInvoker"), std::string::npos);
  }
  EXPECT_EQ(icons, 6);
  EXPECT_EQ(groups, 1);
  EXPECT_EQ(bitmaps, 2);
  EXPECT_EQ(versions, 1);
  EXPECT_TRUE(out.patches.empty());
  EXPECT_EQ(out.uninstallerStub, out.bytes);
}

TEST(PublishStub, StubsItCannotRewrite) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
    const char* error;
  } cases[] = {
      {"signed", [](std::vector<uint8_t>& b) { Set32(b, Directories + 8 * PeDirSecurity + 4, 8); }, "is signed"},
      {"trailing data", [](std::vector<uint8_t>& b) { b.resize(b.size() + 0x200, 1); },
       "has data behind its last section"},
      {"not relocations behind", [](std::vector<uint8_t>& b) { Set32(b, Directories + 8 * PeDirBaseReloc, 0); },
       "other than base relocations"},
      {"resources in the middle of a section",
       [](std::vector<uint8_t>& b) { Set32(b, Directories + 8 * PeDirResource, 0x2010); }, "no resource section"},
      {"cut short", [](std::vector<uint8_t>& b) { b.resize(0x700); }, "is cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> stub = MiniPe();
    c.damage(stub);
    try {
      PublishStub(stub, StubResourceSettings(), "the stub");
      ADD_FAILURE() << "accepted";
    } catch (const BuildError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  // Not a PE image at all (the build tool's tests use such stubs): taken
  // as it is.
  std::vector<uint8_t> plain(1024, 'x');
  plain[0] = 'M';
  plain[1] = 'Z';
  StubResourceSettings settings;
  settings.manifest.level = ExecutionLevel::RequireAdministrator;
  PublishedStub out = PublishStub(plain, settings, "the stub");
  EXPECT_EQ(out.bytes, plain);
  EXPECT_EQ(out.checksumOffset, 0u);
}

}  // namespace
