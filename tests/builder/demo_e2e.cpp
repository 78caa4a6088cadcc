// The demo installer built by kovac, behind the real stub under Wine: a
// silent install puts the files, INI entries and registry values in place,
// and the uninstaller it wrote takes them away again.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "builder/build.h"
#include "tests/harness/wine_harness.h"

namespace kovac_test {

using namespace kova::test;

TEST(DemoEndToEnd, InstallsSilentlyAndUninstallsAgain) {
  TempDir dir("demo");
  kovac::BuildOptions o;
  o.script = SourceDir() + "/examples/demo/demo.kvs";
  o.output = dir / "setup.exe";
  o.stubPath = StubPath();
  kovac::Diagnostics diag;
  ASSERT_TRUE(kovac::BuildInstaller(o, diag, nullptr)) << diag.FormatAll();

  const std::string inst = dir / "Demo App";
  DriveResult run = RunProgram(o.output, "/S /D=" + WinPath(inst));
  ASSERT_TRUE(run.Finished()) << run.Describe();
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_TRUE(run.boxes.empty()) << run.Describe();

  const std::string files = SourceDir() + "/examples/demo/files/";
  EXPECT_EQ(ReadFile(inst + "/kova-demo.txt"), ReadFile(files + "kova-demo.txt"));
  EXPECT_EQ(ReadFile(inst + "/docs/manual.txt"), ReadFile(files + "docs/manual.txt"));
  EXPECT_EQ(ReadFile(inst + "/samples/sample1-copy.txt"), ReadFile(files + "samples/sample1.txt"));
  EXPECT_TRUE(FileExists(inst + "/uninstall.exe"));
  std::string ini = ReadFile(inst + "/kova-demo.ini");
  EXPECT_NE(ini.find("version=1.0"), std::string::npos) << ini;
  EXPECT_NE(ini.find("folder=" + WinPath(inst)), std::string::npos) << ini;
  EXPECT_NE(ini.find("samples=3"), std::string::npos) << ini;  // counted by a loop at run time
  EXPECT_EQ(RegQuery("HKCU\\Software\\KOVA\\Demo", "InstallDir").value_or("<missing>"), WinPath(inst));
  EXPECT_EQ(RegQuery("HKCU\\Software\\KOVA\\Demo", "Version").value_or("<missing>"), "1.0");
  const std::string entry = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KovaDemo";
  EXPECT_EQ(RegQuery(entry, "DisplayName").value_or("<missing>"), "KOVA Demo 1.0");
  EXPECT_EQ(RegQuery(entry, "DisplayVersion").value_or("<missing>"), "1.0");
  EXPECT_EQ(RegQuery(entry, "UninstallString").value_or("<missing>"), "\"" + WinPath(inst) + "\\uninstall.exe\"");

  DriveOptions follow;
  follow.followChildren = true;
  DriveResult un = RunProgram(inst + "/uninstall.exe", "/S", follow);
  ASSERT_TRUE(un.Finished()) << un.Describe();
  EXPECT_EQ(un.exitCode, 0) << un.Describe();
  EXPECT_TRUE(un.boxes.empty()) << un.Describe();
  // The uninstaller runs from a copy in the temporary folder; give it time
  // to finish removing the folder it came from.
  for (int i = 0; i < 100 && FileExists(inst + "/readme.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(FileExists(inst + "/readme.txt"));
  EXPECT_FALSE(FileExists(inst + "/uninstall.exe"));
  EXPECT_FALSE(RegQuery("HKCU\\Software\\KOVA\\Demo", "InstallDir").has_value());
  EXPECT_FALSE(RegQuery(entry, "DisplayName").has_value());
}

}  // namespace kovac_test
