// Publishing end to end: installers built by kovac read back by an
// independent PE reader (Debian's pefile, through read_pe.py in this
// folder), installed and uninstalled under Wine with icons and version
// information of their own; and the examples of docs/command-line.md: the
// switches, the uninstaller's _?= and the upgrade recipe.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "builder/pe/builtin_art.h"
#include "tests/harness/wine_harness.h"

namespace kova::test {
namespace {

namespace fs = std::filesystem;
using Fields = std::vector<std::string>;

// ---- reading a PE file with pefile ---------------------------------------

std::vector<Fields> ReadPe(const std::string& path) {
  std::string command = "/usr/bin/python3 '" + SourceDir() + "/tests/publish/read_pe.py' '" + path + "' 2>&1";
  std::vector<Fields> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return lines;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << text;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    Fields fields;
    size_t start = at;
    while (true) {
      size_t tab = text.find('\t', start);
      if (tab == std::string::npos || tab > end) tab = end;
      fields.push_back(text.substr(start, tab - start));
      if (tab == end) break;
      start = tab + 1;
    }
    lines.push_back(fields);
    at = end + 1;
  }
  return lines;
}

std::vector<Fields> Kind(const std::vector<Fields>& lines, const std::string& kind) {
  std::vector<Fields> out;
  for (const Fields& f : lines)
    if (!f.empty() && f[0] == kind) out.push_back(Fields(f.begin() + 1, f.end()));
  return out;
}

std::string Crc(const std::string& data) {
  return std::to_string(crc32(0, (const Bytef*)data.data(), (uInt)data.size()));
}

// The file's checksum is right, its size of image fits its sections, the
// sections follow each other in the file, and pefile found nothing odd.
void ExpectSoundImage(const std::vector<Fields>& pe, const std::string& what) {
  SCOPED_TRACE(what);
  std::vector<Fields> sum = Kind(pe, "checksum");
  ASSERT_EQ(sum.size(), 1u);
  EXPECT_NE(sum[0][0], "0");
  EXPECT_EQ(sum[0][0], sum[0][1]);
  std::vector<Fields> size = Kind(pe, "image-size");
  ASSERT_EQ(size.size(), 1u);
  EXPECT_EQ(size[0][0], size[0][1]);
  long long rawEnd = -1;
  for (const Fields& s : Kind(pe, "section")) {
    if (std::stoll(s[4]) == 0) continue;
    if (rawEnd >= 0) {
      EXPECT_EQ(std::stoll(s[3]), rawEnd) << s[0];
    }
    rawEnd = std::stoll(s[3]) + std::stoll(s[4]);
  }
  EXPECT_TRUE(Kind(pe, "warning").empty());
}

// ---- icon files made by the test -------------------------------------------

struct TestImage {
  int size;  // width and height
  int bits;
  std::string data;
};

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += (char)(v >> (8 * i));
}
void Put16(std::string& s, uint16_t v) {
  s += (char)v;
  s += (char)(v >> 8);
}

// A bitmap icon image laid out as the BMP format describes it: header,
// colour table, colour bits, mask; the pixels follow a pattern.
TestImage Bitmap(int size, int bits, int seed) {
  std::string d;
  Put32(d, 40);
  Put32(d, size);
  Put32(d, 2 * size);
  Put16(d, 1);
  Put16(d, bits);
  for (int i = 0; i < 6; ++i) Put32(d, 0);
  int colours = bits <= 8 ? 1 << bits : 0;
  for (int i = 0; i < colours; ++i) Put32(d, (uint32_t)(i * 0x010203 + seed));
  int stride = ((size * bits + 31) / 32) * 4;
  for (int i = 0; i < stride * size; ++i) d += (char)(i * 7 + seed);
  int maskStride = ((size + 31) / 32) * 4;
  d += std::string(maskStride * size, '\0');
  return TestImage{size, bits, d};
}

