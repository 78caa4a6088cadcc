// Wizard paths under Wine that the other wizard tests do not walk
// (tests/wizard/paths.kvs): a license in rich text whose link opens with the
// shell, Escape on the license page, the components page without install
// types, a custom page whose pre function moves the walk itself, and the
// directory page's browse button, append rule and space texts with too
// little free space.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>

#include "tests/harness/wine_harness.h"

namespace kova::test {
namespace {

constexpr int VkEscape = 27;

std::string Build(const TempDir& dir) {
  std::string out = dir / "setup.exe";
  std::string error = BuildInstaller(SourceDir() + "/tests/wizard/paths.kvs", out,
                                     {"LOG=" + WinPath(dir / "log.txt"), "INSTALL=" + WinPath(dir / "app"),
                                      "LICENSE=" + (dir / "license.rtf")});
  if (!error.empty()) {
    ADD_FAILURE() << error;
    return "";
  }
  return out;
}

// The license links to a batch file that leaves a marker: the rich-text
// control marks the address as a link, and a click on it opens it.
void WriteLicense(const TempDir& dir) {
  WriteFile(dir / "open.bat", "@echo off\r\necho opened> \"" + WinPath(dir / "opened.txt") + "\"\r\n");
  std::string url = "file:///" + WinPath(dir / "open.bat");
  for (char& c : url)
    if (c == '\\') c = '/';
  WriteFile(dir / "license.rtf", "{\\rtf1\\ansi Paths test license.\\par See " + url + " for more.\\par}");
}

// Index of the link's first character in the control's text: the first
// paragraph and its end, then "See ".
constexpr int LinkCharacter = 20 + 4 + 3;

TEST(WizardPathsE2E, RichTextLinkEscapeAndComponentsWithoutTypes) {
  TempDir dir("paths");
  WriteLicense(dir);
  std::string setup = Build(dir);
  ASSERT_FALSE(setup.empty());

  DriveOptions options;
  options.steps = {step::WaitTitle("Paths Test Setup: License Agreement"), step::LinkClick("p:1000", LinkCharacter),
                   step::Click("1"), step::WaitTitle(": Components"), step::Read("types", "p:1017"),
                   step::Read("top", "p:1021"), step::Read("left", "p:1022"), step::Focus("focus"),
                   step::Click("3"), step::WaitTitle(": License Agreement"),
                   step::Key("p:1000", VkEscape)};
  DriveResult run = RunProgram(setup, "", options);
  ASSERT_TRUE(run.Finished()) << run.Describe();
  ASSERT_TRUE(run.AllStepsDone(options)) << run.stepFailure << "\n" << run.Describe();
  // Escape closes the wizard: on the first page that is a cancel.
  EXPECT_EQ(run.exitCode, 1) << run.Describe();
  EXPECT_EQ(ReadFile(dir / "log.txt"), "cancel;");

  // Without install types: the list is hidden, the texts for a plain
  // choice are shown and the tree has the focus.
  EXPECT_FALSE(run.reads["types"].visible);
  EXPECT_EQ(run.reads["top"].text,
            "Tick the components that you want to install and clear the ones that you do not want.");
  EXPECT_EQ(run.reads["left"].text, "Components to install:");
  EXPECT_EQ(run.reads["focus"].text, "p:1032");

  for (int i = 0; i < 50 && !FileExists(dir / "opened.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(FileExists(dir / "opened.txt")) << "the link was not opened";
}

// A folder on the Wine prefix's drive C: Wine's folder browser goes to
// folders there when asked to (on Z: it stops at the drive), though only
// from its second use in a process on for a folder made just now.
class BrowseFolder {
 public:
  BrowseFolder() {
    name_ = "kova-browse-" + std::to_string(getpid());
    std::filesystem::create_directories(WinePrefix() + "/drive_c/" + name_ + "/parent");
  }
  ~BrowseFolder() { std::filesystem::remove_all(WinePrefix() + "/drive_c/" + name_); }
  std::string Win(const std::string& sub) const { return "C:\\" + name_ + "\\" + sub; }

 private:
  std::string name_;
};

TEST(WizardPathsE2E, WalkMovedByPreFunctionBrowseAndTooLittleSpace) {
  TempDir dir("paths");
  WriteLicense(dir);
  std::string setup = Build(dir);
  ASSERT_FALSE(setup.empty());
  BrowseFolder folder;

  DriveOptions options;
  options.steps = {
      step::WaitTitle(": License Agreement"), step::Click("1"), step::WaitTitle(": Components"), step::Click("1"),
      // Jump asks for two pages forward: Reached is passed over.
      step::WaitTitle(": Installation Folder"), step::Read("required", "p:1023"), step::Read("available", "p:1024"),
      step::Read("next", "1"),
      // Browse, cancelled: the text stays; chosen: the folder with the
      // subfolder appended.
      step::SetText("p:1019", folder.Win("parent")), step::Click("p:1001"), step::DialogClick("Browse", 2),
      step::Sleep(300), step::Read("cancelled", "p:1019"),
      step::Click("p:1001"), step::DialogTree("Browse", "parent"), step::DialogClick("Browse", 1),
      step::WaitText("p:1019", "App"), step::Read("browsed", "p:1019"),
      // Back: Reached's pre runs (and skips it), then Jump sends the walk
      // forward again.
      step::Click("3"), step::Click("2")};
  DriveResult run = RunProgram(setup, "", options);
  ASSERT_TRUE(run.Finished()) << run.Describe();
  ASSERT_TRUE(run.AllStepsDone(options)) << run.stepFailure << "\n" << run.Describe();
  EXPECT_EQ(run.exitCode, 1) << run.Describe();
  EXPECT_EQ(ReadFile(dir / "log.txt"), "jump;reached;jump;cancel;");

  // 4 000 000 000 KB with one decimal rounded half up; the disk has less
  // free space, so Next stays disabled.
  EXPECT_EQ(run.reads["required"].text, "Space required: 3814.7 GB");
  EXPECT_TRUE(std::regex_match(run.reads["available"].text, std::regex("Space available: [0-9]+\\.[0-9] [KMG]B")))
      << run.reads["available"].text;
  EXPECT_FALSE(run.reads["next"].enabled);
  EXPECT_EQ(run.reads["browsed"].text, folder.Win("parent\\App"));
  EXPECT_EQ(run.reads["cancelled"].text, folder.Win("parent"));
}

}  // namespace
}  // namespace kova::test
