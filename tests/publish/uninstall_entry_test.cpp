// uninstall-entry: the registry values it compiles into (a hidden section
// after the installer's sections, the key's deletion after the
// uninstaller's), where they go, and the scripts it refuses.
#include <gtest/gtest.h>

#include <string>

#include "tests/builder/test_util.h"

using namespace kovac_test;

namespace {

// Opens with the quote and ends in a backslash, so the key id plus a closing quote completes the
// quoted key as the listing prints it.
const char kKey[] = "\"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// The code of the last section of a part.
std::string LastSection(const kovac::HeaderView& v) {
  // Lists from the code start of the part's last section, so the part must have at least one
  // section.
  return Listing(v, v.Section(v.SectionCount() - 1).codeStart);
}

// The appended line break means the expected text must end a listing line, so a line that
// continues past it does not match.
bool Has(const std::string& listing, const std::string& line) { return listing.find(line + "\n") != std::string::npos; }

TEST(UninstallEntry, DefaultsFromTheNameAndVersionInformation) {
  // No execution-level is given, so the values go under HKCU. The key is named after "Demo App",
  // spaces included.
  Compiled c = Compile(
      "name \"Demo App\"\ninstall-dir \"$LocalAppData\\Demo\"\n"
      "version-info product=\"Demo App\" version=3.1 company=\"Demo $$ Co\"\n"
      "uninstall-entry\n"
      "section \"A\" {\n write-uninstaller \"$INSTDIR\\uninstall.exe\"\n}\n"
      "group \"G\" {\n section \"B\" size=5 {\n  nop\n }\n}\n"
      "section \"C\" unselected {\n nop\n}\n"
      "uninstall {\n section {\n  nop\n }\n}\n");
  ASSERT_TRUE(c.ok) << c.messages;
  // A, the group's two markers, B, C and the entry's own section.
  ASSERT_EQ(c.installer.SectionCount(), 6);
  std::string code = LastSection(c.installer);
  const std::string write = std::string("write-reg HKCU ") + kKey + "Demo App\" ";
  // DisplayName is written as the $(Name) variable, not the literal name, while Publisher keeps
  // "$$" as written.
  EXPECT_TRUE(Has(code, write + "\"DisplayName\" \"$(Name)\"")) << code;
  EXPECT_TRUE(Has(code, write + "\"DisplayVersion\" \"3.1\"")) << code;
  EXPECT_TRUE(Has(code, write + "\"Publisher\" \"Demo $$ Co\"")) << code;
  // With no icon= the icon defaults to the path given to write-uninstaller.
  EXPECT_TRUE(Has(code, write + "\"DisplayIcon\" \"$INSTDIR\\uninstall.exe\"")) << code;
  // The value is the quoted uninstaller path, and the quiet form adds /S after it.
  EXPECT_TRUE(Has(code, write + "\"UninstallString\" '\"$INSTDIR\\uninstall.exe\"'")) << code;
  EXPECT_TRUE(Has(code, write + "\"QuietUninstallString\" '\"$INSTDIR\\uninstall.exe\" /S'")) << code;
  EXPECT_TRUE(Has(code, write + "\"InstallLocation\" \"$INSTDIR\"")) << code;
  // Without url= or help= neither value is written.
  EXPECT_EQ(code.find("URLInfoAbout"), std::string::npos) << code;
  EXPECT_EQ(code.find("HelpLink"), std::string::npos) << code;
  const std::string dword = std::string("write-reg-dword HKCU ") + kKey + "Demo App\" ";
  EXPECT_TRUE(Has(code, dword + "\"NoModify\" 1")) << code;
  EXPECT_TRUE(Has(code, dword + "\"NoRepair\" 1")) << code;
  // EstimatedSize is whatever $2 holds at install time, summed from the sections' sizes below.
  EXPECT_TRUE(Has(code, dword + "\"EstimatedSize\" \"$2\"")) << code;
  // The sizes of the sections A, B and C (0, 2, 4), not of the group's
  // markers (1, 3) or of itself, each when selected.
  for (int i : {0, 2, 4}) {
    // Each section's flags go to $0 and its size to $1, and the size counts only when the section
    // is selected.
    EXPECT_TRUE(Has(code, "section-get $0 " + std::to_string(i) + " flags")) << i << code;
    EXPECT_TRUE(Has(code, "section-get $1 " + std::to_string(i) + " size")) << i << code;
  }
  // Group markers 1 and 3, and the entry's own section 5, are never queried.
  for (int i : {1, 3, 5}) EXPECT_EQ(code.find("section-get $0 " + std::to_string(i)), std::string::npos) << i;
  // The uninstaller deletes the key, after its own sections.
  ASSERT_EQ(c.uninstaller.SectionCount(), 2);
  // The uninstaller has its own one section plus the entry's, which deletes the whole key.
  EXPECT_EQ(LastSection(c.uninstaller), std::string("delete-reg-key HKCU ") + kKey + "Demo App\"\n");
}

TEST(UninstallEntry, OptionsAndTheMachineWideKey) {
  // execution-level admin moves the key to HKLM, and id= names the key in place of the product
  // name. "$0" in name= reaches the listing unchanged.
  Compiled c = Compile(
      "name Demo\nexecution-level admin\n"
      "uninstall-entry id=AcmeDemo uninstaller=\"$INSTDIR\\bin\\remove.exe\" name=\"Demo $0\" version=9.1 "
      "publisher=Acme icon=\"$INSTDIR\\demo.exe,0\" url=https://acme.example help=https://acme.example/help\n"
      "section {\n write-uninstaller \"$INSTDIR\\bin\\remove.exe\"\n}\n"
      "uninstall {\n section {\n  nop\n }\n}\n");
  ASSERT_TRUE(c.ok) << c.messages;
  std::string code = LastSection(c.installer);
  const std::string write = std::string("write-reg HKLM ") + kKey + "AcmeDemo\" ";
  EXPECT_TRUE(Has(code, write + "\"DisplayName\" \"Demo $0\"")) << code;
  EXPECT_TRUE(Has(code, write + "\"DisplayVersion\" \"9.1\"")) << code;
  EXPECT_TRUE(Has(code, write + "\"Publisher\" \"Acme\"")) << code;
  EXPECT_TRUE(Has(code, write + "\"DisplayIcon\" \"$INSTDIR\\demo.exe,0\"")) << code;
  EXPECT_TRUE(Has(code, write + "\"UninstallString\" '\"$INSTDIR\\bin\\remove.exe\"'")) << code;
  EXPECT_TRUE(Has(code, write + "\"QuietUninstallString\" '\"$INSTDIR\\bin\\remove.exe\" /S'")) << code;
  EXPECT_TRUE(Has(code, write + "\"URLInfoAbout\" \"https://acme.example\"")) << code;
  EXPECT_TRUE(Has(code, write + "\"HelpLink\" \"https://acme.example/help\"")) << code;
  // $0 to $2 come back as they were.
  EXPECT_TRUE(Has(code, "push \"$0\"")) << code;
  EXPECT_TRUE(Has(code, "pop $0")) << code;
  EXPECT_EQ(LastSection(c.uninstaller), std::string("delete-reg-key HKLM ") + kKey + "AcmeDemo\"\n");
}

TEST(UninstallEntry, Errors) {
  // A valid section with write-uninstaller and an empty uninstall block, so each case fails only
  // for its uninstall-entry line.
  const char kRest[] = "section {\n write-uninstaller \"$INSTDIR\\u.exe\"\n}\nuninstall {\n}\n";
  const struct {
    std::string script;
    const char* error;  // the first error line
  } cases[] = {
      {"name x\nuninstall-entry\nsection {\n nop\n}\n",
       "script.kvs:2:1: error: uninstall-entry needs an uninstaller (an uninstall block, and write-uninstaller in "
       "a section)"},
      {"name x\nuninstall-entry\nsection {\n nop\n}\nuninstall {\n}\n",
       "script.kvs:2:1: error: uninstall-entry needs an uninstaller (an uninstall block, and write-uninstaller in "
       "a section)"},
      {std::string("uninstall-entry\n") + kRest,
       "script.kvs:1:1: error: uninstall-entry needs id=NAME, or a name statement (the key is named after the "
       "product)"},
      {std::string("name x\nuninstall-entry\nuninstall-entry id=y\n") + kRest,
       "script.kvs:3:1: error: the uninstall entry is already given"},
      {std::string("name x\nuninstall-entry id=a\\b\n") + kRest,
       "script.kvs:2:20: error: expected an id without \\ or / (it names one registry key)"},
      {std::string("name x\nuninstall-entry url=\"\"\n") + kRest, "script.kvs:2:22: error: expected a value after url="},
      {std::string("name x\nuninstall-entry urll=x\n") + kRest,
       "script.kvs:2:17: error: unknown option urll= for uninstall-entry (did you mean url=?)"},
      {"name x\nsection {\n write-uninstaller \"$INSTDIR\\u.exe\"\n}\nuninstall {\n uninstall-entry\n}\n",
       "script.kvs:6:2: error: uninstall-entry applies to the whole script (expected it outside the uninstall "
       "block)"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.script);
    // The first two scripts fail for a missing uninstall block and for an uninstall block without
    // write-uninstaller. Column 17 in the urll= case is where the option starts.
    Compiled c = Compile(k.script);
    EXPECT_FALSE(c.ok);
    std::string first;
    // Finds the first "error: " and takes its whole line, from the start after the preceding line
    // break up to the next one. With no error, first stays empty and the comparison fails.
    size_t at = c.messages.find("error: ");
    if (at != std::string::npos) {
      size_t start = c.messages.rfind('\n', at);
      start = start == std::string::npos ? 0 : start + 1;
      // If the last line has no line break, find gives npos, and substr clamps the length, so the
      // line runs to the end of the text.
      first = c.messages.substr(start, c.messages.find('\n', at) - start);
    }
    EXPECT_EQ(first, k.error) << c.messages;
  }
}

}  // namespace