// A 256-pixel PNG image (grey, filter 0 on every row) as the PNG format
// describes it.
TestImage Png256() {
  auto chunk = [](const std::string& kind, const std::string& data) {
    std::string out;
    uint32_t n = (uint32_t)data.size();
    for (int i = 3; i >= 0; --i) out += (char)(n >> (8 * i));
    std::string body = kind + data;
    uint32_t crc = crc32(0, (const Bytef*)body.data(), (uInt)body.size());
    out += body;
    for (int i = 3; i >= 0; --i) out += (char)(crc >> (8 * i));
    return out;
  };
  // 256 by 256, 8 bits, grey, no interlace.
  std::string head = std::string("\0\0\1\0\0\0\1\0", 8) + std::string("\x08\x00\x00\x00\x00", 5);
  std::string raw;
  for (int y = 0; y < 256; ++y) {
    raw += '\0';
    for (int x = 0; x < 256; ++x) raw += (char)(x ^ y);
  }
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress((Bytef*)&packed[0], &size, (const Bytef*)raw.data(), raw.size());
  packed.resize(size);
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", head) + chunk("IDAT", packed) +
                    chunk("IEND", "");
  return TestImage{256, 32, png};
}

std::string IcoFile(const std::vector<TestImage>& images) {
  std::string out;
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, (uint16_t)images.size());
  uint32_t offset = 6 + 16 * (uint32_t)images.size();
  for (const TestImage& image : images) {
    out += (char)(image.size % 256);
    out += (char)(image.size % 256);
    out += (char)(image.bits == 4 ? 16 : 0);
    out += '\0';
    Put16(out, 1);
    Put16(out, (uint16_t)image.bits);
    Put32(out, (uint32_t)image.data.size());
    Put32(out, offset);
    offset += (uint32_t)image.data.size();
  }
  for (const TestImage& image : images) out += image.data;
  return out;
}

// The icon group 103 and its images hold exactly these images, in order.
void ExpectIcon(const std::vector<Fields>& pe, const std::vector<TestImage>& images, const std::string& what) {
  SCOPED_TRACE(what);
  std::vector<Fields> entries = Kind(pe, "icon-entry");
  ASSERT_EQ(entries.size(), images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const Fields& e = entries[i];  // group w h colours planes bits bytes id
    EXPECT_EQ(e[0], "103");
    EXPECT_EQ(e[1], std::to_string(images[i].size % 256));
    EXPECT_EQ(e[5], std::to_string(images[i].bits));
    EXPECT_EQ(e[6], std::to_string(images[i].data.size()));
    bool found = false;
    for (const Fields& r : Kind(pe, "resource")) {  // type name language size crc
      if (r[0] == "3" && r[1] == e[7]) {
        found = true;
        EXPECT_EQ(r[3], std::to_string(images[i].data.size()));
        EXPECT_EQ(r[4], Crc(images[i].data)) << "image " << i;
      }
    }
    EXPECT_TRUE(found) << "no icon image " << e[7];
  }
}

std::string ManifestOf(const std::vector<Fields>& pe) {
  std::vector<Fields> m = Kind(pe, "manifest");
  return m.size() == 1 ? m[0][0] : "";
}

std::string StringOf(const std::vector<Fields>& pe, const std::string& key) {
  for (const Fields& s : Kind(pe, "string"))
    if (s[0] == key) return s.size() > 1 ? s[1] : "";
  return "<none>";
}

std::string Build(const TempDir& dir, const std::string& script, const std::vector<std::string>& defines = {},
                  const std::string& output = "setup.exe") {
  WriteFile(dir / "script.kvs", script);
  std::string out = dir / output;
  std::string error = BuildInstaller(dir / "script.kvs", out, defines);
  if (!error.empty()) {
    ADD_FAILURE() << error;
    return "";
  }
  return out;
}

// ---- resources -------------------------------------------------------------

