// The installer start: language choice, the default install folder from the
// registry or the script, and the silent run's callbacks and results.
#include <windows.h>

#include <string>

#include "tests/engine/script_fixture.h"
#include "ui/installer.h"

// Declared outside kova::test, where SelectLanguage's definition lives. It reads VarLanguage and
// fills CaptionBuffer.
void SelectLanguage();
// SelectLanguage sets this from the chosen LangTable's second field, which AddLanguage makes id *
// 2.
extern int32_t DialogOffset;

namespace kova::test {
namespace {

class Installer : public EngineTest {
 protected:
  // A LangTable whose caption (LangString 1) names it.
  void AddLanguage(uint16_t id, const std::string& caption, int32_t rtl = 0) {
    // The fields are the id, the dialog offset, the right-to-left flag and 40 string references
    // that all expand to empty text except the caption.
    Script::LangTable t = {id, id * 2, rtl, std::vector<int32_t>(40, 0)};
    t.strings[LangCaption] = script.S(caption);
    script.moreLanguages.push_back(t);
  }
  // This sets the language variable as a command line would, reinstalls the script and returns the
  // chosen table's caption.
  std::string Choose(const char* wanted) {
    lstrcpyA(Var(VarLanguage), wanted);
    script.Install();
    SelectLanguage();
    return CaptionBuffer;
  }
};

TEST_F(Installer, SelectLanguageMasksAndBackwardSearch) {
  script.Lang(LangCaption, "English");
  AddLanguage(0x0804, "Chinese");
  AddLanguage(0x0407, "German");
  AddLanguage(0x040C, "French", 1);
  AddLanguage(0x0C0C, "Canadian French");

  // A hex id is accepted and VarLanguage is rewritten in decimal: 0x804 becomes 2052.
  EXPECT_EQ(Choose("0x804"), "Chinese");
  EXPECT_STREQ(Var(VarLanguage), "2052");
  EXPECT_EQ(DialogOffset, 0x0804 * 2);
  EXPECT_EQ(ExecFlags[RightToLeft], 0);
  // 0x807 has no exact table, but its primary language matches 0x0407.
  EXPECT_EQ(Choose("0x807"), "German") << "the primary language matches";
  EXPECT_STREQ(Var(VarLanguage), "1031");
  EXPECT_EQ(Choose("1036"), "French");
  EXPECT_EQ(ExecFlags[RightToLeft], 1);
  // 0x100C matches nothing exactly. Both 0x040C and 0x0C0C share its primary language, and the
  // later one is taken.
  EXPECT_EQ(Choose("0x100C"), "Canadian French") << "among primary matches the last wins";
  EXPECT_EQ(Choose("0x411"), "Canadian French") << "nothing matches: the last table";
  // "0x" with no digits falls back to the last table, like an unmatched id.
  EXPECT_EQ(Choose("0x"), "Canadian French");

  // Two tables with the same id: the later one.
  AddLanguage(0x0804, "Chinese again");
  EXPECT_EQ(Choose("2052"), "Chinese again");
}

TEST_F(Installer, SelectLanguageRenamesSections) {
  script.Lang(5, "Program files");
  int named = script.Section(Selected, -1, "stored");
  // The section name points at LangString 5, so each language choice renames it. The other section
  // keeps its stored text.
  script.sections[named].nameRef = LangRef(5);
  script.Section(Selected, -1, "kept");
  AddLanguage(0x0407, "German");
  script.moreLanguages[0].strings[5] = script.S("Programmdateien");
  Choose("0x407");
  EXPECT_STREQ(Record(0).nameText, "Programmdateien");
  EXPECT_STREQ(Record(1).nameText, "kept");
  // 0x409 yields the text stored with script.Lang, so the name is set again on every choice.
  Choose("0x409");
  EXPECT_STREQ(Record(0).nameText, "Program files");
}

class InstallFolder : public Installer {
 protected:
  void SetUp() override {
    Installer::SetUp();
    RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
    script.header.flags = HeaderFlagSilent;
    script.header.installRegRoot = 0x80000001;  // HKEY_CURRENT_USER
    // The key name contains a "$", and SetValue writes to the same literal name, which shows the
    // key text is not expanded.
    script.header.installRegKey = script.S(std::string(kKey) + "\\$not expanded");
    script.header.installRegValue = script.S("Path");
    script.header.installDirDefault = script.S(Plain(folder_ / "default"));
    ExecFlags[SilentRun] = 1;
  }
  void TearDown() override {
    RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
    Installer::TearDown();
  }
  void SetValue(const std::string& text) {
    HKEY key;
    std::string name = std::string(kKey) + "\\$not expanded";
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, name.c_str(), &key), ERROR_SUCCESS);
    // The size includes the terminating zero.
    RegSetValueExA(key, "Path", 0, REG_SZ, (const BYTE*)text.c_str(), (DWORD)text.size() + 1);
    RegCloseKey(key);
  }
  // The given text stands in for a /D= folder. The silent run must return 0, and the resulting
  // install folder is returned.
  std::string Folder(const char* given = "") {
    lstrcpyA(Var(VarInstallFolder), given);
    script.Install();
    EXPECT_EQ(RunInstaller(), 0);
    return Var(VarInstallFolder);
  }
  static constexpr const char* kKey = "Software\\KovaEngineTest";
  TempDir folder_{"installdir"};
};

