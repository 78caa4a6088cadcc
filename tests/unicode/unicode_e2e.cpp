// Texts beyond code page 1252 end to end: an installer in that code page
// refuses an install folder it cannot represent, and a unicode installer
// installs, records and removes files, folders, registry values, INI
// entries and shortcuts whose names hold Cyrillic, CJK and emoji.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness/wine_harness.h"

namespace kova::test {
namespace {

namespace fs = std::filesystem;

std::string Script(const std::string& name) { return SourceDir() + "/tests/unicode/" + name; }

const char kRefusal[] =
    "The installation folder cannot be used: a folder in its path has a name that this "
    "installer's character set cannot represent.";

TEST(UnicodeE2e, AnsiInstallerRefusesAFolderItCannotRepresentAndWritesNothing) {
  TempDir dir("lost");
  fs::create_directories(dir / "payload");
  WriteFile(dir / "payload/a.txt", "a\r\n");
  std::string setup = dir / "setup.exe";
  std::string error = BuildInstaller(Script("lost_folder.kvs"), setup, {"PAYLOAD=" + (dir / "payload")});
  ASSERT_EQ(error, "");

  // The folder exists: only its name is beyond the code page.
  std::string home = dir / "Олег";
  fs::create_directories(home);
  DriveOptions options;
  options.environment = {{"KOVA_UNICODE_HOME", WinPath(home)}, {"LANG", "C.UTF-8"}};
  // Silent: the message answers itself; the run ends as an abort. With the
  // wizard: the message is shown before any page.
  DriveResult silent = RunProgram(setup, "/S", options);
  ASSERT_TRUE(silent.Finished()) << silent.Describe();
  EXPECT_EQ(silent.exitCode, 2) << silent.Describe();
  DriveResult r = RunProgram(setup, "", options);
  ASSERT_TRUE(r.Finished()) << r.Describe();
  EXPECT_EQ(r.exitCode, 2) << r.Describe();
  ASSERT_EQ(r.boxes.size(), 1u) << r.Describe();
  EXPECT_EQ(r.boxes[0].text, kRefusal);
  EXPECT_TRUE(fs::is_empty(home));
  // The folder with the name cut out, or relative to the drive's root.
  EXPECT_FALSE(fs::exists(dir / "Lost Folder App"));
  EXPECT_FALSE(fs::exists("/Lost Folder App"));
}

// Only the installer's own path may hold such characters: it still finds
// its data (a download folder under a user folder named so) and installs
// into a folder given on the command line. The driver speaks code page
// 1252, so Wine starts it.
TEST(UnicodeE2e, AnsiInstallerRunsFromAFolderItCannotRepresent) {
  TempDir dir("exedir");
  fs::create_directories(dir / "payload");
  WriteFile(dir / "payload/a.txt", "a\r\n");
  fs::create_directories(dir / "Загрузки");
  std::string setup = dir / "Загрузки/setup.exe";
  ASSERT_EQ(BuildInstaller(Script("files_here.kvs"), setup, {"PAYLOAD=" + (dir / "payload")}), "");
  ProcessResult r = RunWine({WinPath(setup), "/S", "/D=" + WinPath(dir / "target")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "target/a.txt"), "a\r\n");
  // $EXEDIR could not be represented: it is empty, never a changed name.
  EXPECT_EQ(ReadFile(dir / "target/exedir.txt"), "[]");
}

TEST(UnicodeE2e, Utf8InstallerInstallsAndRemovesNamesBeyondTheAnsiCodePage) {
  TempDir dir("utf8");
  const std::vector<std::string> names = {"Привет.txt", "日本語.txt", "🎉 party.txt"};
  fs::create_directories(dir / "payload");
  for (const std::string& name : names) WriteFile(dir / ("payload/" + name), name + "\r\n");
  fs::create_directories(dir / "base");
  std::string setup = dir / "setup.exe";
  std::string error = BuildInstaller(Script("utf8.kvs"), setup,
                                     {"PAYLOAD=" + (dir / "payload"), "INSTALL=" + WinPath(dir / "base")});
  ASSERT_EQ(error, "");

  DriveResult r = RunProgram(setup, "/S");
  ASSERT_TRUE(r.Finished()) << r.Describe();
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_TRUE(r.boxes.empty()) << r.Describe();

  std::string folder = dir / "base/Папка 日本語 🎉";
  for (const std::string& name : names) EXPECT_EQ(ReadFile(folder + "/" + name), name + "\r\n") << name;
  EXPECT_TRUE(FileExists(folder + "/Ярлык 日本 🎉.lnk"));
  EXPECT_TRUE(FileExists(folder + "/удалить.exe"));
  // Registry value, INI entry and found file name read back by the
  // installer, and the install folder as it saw it.
  EXPECT_EQ(ReadFile(folder + "/result.txt"), "Значение 値 🎉|значение 値 🎉|🎉 party.txt|" +
                                                  WinPath(dir / "base") + "\\Папка 日本語 🎉");

  // The driver speaks code page 1252: Wine starts the uninstaller itself,
  // from its Unicode path. It hands over to its copy in the temporary
  // folder, which removes the folder.
  ProcessResult u = RunWine({WinPath(folder + "/удалить.exe"), "/S"});
  EXPECT_EQ(u.status, 0) << u.err;
  for (int i = 0; i < 600 && fs::exists(folder); i++) usleep(100000);
  EXPECT_FALSE(fs::exists(folder));
  ProcessResult query = RunWine({"reg", "query", "HKCU\\Software\\KOVA Unicode Test"});
  EXPECT_NE(query.status, 0) << query.out;
}

// A system that ignores the manifest's code page setting is what Windows
// before version 1903 is: the same installer with the setting blanked out.
TEST(UnicodeE2e, Utf8InstallerRefusesToRunWithoutTheUtf8CodePage) {
  TempDir dir("codepage");
  fs::create_directories(dir / "payload");
  for (const char* name : {"Привет.txt", "日本語.txt", "🎉 party.txt"}) WriteFile(dir / ("payload/" + std::string(name)), "x");
  fs::create_directories(dir / "base");
  std::string setup = dir / "setup.exe";
  std::string error = BuildInstaller(Script("utf8.kvs"), setup,
                                     {"PAYLOAD=" + (dir / "payload"), "INSTALL=" + WinPath(dir / "base")});
  ASSERT_EQ(error, "");
  std::string bytes = ReadFile(setup);
  const std::string setting =
      "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>";
  size_t at = bytes.find(setting);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, setting.size(), std::string(setting.size(), ' '));
  WriteFile(setup, bytes);

  DriveResult r = RunProgram(setup, "/NCRC");
  ASSERT_TRUE(r.Finished()) << r.Describe();
  EXPECT_EQ(r.exitCode, 2) << r.Describe();
  ASSERT_EQ(r.boxes.size(), 1u) << r.Describe();
  EXPECT_EQ(r.boxes[0].caption, "KOVA Error");
  EXPECT_EQ(r.boxes[0].text, "This installer needs Windows 10 version 1903 or later (UTF-8 code page).");
  EXPECT_FALSE(fs::exists(dir / "base/Папка 日本語 🎉"));
}

}  // namespace
}  // namespace kova::test