TEST(PublishE2e, ResourcesReadBackByAnIndependentReader) {
  TempDir dir("resources");
  std::vector<TestImage> icon = {Bitmap(16, 8, 1), Bitmap(32, 32, 2), Png256()};
  WriteFile(dir / "app.ico", IcoFile(icon));
  // German first: the version information speaks its language. Texts in
  // UTF-8 become UTF-16.
  std::string setup = Build(dir,
                            "name \"Publish Test\"\n"
                            "language german\nlanguage english\n"
                            "icon app.ico\n"
                            "version-info product=\"Publish Test\" version=1.2.3.4 company=\"M\xC3\xBCller & "
                            "S\xC3\xB6hne\" description=\"Setup of the test\" copyright=\"\xC2\xA9 2024 Test\" "
                            "product-version=\"1.2 beta\"\n"
                            "execution-level highest\n"
                            "install-dir \"$LocalAppData\\Publish Test\"\n"
                            "section {\n nop\n}\n");
  ASSERT_FALSE(setup.empty());
  std::vector<Fields> pe = ReadPe(setup);
  ExpectSoundImage(pe, "setup.exe");
  ExpectIcon(pe, icon, "setup.exe");

  std::vector<Fields> fixed = Kind(pe, "fixed");
  ASSERT_EQ(fixed.size(), 1u);
  // file 1.2.3.4, product 1.2.0.0, flags mask 0x3F, no flags,
  // VOS_NT_WINDOWS32, VFT_APP
  EXPECT_EQ(fixed[0], (Fields{"65538", "196612", "65538", "0", "63", "0", "262148", "1"}));
  EXPECT_EQ(Kind(pe, "string-table"), std::vector<Fields>{{"040704B0"}});
  EXPECT_EQ(Kind(pe, "translation"), (std::vector<Fields>{{"1031", "1200"}}));
  EXPECT_EQ(StringOf(pe, "ProductName"), "Publish Test");
  EXPECT_EQ(StringOf(pe, "CompanyName"), "M\xC3\xBCller & S\xC3\xB6hne");
  EXPECT_EQ(StringOf(pe, "FileDescription"), "Setup of the test");
  EXPECT_EQ(StringOf(pe, "FileVersion"), "1.2.3.4");
  EXPECT_EQ(StringOf(pe, "ProductVersion"), "1.2 beta");
  EXPECT_EQ(StringOf(pe, "LegalCopyright"), "\xC2\xA9 2024 Test");
  std::string manifest = ManifestOf(pe);
  EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"highestAvailable\""), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(">true</dpiAware>"), std::string::npos) << manifest;
  // The stub's other resources stay; the large tree pictures come along.
  for (const char* name : {"110", "120", "121"}) {
    bool found = false;
    for (const Fields& r : Kind(pe, "resource")) found = found || (r[0] == "2" && r[1] == name);
    EXPECT_TRUE(found) << "bitmap " << name;
  }
}

