// Support for end-to-end tests that run Windows programs under Wine.
//
// Programs run through the driver kvdrive.exe (tests/driver), which starts
// the program, records every message box it shows and presses a button in
// it, so that no box can hang a test; the driver's report comes back as a
// DriveResult:
//
//   kova::test::TempDir dir;                    // fresh folder, removed
//   std::string setup = dir.Copy(kova::test::StubPath(), "setup.exe");
//   kova::test::DriveOptions options;
//   options.answers = {kova::test::ButtonRetry};  // first box; later: default
//   kova::test::DriveResult run = kova::test::RunProgram(setup, "/S", options);
//   ASSERT_TRUE(run.Finished()) << run.Describe();
//   EXPECT_EQ(run.exitCode, 2);
//   ASSERT_EQ(run.boxes.size(), 1u) << run.Describe();
//   EXPECT_EQ(run.boxes[0].caption, "KOVA Error");
//
// Locations come from the environment that the Makefile's test target sets
// (KOVA_WIN64, KOVA_DIST, KOVA_WINEPREFIX; support.h). Wine is started
// through scripts/wine-run, so scripts/wine-env stays the one place that
// sets up Wine's environment. A persistent wineserver (scripts/wine-session
// start, as `make test` does) makes each run take a fraction of a second;
// without one every run pays Wine's start-up of one to two seconds but
// still works.
//
// Each test program gets a temporary folder of its own for the Windows
// programs it runs (TEMP and TMP, through the driver), so that tests running
// at the same time in one Wine prefix never share one (an uninstaller
// relaunches itself from there).
//
// Paths: the tests work with Linux paths; WinPath turns one into the Windows
// path of the same file (drive Z: is the Linux root).
//
// Build rules: an end-to-end test lists this file's source among its own,
//   kova_e2e_test(my_e2e tests/my/my_e2e.cpp tests/harness/wine_harness.cpp)
// and needs kvdrive.exe (and kvprobe.exe, kvplant.dll when used) built in
// the win64 tree, which `make` does.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/harness/support.h"

