// The wizard end to end: installers built by kovac from the scripts in this
// folder run without /S under Wine; the driver walks their pages, reads the
// controls and presses the buttons, and the scripts log every callback and
// section into a file that is checked here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/harness/wine_harness.h"

namespace kova::test {
namespace {

// Builds tests/wizard/SCRIPT into the test folder with the log file and the
// default install folder as defines; "" after reporting the compiler's
// output.
std::string Build(const TempDir& dir, const std::string& script) {
  std::string out = dir / "setup.exe";
  std::string error =
      BuildInstaller(SourceDir() + "/tests/wizard/" + script, out,
                     {"LOG=" + WinPath(dir / "log.txt"), "INSTALL=" + WinPath(dir / "default")});
  if (!error.empty()) {
    ADD_FAILURE() << error;
    return "";
  }
  return out;
}

std::vector<std::string> TreeLines(const std::vector<TreeItem>& items) {
  std::vector<std::string> lines;
  for (const TreeItem& item : items) {
    lines.push_back(std::string(item.depth * 2, ' ') + item.text + " " + std::to_string(item.picture));
  }
  return lines;
}

// License, components, folder and install, forwards and back: the license
// must be accepted before Next works, and stays accepted; the components
// page follows install types, groups and single clicks, and a section after
// a group is back at the top level; a folder below a
// file disables Next; only the chosen components are installed, into the
// chosen folder; closing the finished wizard counts as finishing.
TEST(WizardE2E, PagesWalkAndInstallWhatTheUserChose) {
  TempDir dir("wizard");
  std::string setup = Build(dir, "wizard.kvs");
  ASSERT_FALSE(setup.empty());
  WriteFile(dir / "blocker", "a file, not a folder");
  std::string folder = WinPath(dir / "chosen dir");

  DriveOptions options;
  options.steps = {
      // License: declined at first, Next follows the choice both ways.
      step::WaitTitle("Wizard Test Setup: License Agreement"),
      step::Read("next before", "1"), step::Read("accept before", "p:1034"),
      step::Read("decline before", "p:1035"),
      step::Click("p:1034"), step::WaitState("1", "enabled"),
      step::Click("p:1035"), step::WaitState("1", "disabled"),
      step::Click("p:1034"), step::WaitState("1", "enabled"),
      step::Click("1"),
      // Components: full at first, then minimal, then one more section.
      step::WaitTitle(": Components"),
      step::Read("type full", "p:1017"), step::Tree("tree full", "p:1032"),
      step::Select("p:1017", 1), step::WaitText("p:1017", "Minimal"),
      step::Tree("tree minimal", "p:1032"), step::Read("space", "p:1023"),
      step::TreeSelect("p:1032", "Samples"), step::Char("p:1032", ' '),
      step::WaitText("p:1017", "Custom"), step::Tree("tree custom", "p:1032"),
      // Back to the license, which is still accepted, and on again.
      step::Click("3"), step::WaitTitle(": License Agreement"),
      step::Read("next again", "1"), step::Read("accept again", "p:1034"),
      step::Click("1"), step::WaitTitle(": Components"),
      step::Read("type kept", "p:1017"), step::Click("1"),
      // Folder: a path below a file is refused, a new folder is fine.
      step::WaitTitle(": Installation Folder"), step::Read("folder", "p:1019"),
      step::SetText("p:1019", WinPath(dir / "blocker") + "\\sub"),
      step::WaitState("1", "disabled"),
      step::SetText("p:1019", folder + "\\"), step::WaitState("1", "enabled"),
      step::Read("install", "1"), step::Click("1"),
      // Installed: the wizard waits on the completed step.
      step::WaitTitle(": Completed"), step::Read("status", "p:1006"),
      step::List("details", "p:1016"), step::Read("close", "1"), step::Read("cancel", "2"),
      step::Read("back", "3"), step::Close()};
  DriveResult run = RunProgram(setup, "", options);
  ASSERT_TRUE(run.Finished()) << run.Describe();
  ASSERT_TRUE(run.AllStepsDone(options)) << run.stepFailure << "\n" << run.Describe();
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_TRUE(run.boxes.empty()) << run.Describe();

  EXPECT_FALSE(run.reads["next before"].enabled);
  EXPECT_FALSE(run.reads["accept before"].checked);
  EXPECT_TRUE(run.reads["decline before"].checked);
  EXPECT_TRUE(run.reads["next again"].enabled);
  EXPECT_TRUE(run.reads["accept again"].checked);

  // Pictures: 1 off, 2 on, 3 partly, 5 read-only and on.
  EXPECT_EQ(run.reads["type full"].text, "Full");
  EXPECT_EQ(TreeLines(run.trees["tree full"]),
            (std::vector<std::string>{"Core 5", "Extras 2", "  Docs 2", "  Samples 2", "Tools 2"}));
  EXPECT_EQ(TreeLines(run.trees["tree minimal"]),
            (std::vector<std::string>{"Core 5", "Extras 1", "  Docs 1", "  Samples 1", "Tools 2"}));
  EXPECT_EQ(TreeLines(run.trees["tree custom"]),
            (std::vector<std::string>{"Core 5", "Extras 3", "  Docs 1", "  Samples 2", "Tools 2"}));
  EXPECT_EQ(run.reads["type kept"].text, "Custom");
  EXPECT_EQ(run.reads["space"].text.rfind("Space required: ", 0), 0u) << run.reads["space"].text;
  EXPECT_NE(run.reads["space"].text.find(" KB"), std::string::npos) << run.reads["space"].text;

  EXPECT_EQ(run.reads["folder"].text, WinPath(dir / "default"));
  EXPECT_EQ(run.reads["install"].text, "&Install");
  EXPECT_EQ(run.reads["status"].text, "Completed");
  ASSERT_FALSE(run.lists["details"].empty()) << run.Describe();
  EXPECT_EQ(run.lists["details"].back(), "Completed");
  EXPECT_EQ(run.reads["close"].text, "&Close");
  EXPECT_TRUE(run.reads["close"].enabled);
  EXPECT_FALSE(run.reads["cancel"].enabled);
  EXPECT_FALSE(run.reads["back"].visible);

  // The hover callback saw section 3 (Samples) in $0; the folder typed with
  // a trailing backslash was cleaned when the page was left.
  EXPECT_EQ(ReadFile(dir / "log.txt"),
            "sel;hover3;sel;core:" + folder + ";samples;tools;completed;closed;");
  EXPECT_EQ(ReadFile(dir / "chosen dir/core.txt"), "core\r\n");
  EXPECT_EQ(ReadFile(dir / "chosen dir/samples.txt"), "samples\r\n");
  EXPECT_EQ(ReadFile(dir / "chosen dir/tools.txt"), "tools\r\n");
  EXPECT_FALSE(FileExists(dir / "chosen dir/docs.txt"));
  EXPECT_FALSE(FileExists(dir / "default"));
}

// Enter in the license text acts as Next; the components page, whose pre
// callback aborts, is skipped forwards and backwards; the first page has
// no Back; Cancel asks through the cancel callback, which first refuses
// and then lets the wizard end with 1 and no install.
TEST(WizardE2E, RefusedPageIsSkippedBothWaysAndCancelAsksFirst) {
  TempDir dir("wizard");
  std::string setup = Build(dir, "navigation.kvs");
  ASSERT_FALSE(setup.empty());

  DriveOptions options;
  options.answers = {ButtonNo, ButtonYes};
  options.steps = {step::WaitTitle(": License Agreement"), step::Read("back first", "3"),
                   step::Key("p:1000", 13),  // Enter
                   step::WaitTitle(": Installation Folder"), step::Read("back folder", "3"),
                   step::Click("3"), step::WaitTitle(": License Agreement"),
                   step::Click("2"), step::WaitBoxes(1),
                   // Refused: the wizard is still there and still works.
                   step::Click("1"), step::WaitTitle(": Installation Folder"),
                   step::Click("2")};
  DriveResult run = RunProgram(setup, "", options);
  ASSERT_TRUE(run.Finished()) << run.Describe();
  ASSERT_TRUE(run.AllStepsDone(options)) << run.stepFailure << "\n" << run.Describe();
  EXPECT_EQ(run.exitCode, 1) << run.Describe();
  EXPECT_FALSE(run.reads["back first"].visible);
  EXPECT_TRUE(run.reads["back folder"].visible);
  EXPECT_TRUE(run.reads["back folder"].enabled);
  ASSERT_EQ(run.boxes.size(), 2u) << run.Describe();
  EXPECT_EQ(run.boxes[0].caption, "Nav Test Setup");
  EXPECT_EQ(run.boxes[0].text, "Really cancel?");
  EXPECT_EQ(ReadFile(dir / "log.txt"), "skip;skip;cancel;skip;cancel;closed;");
  EXPECT_FALSE(FileExists(dir / "default"));
}

// A section that aborts stops the install: the next section never runs,
// the wizard waits on the completed step with only Cancel, and Cancel runs
// the failed callback and ends with 2.
TEST(WizardE2E, FailedInstallLeavesOnlyCancelAndEndsWith2) {
  TempDir dir("wizard");
  std::string setup = Build(dir, "failure.kvs");
  ASSERT_FALSE(setup.empty());

  DriveOptions options;
  options.steps = {step::WaitTitle(": Completed"), step::Read("next", "1"),
                   step::Read("back", "3"), step::Read("cancel", "2"),
                   step::List("details", "p:1016"), step::Click("2")};
  DriveResult run = RunProgram(setup, "", options);
  ASSERT_TRUE(run.Finished()) << run.Describe();
  ASSERT_TRUE(run.AllStepsDone(options)) << run.stepFailure << "\n" << run.Describe();
  EXPECT_EQ(run.exitCode, 2) << run.Describe();
  EXPECT_FALSE(run.reads["next"].enabled);
  EXPECT_FALSE(run.reads["back"].enabled);
  EXPECT_TRUE(run.reads["cancel"].enabled);
  EXPECT_EQ(run.lists["details"], std::vector<std::string>{"stopped in A"});
  EXPECT_EQ(ReadFile(dir / "log.txt"), "A;failed;closed;");
}

}  // namespace
}  // namespace kova::test