TEST(PublishE2e, DefaultsAndTheBuiltInIconsMask) {
  TempDir dir("defaults");
  std::string setup = Build(dir, "name Plain\ninstall-dir \"$LocalAppData\\Plain\"\nsection {\n nop\n}\n");
  ASSERT_FALSE(setup.empty());
  std::vector<Fields> pe = ReadPe(setup);
  ExpectSoundImage(pe, "setup.exe");
  std::vector<Fields> entries = Kind(pe, "icon-entry");
  std::vector<std::string> sizes;
  for (const Fields& e : entries) sizes.push_back(e[1]);
  EXPECT_EQ(sizes, (std::vector<std::string>{"16", "24", "32", "48", "64", "0"}));
  EXPECT_TRUE(Kind(pe, "fixed").empty());
  EXPECT_NE(ManifestOf(pe).find("level=\"asInvoker\""), std::string::npos);

  // Where an icon's mask makes a pixel transparent, its colour must be
  // black: the colour is XORed onto the background there. Both kovac's
  // icon and the stub's own are checked, every bitmap image.
  auto check = [](const std::string& ico, const std::string& what) {
    SCOPED_TRACE(what);
    auto u32 = [&](size_t at) {
      return (uint32_t)(uint8_t)ico[at] | ((uint32_t)(uint8_t)ico[at + 1] << 8) |
             ((uint32_t)(uint8_t)ico[at + 2] << 16) | ((uint32_t)(uint8_t)ico[at + 3] << 24);
    };
    int count = (uint8_t)ico[4];
    int masked = 0;
    for (int i = 0; i < count; ++i) {
      size_t image = u32(6 + 16 * i + 12);
      if (u32(image) != 40) continue;  // the PNG image has an alpha channel
      int w = (int)u32(image + 4), h = (int)u32(image + 8) / 2, bits = (uint8_t)ico[image + 14];
      size_t colours = image + 40;
      size_t pixels = colours + 4 * (bits <= 8 ? (1 << bits) : 0);
      int stride = ((w * bits + 31) / 32) * 4, maskStride = ((w + 31) / 32) * 4;
      size_t mask = pixels + (size_t)stride * h;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          if (!((uint8_t)ico[mask + y * maskStride + x / 8] & (0x80 >> (x % 8)))) continue;
          ++masked;
          int index = bits == 8 ? (uint8_t)ico[pixels + y * stride + x]
                                : ((uint8_t)ico[pixels + y * stride + x / 2] >> (x % 2 ? 0 : 4)) & 15;
          ASSERT_EQ(u32(colours + 4 * index) & 0xFFFFFF, 0u) << w << "px, pixel " << x << "," << y;
        }
      }
    }
    EXPECT_GT(masked, 0);
  };
  check(std::string((const char*)kovac::kBuiltinIcon, kovac::kBuiltinIconSize), "kovac's icon");
  check(ReadFile(Win64Dir() + "/art/kova.ico"), "the stub's icon");
}

// ---- install and uninstall with icons of their own -------------------------

const char kAppScript[] =
    "name \"Publish App\"\n"
    "icon app.ico\n"
    "uninstall-icon remove.ico\n"
    "version-info product=\"Publish App\" version=2.0 company=\"KOVA tests\"\n"
    "execution-level admin\n"
    "section {\n"
    "  output-folder $INSTDIR\n"
    "  file payload.txt\n"
    "  write-uninstaller \"$INSTDIR\\uninstall.exe\"\n"
    "}\n"
    "uninstall {\n"
    "  section {\n"
    "    delete \"$INSTDIR\\payload.txt\"\n"
    "  }\n"
    "}\n";

TEST(PublishE2e, InstallAndUninstallWithIconsAndVersionOfTheirOwn) {
  TempDir dir("icons");
  // The uninstaller's icon has fewer, larger images than the installer's.
  std::vector<TestImage> icon = {Bitmap(16, 8, 3), Bitmap(32, 8, 4), Bitmap(32, 32, 5)};
  std::vector<TestImage> remove = {Bitmap(48, 8, 6), Bitmap(64, 32, 7)};
  WriteFile(dir / "app.ico", IcoFile(icon));
  WriteFile(dir / "remove.ico", IcoFile(remove));
  WriteFile(dir / "payload.txt", "payload\r\n");
  std::string setup = Build(dir, kAppScript);
  ASSERT_FALSE(setup.empty());

  std::string target = dir / "Program Files/Publish App";
  DriveResult r = RunProgram(setup, "/S /D=" + WinPath(target));
  ASSERT_TRUE(r.Finished()) << r.Describe();
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_TRUE(FileExists(target + "/payload.txt"));
  ASSERT_TRUE(FileExists(target + "/uninstall.exe"));

  std::vector<Fields> installer = ReadPe(setup);
  std::vector<Fields> uninstaller = ReadPe(target + "/uninstall.exe");
  ExpectSoundImage(installer, "setup.exe");
  ExpectSoundImage(uninstaller, "uninstall.exe");
  ExpectIcon(installer, icon, "setup.exe");
  ExpectIcon(uninstaller, remove, "uninstall.exe");
  for (const auto* pe : {&installer, &uninstaller}) {
    EXPECT_EQ(StringOf(*pe, "ProductName"), "Publish App");
    EXPECT_EQ(StringOf(*pe, "FileVersion"), "2.0");
    EXPECT_NE(ManifestOf(*pe).find("level=\"requireAdministrator\""), std::string::npos);
  }

  // The patched uninstaller runs, in place with _?=, and waits.
  r = RunProgram(target + "/uninstall.exe", "/S _?=" + WinPath(target));
  ASSERT_TRUE(r.Finished()) << r.Describe();
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_FALSE(FileExists(target + "/payload.txt"));
}