namespace kova::test {

// Button ids as Windows numbers them (kept here so that host tests need no
// Windows headers).
enum Button : int {
  ButtonOk = 1, ButtonCancel = 2, ButtonAbort = 3, ButtonRetry = 4, ButtonIgnore = 5,
  ButtonYes = 6, ButtonNo = 7,
};

// ---- locations -----------------------------------------------------------
std::string WinePrefix();  // KOVA_WINEPREFIX, else <build>/wineprefix
// A program or library built in the win64 tree, e.g. Win64File("kvprobe.exe").
std::string Win64File(const std::string& name);

// The folder that the Windows programs of this test program get as TEMP
// and TMP (Linux path).
std::string ProgramTempFolder();
// A registry key (under a root) of the running test's own:
// "Software\KOVA Tests\<Suite>.<Case>.<process id>".
std::string TestRegistryKey();

// ---- paths ---------------------------------------------------------------
// Windows command-line quoting of one argument that holds no double quote.
std::string Quoted(const std::string& text);

// ---- running programs ----------------------------------------------------
struct Box {
  std::string caption;
  std::string text;
  int button = 0;       // the button the driver pressed
  std::string buttons;  // the buttons the box showed, e.g. "3,4,5"
};

// Wizard steps for DriveOptions::steps (tests/driver/kvdrive.cpp describes
// them). CTRL is a control number of the wizard frame ("1" Next, "2"
// Cancel, "3" Back) or, with "p:", of the page shown in it ("p:1019").
//
//   options.steps = {step::WaitTitle("Choose"), step::SetText("p:1019", "C:\\x"),
//                    step::Read("next", "1"), step::Click("1")};
//   ... run.reads["next"].enabled, run.AllStepsDone(options)
namespace step {
std::string WaitTitle(const std::string& text);
std::string WaitGone();
std::string WaitBoxes(int count);  // that many boxes answered so far
std::string WaitText(const std::string& control, const std::string& text);
// state: visible, hidden, enabled, disabled, checked, unchecked
std::string WaitState(const std::string& control, const std::string& state);
std::string Read(const std::string& label, const std::string& control);
std::string Tree(const std::string& label, const std::string& control);
std::string List(const std::string& label, const std::string& control);
std::string Click(const std::string& control);    // once visible and enabled
std::string Command(const std::string& control);  // WM_COMMAND, whatever its state
std::string SetText(const std::string& control, const std::string& text);
std::string Select(const std::string& control, int index);  // combo box entry
std::string TreeSelect(const std::string& control, const std::string& text);
std::string Char(const std::string& control, int code);
std::string Key(const std::string& control, int virtualKey);
std::string Close();
std::string Sleep(int milliseconds);
// Custom pages, the keyboard and the dialogs pages open.
std::string Focus(const std::string& label);  // read: the focused control's name
std::string WaitFocus(const std::string& name);  // "1", "p:1201", as Focus reports
std::string Press(int virtualKey);            // to the focused control
std::string Type(const std::string& text);    // characters to the focused control
std::string ListSelect(const std::string& control, int index);
std::string DialogClick(const std::string& title, int id);  // another dialog's button
// Waits until another dialog's tree view has the item text selected.
std::string DialogTree(const std::string& title, const std::string& text);
std::string LinkClick(const std::string& control, int charIndex);  // rich text
}  // namespace step

struct DriveOptions {
  // Buttons for successive boxes; 0, or a box past the list: the box's
  // default button.
  std::vector<int> answers;
  int timeoutMs = 60000;         // then the driver kills the program
  std::string workingFolder;     // Linux path; empty: the driver's own
  bool followChildren = false;   // also drive the processes it starts
  // Extra environment for Wine and so for the program.
  std::vector<std::pair<std::string, std::string>> environment;
  // Wizard steps (see namespace step), carried out in order; a step that
  // waits longer than stepTimeoutMs ends the run.
  std::vector<std::string> steps;
  int stepTimeoutMs = 20000;
};

struct ControlState {
  std::string text;
  std::string states;  // e.g. "visible,enabled,checked"
  bool visible = false;
  bool enabled = false;
  bool checked = false;
};

struct TreeItem {
  int depth = 0;
  std::string text;
  int picture = 0;  // state picture number
  bool bold = false;
};

struct DriveResult {
  bool started = false;    // the driver could start the program
  bool timedOut = false;   // killed after DriveOptions::timeoutMs
  bool exited = false;     // the report has the program's exit line
  long long exitCode = -1;  // the program's exit code (when it ended itself)
  std::vector<Box> boxes;
  std::vector<std::string> windows;  // "class\ttitle" of other windows
  // Followed processes: "pid\tpath", and the exit codes of those that
  // ended, in the order they ended. Wine's desktop process (explorer.exe,
  // which Wine starts from the first program that needs the desktop) is
  // not counted: it is not the program's.
  std::vector<std::string> children;
  std::vector<long long> childExits;
  std::string report;  // the driver's report as it came
  std::string errors;  // Wine's and the driver's stderr
  // Results of the wizard steps, by label.
  std::map<std::string, ControlState> reads;
  std::map<std::string, std::vector<TreeItem>> trees;
  std::map<std::string, std::vector<std::string>> lists;
  int stepsDone = 0;
  std::string stepFailure;  // the driver's reason, empty when none failed
  // The program ran and ended by itself, and the driver reported it.
  bool Finished() const { return started && exited && !timedOut; }
  bool AllStepsDone(const DriveOptions& options) const {
    return stepFailure.empty() && stepsDone == (int)options.steps.size();
  }
  std::string Describe() const;  // for assertion messages
};

// Runs an exact Windows command line under the driver.
DriveResult RunDriven(const std::string& commandLine, const DriveOptions& options = {});
// Runs a program given by its Linux path: "Z:\...\program.exe" arguments.
DriveResult RunProgram(const std::string& program, const std::string& arguments,
                       const DriveOptions& options = {});

// ---- Wine itself ---------------------------------------------------------
// Runs `wine args...` in the project's prefix (stdin is /dev/null).
ProcessResult RunWine(const std::vector<std::string>& args, int timeoutMs = 120000,
                      const std::vector<std::pair<std::string, std::string>>& environment = {});
// Runs a Linux program (argv[0] a path) with extra environment, stdin
// /dev/null, collecting its output.
ProcessResult RunHost(const std::vector<std::string>& argv, int timeoutMs = 120000,
                      const std::vector<std::pair<std::string, std::string>>& environment = {});
// `wine reg query KEY /v VALUE` (VALUE empty: the default value).
struct RegValue {
  bool queried = false;  // reg ran and answered (found or not)
  std::optional<std::string> data;  // the value's data; none: key or value missing
  std::string error;     // why reg did not answer
};
RegValue RegRead(const std::string& key, const std::string& value);
// The data of the value, or nothing when the key or value is missing; a
// query that fails in another way (reg does not run, Wine fails) is a test
// failure, never taken for a missing value.
std::optional<std::string> RegQuery(const std::string& key, const std::string& value);
// Whether the key exists (a failed query is a test failure).
bool RegKeyExists(const std::string& key);

// Parses a driver report (exposed for the harness's own tests).
DriveResult ParseReport(const std::string& report);
// Undoes the driver's escapes (\\ \t \r \n).
std::string Unescape(const std::string& text);

}  // namespace kova::test
