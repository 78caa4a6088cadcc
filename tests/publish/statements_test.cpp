// The statements that shape the installer's resources (icon,
// uninstall-icon, version-info, execution-level), their errors and
// warnings, and the initial selection that follows the first install type.
#include <gtest/gtest.h>

#include <string>

#include "builder/build.h"
#include "tests/builder/test_util.h"

using namespace kovac;
using namespace kovac_test;

namespace {

// Carries one compile's outcome: whether it succeeded, every diagnostic formatted as one text that
// the tests search by substring, and the Program that the compiler fills.
struct Result {
  bool ok = false;
  std::string messages;
  Program program;
};

// Compiles under the name "script.kvs" with dir as the base folder, so relative icon paths resolve
// inside the TempDir and messages read "script.kvs:LINE:COL". The messages are formatted whether
// or not the compile succeeded, so warnings stay visible on success.
Result CompileIn(const TempDir& dir, const std::string& script) {
  Result r;
  Diagnostics diag;
  r.ok = CompileScriptText("script.kvs", script, dir.Path(), CompileOptions(), diag, r.program);
  r.messages = diag.FormatAll();
  return r;
}

// The smallest valid icon file: one 1x1 image, 32 bits, with its mask.
std::string TinyIco() {
  // A 40-byte BITMAPINFOHEADER: its size at 0, width at 4, height at 8, planes at 12 and bit count
  // at 14. The height is doubled because an icon image stacks its colour rows over its mask rows.
  std::string image(40, '\0');
  image[0] = 40;
  image[4] = 1;   // width
  image[8] = 2;   // height: colour bits and mask
  image[12] = 1;  // planes
  image[14] = 32;
  // One 32-bit pixel takes 4 bytes, and the one-bit mask row is padded to 4 bytes, so the image is
  // 40 + 8 = 48 bytes.
  image += std::string(4 + 4, '\0');  // one pixel, one mask row
  std::string ico = std::string("\0\0\1\0\1\0", 6);
  ico += std::string("\1\1\0\0\1\0\x20\0", 8);
  // The image's byte count, little-endian: 48 fits in the low byte, and the three zeros complete
  // the 32-bit field.
  ico += (char)image.size();
  ico += std::string(3, '\0');
  // The image's offset is 22, which is the 6-byte header plus the one 16-byte entry, so the image
  // follows the directory directly.
  ico += std::string("\x16\0\0\0", 4);
  return ico + image;
}

const char kBase[] = "name Test\ninstall-dir \"$LocalAppData\\Test\"\nsection {\n nop\n}\n";

TEST(ResourceStatements, Errors) {
  TempDir dir;
  dir.Write("ok.ico", TinyIco());
  // Only the type field differs from a valid icon, so the cursor error can come from nothing else.
  dir.Write("cursor.cur", std::string("\0\0\2\0\1\0", 6) + TinyIco().substr(6));
  // Cut to 30 bytes: the entry places the 48-byte image at 22, so it would end at 70, past the end
  // of the file.
  dir.Write("short.ico", TinyIco().substr(0, 30));
  dir.Write("text.ico", "not an icon at all");
  struct Case {
    const char* statement;
    const char* error;
  } cases[] = {
      {"icon missing.ico", "script.kvs:6:6: error: cannot read the icon"},
      {"icon cursor.cur", "is a cursor, not an icon"},
      {"icon short.ico", "is cut short: image 1 reaches past the end of the file"},
      {"icon text.ico", "is not an icon file (.ico)"},
      {"icon ok.ico\nicon ok.ico", "the installer's icon is already given"},
      {"uninstall {\n uninstall-icon ok.ico\n}", "uninstall-icon applies to the whole script"},
      {"version-info version=1.0", "expected product=NAME"},
      {"version-info product=X", "expected version=A.B.C.D"},
      {"version-info product=X version=1.2.3.4.5", "expected a version such as 1.2.3.4"},
      {"version-info product=X version=1.70000", "expected a version such as 1.2.3.4"},
      {"version-info product=X version=1..2", "expected a version such as 1.2.3.4"},
      {"version-info product=$INSTDIR version=1", "product= is fixed when the installer is built"},
      {"version-info product=X version=1 colour=red", "unknown option colour= for version-info"},
      {"version-info product=X version=1\nversion-info product=X version=1", "already given"},
      {"execution-level root", "expected user, admin or highest"},
      {"execution-level admin\nexecution-level user", "the execution level is already given"},
      {"uninstall {\n execution-level admin\n}", "execution-level applies to the whole script"},
  };
  // A case passes when the compile fails and the expected text appears anywhere in the messages.
  // For that reason most cases give only a fragment, and only the first pins the position.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    Result r = CompileIn(dir, std::string(kBase) + c.statement + "\n");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.messages.find(c.error), std::string::npos) << r.messages;
  }
}