// ---- docs/command-line.md ----------------------------------------------------

// A product in two versions: v1 has a file that v2 does not have; both
// record their folder and version under a key of their own. With UPGRADE,
// the startup callback runs the documented upgrade recipe.
const char kUpgradeScript[] =
    "name \"Upgrade Test ${VERSION}\"\n"
    "install-dir \"$LocalAppData\\Upgrade Test\"\n"
    "install-dir-registry HKCU \"${REGKEY}\" \"InstallDir\"\n"
    "page directory\npage install-files\n"
    "!ifdef UPGRADE\n"
    "on startup {\n"
    "  read-reg $0 HKCU \"${REGKEY}\" \"InstallDir\"\n"
    "  if exists \"$0\\uninstall.exe\" {\n"
    "    exec-wait '\"$0\\uninstall.exe\" /S _?=$0' $1\n"
    "    delete \"$0\\uninstall.exe\"\n"
    "  }\n"
    "}\n"
    "!endif\n"
    "section \"Program\" {\n"
    "  output-folder $INSTDIR\n"
    "  file \"app-${VERSION}.txt\" as app.txt\n"
    "!ifdef OLDFILE\n"
    "  file old-only.txt\n"
    "!endif\n"
    "  write-reg HKCU \"${REGKEY}\" \"InstallDir\" $INSTDIR\n"
    "  write-reg HKCU \"${REGKEY}\" \"Version\" \"${VERSION}\"\n"
    "  write-uninstaller \"$INSTDIR\\uninstall.exe\"\n"
    "}\n"
    "uninstall {\n"
    "  section {\n"
    "    delete \"$INSTDIR\\app.txt\"\n"
    "    delete \"$INSTDIR\\old-only.txt\"\n"
    "    delete-reg-key HKCU \"${REGKEY}\"\n"
    "    delete \"$INSTDIR\\uninstall.exe\"\n"
    "    remove-folder $INSTDIR\n"
    "  }\n"
    "}\n";

std::string UniqueKey(const std::string& what) {
  return "Software\\KOVA Tests\\" + what + "-" + std::to_string(getpid());
}

void DeleteKey(const std::string& key) { RunWine({"reg", "delete", "HKCU\\" + key, "/f"}); }

// The recipe: v2's startup runs v1's uninstaller in place with _?= and
// waits for it, then removes it. Nothing of v1 remains, nothing of v2 is
// lost, also some time after setup has ended.
TEST(CommandLineE2e, UpgradeRecipeRemovesTheOldVersionFirst) {
  TempDir dir("upgrade");
  const std::string key = UniqueKey("Upgrade");
  WriteFile(dir / "app-1.txt", "version 1\r\n");
  WriteFile(dir / "app-2.txt", "version 2\r\n");
  WriteFile(dir / "old-only.txt", "only in version 1\r\n");
  std::string v1 = Build(dir, kUpgradeScript, {"VERSION=1", "REGKEY=" + key, "OLDFILE"}, "v1.exe");
  std::string v2 = Build(dir, kUpgradeScript, {"VERSION=2", "REGKEY=" + key, "UPGRADE"}, "v2.exe");
  ASSERT_FALSE(v1.empty() || v2.empty());
  std::string target = dir / "Acme Notes";

  DriveResult r = RunProgram(v1, "/S /D=" + WinPath(target));
  ASSERT_TRUE(r.Finished()) << r.Describe();
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_TRUE(FileExists(target + "/old-only.txt"));
  ASSERT_EQ(RegQuery("HKCU\\" + key, "Version").value_or(""), "1");

  // The folder comes from the registry, as for a user who starts v2.
  r = RunProgram(v2, "/S");
  ASSERT_TRUE(r.Finished()) << r.Describe();
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  sleep(2);  // an uninstaller copy that ran on would have struck by now
  EXPECT_EQ(ReadFile(target + "/app.txt"), "version 2\r\n");
  EXPECT_FALSE(FileExists(target + "/old-only.txt"));
  EXPECT_TRUE(FileExists(target + "/uninstall.exe"));
  EXPECT_EQ(RegQuery("HKCU\\" + key, "Version").value_or(""), "2");
  EXPECT_EQ(RegQuery("HKCU\\" + key, "InstallDir").value_or(""), WinPath(target));
  DeleteKey(key);
}

