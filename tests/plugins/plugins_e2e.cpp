// Plug-in calls in a real installer under Wine (tests/plugins/calls.kvs):
// arguments in order, results on the stack, a script function run by the
// plug-in (and its abort), the error count, the plug-in folder.
#include <gtest/gtest.h>

#include <string>

#include "tests/harness/wine_harness.h"

namespace kova::test {
namespace {

std::string Field(const std::string& log, int n) {
  size_t start = 0;
  for (int i = 0; i < n; ++i) start = log.find(';', start) + 1;
  return log.substr(start, log.find(';', start) - start);
}

TEST(PluginsE2E, SilentInstallCallsTheExamplePlugin) {
  TempDir dir("plugins");
  std::string setup = dir / "setup.exe";
  std::string error = BuildInstaller(SourceDir() + "/tests/plugins/calls.kvs", setup,
                                     {"LOG=" + WinPath(dir / "log.txt"), "INSTALL=" + WinPath(dir / "app"),
                                      "PLUGINS=" + Win64Dir() + "/plugins"});
  ASSERT_EQ(error, "");
  DriveResult run = RunProgram(setup, "/S");
  ASSERT_TRUE(run.Finished()) << run.Describe();
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_TRUE(run.boxes.empty()) << run.Describe();

  std::string log = ReadFile(dir / "log.txt");
  // The plug-in folder is a new folder in the temporary folder (the one the
  // harness gives this test's programs), the plug-in was loaded from it, and
  // both are gone once the installer has ended.
  std::string folder = Field(log, 11);
  const std::string temp = WinPath(ProgramTempFolder()) + "\\";
  ASSERT_EQ(folder.rfind(temp, 0), 0u) << log;
  EXPECT_EQ(log, "# Plug-in call;42;MIXED CASE;C:\\some\\path;round1;round2;round3;2;error counted;0;" + folder +
                     "\\example.dll;" + folder + ";left alone;")
      << log;
  std::string linuxFolder = ProgramTempFolder() + "/" + folder.substr(temp.size());
  EXPECT_FALSE(FileExists(linuxFolder + "/example.dll"));
  EXPECT_FALSE(FileExists(linuxFolder));
}

}  // namespace
}  // namespace kova::test