TEST_F(InstallFolder, RegistryRulesThenTheDefault) {
  EXPECT_EQ(Folder(), (folder_ / "default")) << "no registry value";
  SetValue("");
  EXPECT_EQ(Folder(), (folder_ / "default"));

  std::string app = (folder_ / "App");
  CreateDirectoryA(app.c_str(), nullptr);
  WriteFile(app + "\\app.exe", "MZ");
  // A quoted program path with arguments yields the program's folder with a trailing backslash.
  SetValue("\"" + app + "\\app.exe\" /uninstall");
  EXPECT_EQ(Folder(), app + "\\") << "quoted program with arguments: its folder";
  SetValue("\"" + app);
  EXPECT_EQ(Folder(), app + "\\") << "no closing quote: the rest";
  // This creates a directory, not a file, named like a program.
  CreateDirectoryA((app + "\\tool.exe").c_str(), nullptr);
  SetValue(app + "\\tool.exe");
  EXPECT_EQ(Folder(), app + "\\tool.exe\\") << "a folder that ends in .exe stays";
  // The .EXE extension is recognised in upper case, and the program need not exist.
  SetValue(app + "\\missing.EXE");
  EXPECT_EQ(Folder(), app + "\\") << "a program that does not exist: its folder";

  EXPECT_EQ(Folder("C:\\given"), "C:\\given") << "a valid folder from /D= is kept";
  SetValue("relative\\path");
  EXPECT_EQ(Folder(), (folder_ / "default")) << "an unusable value gives the default";

  // A zero key reference skips the registry lookup entirely, even though the value is set.
  script.header.installRegKey = 0;
  SetValue(app);
  EXPECT_EQ(Folder(), (folder_ / "default")) << "no registry key named";
}

TEST_F(Installer, SilentRunResults) {
  ExecFlags[SilentRun] = 1;
  script.header.flags = HeaderFlagSilent | HeaderFlagAutoClose;
  // Callbacks mark variables; section 0 aborts when variable 5 says so.
  int startup = script.Add(OpStrCopy, 1, script.S("startup"));
  // This compares variable 4 with "abort" and reaches OpAbort in the startup callback on a match.
  script.Add(OpStrCompare, script.S(V(4)), script.S("abort"), 0, 4);
  script.Add(OpAbort, 0);
  script.Return();
  int completed = script.Add(OpStrCopy, 2, script.S("completed"));
  script.Return();
  int failed = script.Add(OpStrCopy, 3, script.S("failed"));
  script.Return();
  int section = script.Add(OpStrCompare, script.S(V(5)), script.S("abort"), 0, 11);
  script.Add(OpAbort, 0);
  script.Return();
  script.header.callbacks[StartupCallback] = startup;
  script.header.callbacks[CompletedCallback] = completed;
  script.header.callbacks[FailedCallback] = failed;
  script.Section(Selected, section);

  // Each run resets the engine, sets the silent flag and both trigger variables, then reinstalls
  // the script before RunInstaller.
  auto run = [&](const char* startupWord, const char* sectionWord) {
    ResetEngineState();
    ExecFlags[SilentRun] = 1;
    lstrcpyA(Var(4), startupWord);
    lstrcpyA(Var(5), sectionWord);
    script.Install();
    return RunInstaller();
  };
  EXPECT_EQ(run("", ""), 0);
  EXPECT_STREQ(Var(2), "completed");
  EXPECT_STREQ(Var(3), "");
  // The AutoClose header flag shows up in CloseAfterInstall as 0x20.
  EXPECT_EQ(ExecFlags[CloseAfterInstall], 0x20);

  // An abort in the startup callback returns 2 before any section runs, and neither the completed
  // nor the failed callback runs.
  EXPECT_EQ(run("abort", ""), 2);
  EXPECT_STREQ(Var(1), "startup");
  EXPECT_STREQ(Var(2), "");
  EXPECT_STREQ(Var(3), "");

  // An aborting section returns 2, runs only the failed callback and sets InstallFailed.
  EXPECT_EQ(run("", "abort"), 2);
  EXPECT_STREQ(Var(2), "");
  EXPECT_STREQ(Var(3), "failed");
  EXPECT_EQ(ExecFlags[InstallFailed], 1);
}

}  // namespace
}  // namespace kova::test