const char kSwitchScript[] =
    "name \"Switch Test\"\n"
    "install-dir \"$LocalAppData\\Switch Test\"\n"
    "page directory\npage install-files\n"
    "section {\n"
    "  output-folder $INSTDIR\n"
    "  file payload.txt\n"
    "  write-uninstaller \"$INSTDIR\\uninstall.exe\"\n"
    "}\n"
    "uninstall {\n"
    "  section {\n"
    "    delete \"$INSTDIR\\payload.txt\"\n"
    "    delete \"$INSTDIR\\uninstall.exe\"\n"
    "  }\n"
    "}\n";

TEST(CommandLineE2e, SwitchesAndExitCodes) {
  TempDir dir("switches");
  WriteFile(dir / "payload.txt", "payload\r\n");
  std::string setup = Build(dir, kSwitchScript);
  ASSERT_FALSE(setup.empty());

  // setup.exe /S /D=C:\Program Files\Acme Notes
  std::string target = dir / "Program Files/Acme Notes";
  DriveResult r = RunProgram(setup, "/S /D=" + WinPath(target));
  ASSERT_TRUE(r.Finished()) << r.Describe();
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_TRUE(FileExists(target + "/payload.txt"));

  // uninstall.exe /S _?=FOLDER runs in place and waits: the files are gone
  // when it returns.
  r = RunProgram(target + "/uninstall.exe", "/S _?=" + WinPath(target));
  ASSERT_TRUE(r.Finished()) << r.Describe();
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_FALSE(FileExists(target + "/payload.txt"));

  // setup.exe /D=C:\QX /S: /D= is not last, so the folder is "C:\QX /S"
  // and the wizard opens; Cancel ends it with exit code 1.
  DriveOptions options;
  options.steps = {step::WaitState("p:1019", "visible"), step::Read("folder", "p:1019"), step::Click("2")};
  r = RunProgram(setup, "/D=C:\\QX /S", options);
  ASSERT_TRUE(r.Finished()) << r.Describe();
  ASSERT_TRUE(r.AllStepsDone(options)) << r.Describe();
  EXPECT_EQ(r.reads["folder"].text, "C:\\QX /S");
  EXPECT_EQ(r.exitCode, 1) << r.Describe();

  // A damaged installer stops with exit code 2 after its message; /NCRC
  // skips the check (here the damage is in the icon, which nothing reads).
  std::string bytes = ReadFile(setup);
  size_t at = bytes.find(std::string("\x89PNG", 4));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 100] ^= 0x55;
  WriteFile(dir / "damaged.exe", bytes);
  r = RunProgram(dir / "damaged.exe", "/S /D=" + WinPath(dir / "damaged"));
  ASSERT_TRUE(r.Finished()) << r.Describe();
  EXPECT_EQ(r.exitCode, 2) << r.Describe();
  EXPECT_EQ(r.boxes.size(), 1u) << r.Describe();
  r = RunProgram(dir / "damaged.exe", "/S /NCRC /D=" + WinPath(dir / "damaged"));
  ASSERT_TRUE(r.Finished()) << r.Describe();
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_TRUE(FileExists(dir / "damaged/payload.txt"));
}

}  // namespace
}  // namespace kova::test
