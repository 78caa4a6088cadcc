// Custom pages made with the forms plug-in, end to end under Wine: the
// driver types into the page, moves through it with the keyboard, leaves
// it, is refused by its leave function, comes back to it; the scripts log
// what their functions and sections saw.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/wine_harness.h"

namespace kova::test {
namespace {

constexpr int VkTab = 9;
constexpr int VkReturn = 13;

std::string Build(const TempDir& dir, const std::string& script, const std::string& out) {
  std::string error = BuildInstaller(SourceDir() + "/tests/wizard/" + script, out,
                                     {"LOG=" + WinPath(dir / "log.txt"), "INSTALL=" + WinPath(dir / "app"),
                                      "PLUGINS=" + Win64Dir() + "/plugins", "LINK=" + WinPath(dir / "link.bat")});
  if (!error.empty()) {
    ADD_FAILURE() << error;
    return "";
  }
  return out;
}

// Control numbers of custom.kvs's page, in the order the script adds them.
const char* const Server = "p:1201";
const char* const Secret = "p:1203";
const char* const Port = "p:1205";
const char* const Shortcut = "p:1206";
const char* const ModeServer = "p:1209";
const char* const ModeBoth = "p:1210";
const char* const Color = "p:1211";
const char* const Fruit = "p:1212";
const char* const Folder = "p:1213";
const char* const File = "p:1215";
const char* const FileButton = "p:1216";
const char* const Link = "p:1217";

// The page shows the variables' values; typed text, clicks and choices come
// back in the variables when the page is left; the leave function refuses
// a port that is too large and the page keeps what was entered; Back from
// the next page builds the page again from the variables; Tab moves through
// the controls and Enter is Next; the link opens its target; the file
// button opens the file dialog.
TEST(CustomPageE2E, ValuesTravelBetweenPageAndVariables) {
  TempDir dir("custom");
  std::string setup = Build(dir, "custom.kvs", dir / "setup.exe");
  ASSERT_FALSE(setup.empty());
  WriteFile(dir / "link.bat", "@echo off\r\necho clicked> \"" + WinPath(dir / "clicked.txt") + "\"\r\n");

  DriveOptions options;
  options.steps = {
      step::WaitTitle("Custom Test Setup: Options"),
      // What the variables gave the page; the focus is on the first box.
      step::Read("label", "p:1200"), step::Read("port", Port), step::Read("shortcut", Shortcut),
      step::Read("mode", ModeServer), step::Read("color", Color), step::Read("fruit", Fruit),
      step::WaitFocus(Server),
      // Typed, and Tab to the next box.
      step::Type("db.example.org"), step::Press(VkTab), step::WaitFocus(Secret), step::Type("s3cret"),
      step::SetText(Port, "70000"), step::Click(Shortcut), step::Click(ModeBoth),
      step::Select(Color, 1), step::ListSelect(Fruit, 2), step::SetText(Folder, dir.Win()),
      step::SetText(File, WinPath(dir / "link.bat")),
      // Refused: the box, and the page is still there with everything.
      step::Click("1"), step::WaitBoxes(1), step::WaitTitle(": Options"), step::Read("server kept", Server),
      step::SetText(Port, "8081"),
      // The file dialog opens and is cancelled.
      step::Click(FileButton), step::DialogClick("Open", 2), step::Read("file kept", File),
      step::Click("1"), step::WaitTitle(": Installation Folder"),
      // Back: the page again, from the variables; Enter is Next.
      step::Click("3"), step::WaitTitle(": Options"), step::Read("server back", Server),
      step::Read("shortcut back", Shortcut), step::Read("mode back", ModeBoth), step::Read("color back", Color),
      step::Read("fruit back", Fruit), step::WaitFocus(Server), step::Press(VkReturn),
      step::WaitTitle(": Installation Folder"),
      // Once more to the page, for the link, which runs its target.
      step::Click("3"), step::WaitTitle(": Options"), step::Click(Link), step::Click("1"),
      step::WaitTitle(": Installation Folder"), step::Click("1"), step::WaitTitle(": Completed"),
      step::Close()};
  DriveResult run = RunProgram(setup, "", options);
  ASSERT_TRUE(run.Finished()) << run.Describe();
  ASSERT_TRUE(run.AllStepsDone(options)) << run.stepFailure << "\n" << run.Describe();
  EXPECT_EQ(run.exitCode, 0) << run.Describe();

  EXPECT_EQ(run.reads["label"].text, "&Server:");
  EXPECT_EQ(run.reads["port"].text, "8080");
  EXPECT_TRUE(run.reads["shortcut"].checked);
  EXPECT_TRUE(run.reads["mode"].checked) << "\"server\" chooses Server, ignoring case";
  EXPECT_EQ(run.reads["color"].text, "Blue");
  EXPECT_EQ(run.reads["fruit"].text, "Apple") << "no value: the first item";
  ASSERT_EQ(run.boxes.size(), 1u) << run.Describe();
  EXPECT_EQ(run.boxes[0].text, "Port 70000 is too large.");
  EXPECT_EQ(run.reads["server kept"].text, "db.example.org");
  EXPECT_EQ(run.reads["file kept"].text, WinPath(dir / "link.bat"));
  EXPECT_EQ(run.reads["server back"].text, "db.example.org");
  EXPECT_FALSE(run.reads["shortcut back"].checked);
  EXPECT_TRUE(run.reads["mode back"].checked);
  EXPECT_EQ(run.reads["color back"].text, "Green");
  EXPECT_EQ(run.reads["fruit back"].text, "Plum");

  // The leave function saw the values before deciding; the pre function
  // returned after each accepted change.
  EXPECT_EQ(ReadFile(dir / "log.txt"),
            "check:70000;check:8081;left;check:8081;left;check:8081;left;values:db.example.org|s3cret|8081|0|Both|Green|Plum|" +
                dir.Win() + "|" + WinPath(dir / "link.bat") + ";");
  // The link's target runs in its own process; give it a moment.
  for (int i = 0; i < 50 && !FileExists(dir / "clicked.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(FileExists(dir / "clicked.txt"));
}

// A silent install shows no page: the section sees the values the script
// set in its start-up callback, and nothing else.
TEST(CustomPageE2E, SilentInstallKeepsTheDefaults) {
  TempDir dir("custom");
  std::string setup = Build(dir, "custom.kvs", dir / "setup.exe");
  ASSERT_FALSE(setup.empty());
  DriveResult run = RunProgram(setup, "/S");
  ASSERT_TRUE(run.Finished()) << run.Describe();
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_EQ(ReadFile(dir / "log.txt"), "values:||8080|1|server|Blue|||;");
}

// The uninstaller has its own custom page before its confirmation page,
// which names the folder it removes; the uninstaller is the copy that the
// installed one starts from the temporary folder.
TEST(CustomPageE2E, UninstallerPageAndConfirmation) {
  TempDir dir("custom");
  std::string setup = Build(dir, "uninstall.kvs", dir / "setup.exe");
  ASSERT_FALSE(setup.empty());
  DriveResult install = RunProgram(setup, "/S");
  ASSERT_TRUE(install.Finished()) << install.Describe();
  ASSERT_EQ(install.exitCode, 0) << install.Describe();
  ASSERT_TRUE(FileExists(dir / "app/uninstall.exe"));

  DriveOptions options;
  options.followChildren = true;
  options.steps = {step::WaitTitle("Uninstall Test Uninstall: Settings"), step::Read("keep", "p:1200"),
                   step::Click("p:1200"), step::Click("1"),
                   step::WaitTitle(": Confirmation"), step::Read("prompt", "p:1029"),
                   step::Read("folder", "p:1000"), step::Read("uninstall", "1"), step::Click("3"),
                   step::WaitTitle(": Settings"), step::Read("keep back", "p:1200"), step::Click("1"),
                   step::WaitTitle(": Confirmation"), step::Click("1"), step::WaitTitle(": Completed"),
                   step::Click("1")};
  DriveResult run = RunProgram(dir / "app/uninstall.exe", "", options);
  ASSERT_TRUE(run.Finished()) << run.Describe();
  ASSERT_TRUE(run.AllStepsDone(options)) << run.stepFailure << "\n" << run.Describe();
  EXPECT_FALSE(run.reads["keep"].checked);
  EXPECT_TRUE(run.reads["keep back"].checked);
  EXPECT_EQ(run.reads["prompt"].text, "Uninstall Test will be removed from the folder below. Click Uninstall to continue.");
  // The installed uninstaller hands its folder over with a backslash.
  EXPECT_EQ(run.reads["folder"].text, WinPath(dir / "app") + "\\");
  EXPECT_EQ(run.reads["uninstall"].text, "&Uninstall");
  EXPECT_EQ(ReadFile(dir / "log.txt"), "keep:1;");
}

}  // namespace
}  // namespace kova::test