TEST(ResourceStatements, SettingsReachTheProgram) {
  TempDir dir;
  dir.Write("app.ico", TinyIco());
  dir.Write("sub/remove.ico", TinyIco());
  // "$$" stands for a single "$" in the product's strings. Inside the uninstall block, plain
  // "icon" sets the uninstaller's icon, while "uninstall-icon" there is an error (see Errors).
  Result r = CompileIn(dir, std::string(kBase) +
                                "language german\n"
                                "icon app.ico\n"
                                "uninstall {\n icon sub/remove.ico\n}\n"
                                "version-info product=\"Acme $$ Notes\" version=3.1 product-version=\"3.1.7 beta\"\n"
                                "execution-level admin\n");
  ASSERT_TRUE(r.ok) << r.messages;
  const StubResourceSettings& s = r.program.resources;
  EXPECT_EQ(s.iconPath, dir.File("app.ico"));
  EXPECT_EQ(s.uninstallIconPath, dir.File("sub/remove.ico"));
  EXPECT_EQ(s.manifest.level, ExecutionLevel::RequireAdministrator);
  ASSERT_TRUE(s.versionGiven);
  EXPECT_EQ(s.version.language, 0x0407);  // the first language
  const uint16_t file[4] = {3, 1, 0, 0}, product[4] = {3, 1, 7, 0};
  EXPECT_TRUE(std::equal(file, file + 4, s.version.fileVersion));
  EXPECT_TRUE(std::equal(product, product + 4, s.version.productVersion));
  using Strings = std::vector<std::pair<std::string, std::string>>;
  // No company or copyright given: none written; the description is the
  // product's name.
  EXPECT_EQ(s.version.strings, (Strings{{"FileDescription", "Acme $ Notes"},
                                        {"FileVersion", "3.1"},
                                        {"ProductName", "Acme $ Notes"},
                                        {"ProductVersion", "3.1.7 beta"}}));
}

TEST(ResourceStatements, ExecutionLevelWarnings) {
  TempDir dir;
  const std::string folderWarning = "the install folder defaults to a folder that only administrators can write";
  const std::string hklmWarning = "writing HKLM needs administrator rights";
  struct Case {
    std::string script;
    std::string warning;  // empty: no warning about the level
  } cases[] = {
      {"name T\nsection {\n nop\n}\n", folderWarning},  // the default: $ProgramFiles\$(Name)
      {"name T\ninstall-dir \"$ProgramFiles\\T\"\nsection {\n nop\n}\n", folderWarning},
      {"name T\ninstall-dir \"$Windows\\T\"\nsection {\n nop\n}\n", folderWarning},
      {"name T\ninstall-dir \"$LocalAppData\\T\"\nsection {\n nop\n}\n", ""},
      {"name T\nexecution-level admin\nsection {\n nop\n}\n", ""},
      {"name T\nexecution-level highest\nsection {\n nop\n}\n", ""},
      {"name T\ninstall-dir \"$LocalAppData\\T\"\nsection {\n write-reg HKLM \"Software\\T\" v x\n}\n",
       "script.kvs:4:2: warning: " + hklmWarning},
      {"name T\ninstall-dir \"$LocalAppData\\T\"\nsection {\n nop\n}\nuninstall {\n section {\n"
       "  delete-reg-key HKLM \"Software\\T\"\n }\n}\n",
       hklmWarning},
      {"name T\ninstall-dir \"$LocalAppData\\T\"\nsection {\n write-reg HKCU \"Software\\T\" v x\n}\n", ""},
  };
  // A warning never fails the build. Where no warning is expected, no message may mention
  // execution-level at all. Otherwise both the warning and the hint to add execution-level admin
  // must appear.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Result r = CompileIn(dir, c.script);
    ASSERT_TRUE(r.ok) << r.messages;
    if (c.warning.empty()) {
      EXPECT_EQ(r.messages.find("execution-level"), std::string::npos) << r.messages;
    } else {
      EXPECT_NE(r.messages.find(c.warning), std::string::npos) << r.messages;
      EXPECT_NE(r.messages.find("add execution-level admin"), std::string::npos) << r.messages;
    }
  }
}

// With install types the first one is the initial selection, so that the
// components page opens on it rather than on the custom type.
TEST(InitialSelection, FollowsTheFirstInstallType) {
  Compiled c = Compile(
      "name T\nexecution-level admin\n"
      "install-type full Full\ninstall-type minimal Minimal\ncustom-type Custom\n"
      "section \"Program\" required {\n nop\n}\n"
      "group \"Extras\" {\n"
      "  section \"Docs\" types=full unselected {\n nop\n }\n"
      "  section \"Samples\" types=minimal {\n nop\n }\n"
      "}\n");
  ASSERT_TRUE(c.ok) << c.messages;
  EXPECT_NE(c.messages.find("script.kvs:10:3: warning: unselected has no effect on a section of the first "
                            "install type (full)"),
            std::string::npos)
      << c.messages;
  // Program, group start, Docs, Samples, group end.
  ASSERT_EQ(c.installer.SectionCount(), 5);
  // Program is required, so it starts selected.
  EXPECT_TRUE(c.installer.Section(0).flags & Selected);
  // Docs is of type full, the first type, so it starts selected despite "unselected".
  EXPECT_TRUE(c.installer.Section(2).flags & Selected);
  // Samples belongs only to minimal, which is not the initial type.
  EXPECT_FALSE(c.installer.Section(3).flags & Selected);
  // The group start is partly selected because one of its two sections (Docs) is selected and the
  // other is not.
  EXPECT_TRUE(c.installer.Section(1).flags & PartlySelected);

  // Without install types "unselected" decides, silently.
  c = Compile("name T\nexecution-level admin\nsection \"A\" unselected {\n nop\n}\nsection \"B\" {\n nop\n}\n");
  ASSERT_TRUE(c.ok) << c.messages;
  EXPECT_EQ(c.messages.find("warning"), std::string::npos) << c.messages;
  EXPECT_FALSE(c.installer.Section(0).flags & Selected);
  EXPECT_TRUE(c.installer.Section(1).flags & Selected);
}

}  // namespace
