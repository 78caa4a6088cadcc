// The driver and harness that every end-to-end test relies on: boxes are
// recorded with their exact texts and answered as asked, a program that
// never ends is killed, and children are followed.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/harness/wine_harness.h"

namespace kova::test {
namespace {

// Checks the test harness in two layers. First, ParseReport is fed hand-written driver reports and
// must turn them into DriveResult fields. Then real runs of the kvprobe.exe helper under Wine test
// box answers, default buttons, the timeout kill, paths with spaces, followed children and start
// failures. Last come the Wine registry helpers and the key and TEMP folder each test gets. Probe
// returns the quoted Windows path of kvprobe.exe, ready to head a command line.
std::string Probe() { return Quoted(WinPath(Win64File("kvprobe.exe"))); }

TEST(HarnessReport, ParsesEveryLineKindAndUndoesEscapes) {
  // Report lines are tab-separated; backslash, newline, tab and CR inside text fields arrive
  // escaped, and a CRLF line end is accepted.
  DriveResult r = ParseReport(
      "start\t12\r\n"
      "child\t13\tZ:\\\\a\\\\b.exe\n"
      "child\t14\tC:\\\\windows\\\\system32\\\\explorer.exe\n"
      "childexit\t14\t0\n"
      "childexit\t13\t7\n"
      "box\tCap\\there\tL1\\nL2 \\\\x\\r\t4\t3,4,5\n"
      "window\t#32770\tSetup\n"
      "exit\t4294967295\n");
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  // The exit value stays unsigned: 0xFFFFFFFF is not folded to -1.
  EXPECT_EQ(r.exitCode, 4294967295LL);
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(r.boxes[0].caption, "Cap\there");
  EXPECT_EQ(r.boxes[0].text, "L1\nL2 \\x\r");
  EXPECT_EQ(r.boxes[0].button, 4);
  EXPECT_EQ(r.boxes[0].buttons, "3,4,5");
  // Wine's desktop process is not one of the program's children.
  EXPECT_EQ(r.children, std::vector<std::string>{"13\tZ:\\a\\b.exe"});
  // The exit of process 14 is dropped along with its child line, leaving only 7.
  EXPECT_EQ(r.childExits, std::vector<long long>{7});
  EXPECT_EQ(r.windows, std::vector<std::string>{"#32770\tSetup"});
  EXPECT_TRUE(ParseReport("start\t1\ntimeout\n").timedOut);
  // Without its exit line a run has not finished (the driver died).
  EXPECT_FALSE(ParseReport("start\t12\n").Finished());
  EXPECT_TRUE(ParseReport("start\t12\nexit\t0\n").Finished());
  // Host paths map onto drive Z: with ".." resolved.
  EXPECT_EQ(WinPath("/a/b c/../d.exe"), "Z:\\a\\d.exe");
}

TEST(HarnessReport, ParsesWizardStepResults) {
  // The read lines carry a name, text and flag list. The tree lines carry a tree name, depth,
  // text, picture and bold flag.
  DriveResult r = ParseReport(
      "start\t12\n"
      "read\tnext\t&Next >\tvisible,disabled\n"
      "read\taccept\tI \\\\x\tvisible,enabled,checked\n"
      "tree\tt\t0\tGroup\t3\t1\n"
      "tree\tt\t1\tMember\t2\t0\n"
      "list\tdetails\tExtract: a.txt\n"
      "step\t1\nstep\t2\n"
      "stepfail\t3\ttimed out: wait-title X\n");
  EXPECT_EQ(r.reads["next"].text, "&Next >");
  EXPECT_TRUE(r.reads["next"].visible);
  EXPECT_FALSE(r.reads["next"].enabled);
  EXPECT_FALSE(r.reads["next"].checked);
  EXPECT_EQ(r.reads["accept"].text, "I \\x");
  EXPECT_TRUE(r.reads["accept"].enabled && r.reads["accept"].checked);
  ASSERT_EQ(r.trees["t"].size(), 2u);
  EXPECT_EQ(r.trees["t"][0].text, "Group");
  EXPECT_EQ(r.trees["t"][0].picture, 3);
  EXPECT_TRUE(r.trees["t"][0].bold);
  EXPECT_EQ(r.trees["t"][1].depth, 1);
  EXPECT_EQ(r.lists["details"], std::vector<std::string>{"Extract: a.txt"});
  EXPECT_EQ(r.stepsDone, 2);
  EXPECT_EQ(r.stepFailure, "timed out: wait-title X");
  DriveOptions options;
  options.steps = {step::Click("1"), step::Read("x", "p:1019")};
  // Two steps done against the two asked still do not count as all done for this report.
  EXPECT_FALSE(r.AllStepsDone(options));
  EXPECT_EQ(step::SetText("p:1019", "C:\\a b"), "settext\tp:1019\tC:\\a b");
}

TEST(HarnessDrive, SuccessiveBoxesGetTheirOwnAnswersAndExactTexts) {
  DriveOptions options;
  options.answers = {ButtonRetry, ButtonIgnore};
  // Style 2 is MB_ABORTRETRYIGNORE.
  DriveResult r = RunDriven(
      Probe() + " ask 2 \"First box\" \"Line one\\nLine\\ttwo\" 2 Second \"Back\\slash\"", options);
  ASSERT_TRUE(r.Finished()) << r.Describe();
  ASSERT_EQ(r.boxes.size(), 2u) << r.Describe();
  EXPECT_EQ(r.boxes[0].caption, "First box");
  EXPECT_EQ(r.boxes[0].text, "Line one\nLine\ttwo");
  EXPECT_EQ(r.boxes[0].button, ButtonRetry);
  // The buttons offered are IDABORT, IDRETRY and IDIGNORE.
  EXPECT_EQ(r.boxes[0].buttons, "3,4,5");
  EXPECT_EQ(r.boxes[1].caption, "Second");
  EXPECT_EQ(r.boxes[1].text, "Back\\slash");
  EXPECT_EQ(r.boxes[1].button, ButtonIgnore);
  // The probe packs the first answer into the high nibble and the second into the low one: 4 and 5
  // give 0x45.
  EXPECT_EQ(r.exitCode, 0x45);  // the program saw IDRETRY, then IDIGNORE
}

TEST(HarnessDrive, UnlistedBoxesGetTheirDefaultButton) {
  DriveOptions options;
  options.answers = {0};  // 0: the default, like a box past the list
  // 4 = MB_YESNO (default Yes); 1 | 0x100 = MB_OKCANCEL with the second
  // button as default.
  DriveResult r = RunDriven(Probe() + " ask 4 Q1 T1 257 Q2 T2", options);
  ASSERT_TRUE(r.Finished()) << r.Describe();
  ASSERT_EQ(r.boxes.size(), 2u) << r.Describe();
  EXPECT_EQ(r.boxes[0].button, ButtonYes);
  EXPECT_EQ(r.boxes[0].buttons, "6,7");
  // 257 is 0x101, so Cancel is the default.
  EXPECT_EQ(r.boxes[1].button, ButtonCancel);
  // Yes (6) then Cancel (2) packs into 0x62.
  EXPECT_EQ(r.exitCode, 0x62);
}

TEST(HarnessDrive, ProgramThatNeverEndsIsKilledAtTheTimeout) {
  DriveOptions options;
  options.timeoutMs = 1500;
  auto begin = std::chrono::steady_clock::now();
  DriveResult r = RunDriven(Probe() + " hang", options);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_TRUE(r.started) << r.Describe();
  EXPECT_TRUE(r.timedOut) << r.Describe();
  EXPECT_FALSE(r.Finished());
  // A killed program reports -1 as its exit code.
  EXPECT_EQ(r.exitCode, -1);
  // This wide bound only checks that the kill is not left waiting.
  EXPECT_LT(seconds, 30.0);
}

TEST(HarnessDrive, ProgramPathWithSpacesAndWorkingFolder) {
  TempDir dir("harness");
  // Both the copy's folder and its file name contain spaces, so the command line must quote them.
  std::string program = dir.Copy(Win64File("kvprobe.exe"), "a folder/probe copy.exe");
  std::string work = dir / "work dir";
  // The file makes sure the working folder exists.
  WriteFile(work + "/keep", "");
  DriveOptions options;
  options.workingFolder = work;
  DriveResult r = RunProgram(program, "cwd", options);
  ASSERT_TRUE(r.Finished()) << r.Describe();
  ASSERT_EQ(r.boxes.size(), 1u) << r.Describe();
  EXPECT_EQ(r.boxes[0].caption, "cwd");
  EXPECT_EQ(r.boxes[0].text, WinPath(work));
  EXPECT_EQ(r.exitCode, 0);
}

TEST(HarnessDrive, FollowedChildrenAreAnsweredAndAwaited) {
  DriveOptions options;
  options.followChildren = true;
  options.answers = {ButtonCancel};
  // The parent probe spawns a second probe, and the second probe shows the box, so the answer has
  // to reach the child.
  DriveResult r =
      RunDriven(Probe() + " spawn " + Probe() + " ask 1 Child \"From the child\"", options);
  ASSERT_TRUE(r.Finished()) << r.Describe();
  EXPECT_EQ(r.exitCode, 7);
  ASSERT_EQ(r.children.size(), 1u) << r.Describe();
  ASSERT_EQ(r.boxes.size(), 1u) << r.Describe();
  EXPECT_EQ(r.boxes[0].caption, "Child");
  EXPECT_EQ(r.boxes[0].button, ButtonCancel);
  EXPECT_NE(r.report.find("childexit\t"), std::string::npos) << r.Describe();
}

TEST(HarnessDrive, ProgramThatCannotStartIsReported) {
  DriveResult r = RunDriven("\"Z:\\no\\such\\program.exe\"");
  EXPECT_FALSE(r.started) << r.Describe();
  EXPECT_NE(r.report.find("error\t"), std::string::npos) << r.Describe();
}

TEST(HarnessWine, RegQueryReadsValuesAndTellsMissingFromFailed) {
  const std::string key = "HKCU\\" + TestRegistryKey();
  // "/ve" sets the key's default value, which RegQuery reads back under the empty name.
  ASSERT_EQ(RunWine({"reg", "add", key, "/v", "Name", "/d", "a b\\c", "/f"}).status, 0);
  ASSERT_EQ(RunWine({"reg", "add", key, "/ve", "/d", "default text", "/f"}).status, 0);
  EXPECT_EQ(RegQuery(key, "Name"), std::optional<std::string>("a b\\c"));
  EXPECT_EQ(RegQuery(key, ""), std::optional<std::string>("default text"));
  EXPECT_EQ(RegQuery(key, "Missing"), std::nullopt);
  EXPECT_TRUE(RegKeyExists(key));
  RunWine({"reg", "delete", key, "/f"});
  EXPECT_EQ(RegQuery(key, "Name"), std::nullopt);
  EXPECT_FALSE(RegKeyExists(key));
  // A query that fails is not a missing value.
  RegValue failed = RegRead("HKXX\\Software", "Name");
  EXPECT_FALSE(failed.queried);
  EXPECT_NE(failed.error, "");
  RegValue missing = RegRead(key, "Name");
  EXPECT_TRUE(missing.queried) << missing.error;
  EXPECT_FALSE(missing.data.has_value());
}

TEST(HarnessWine, EachTestHasItsOwnKeyAndTemporaryFolder) {
  // The key is under "Software\KOVA Tests\" and carries the test's name.
  EXPECT_EQ(TestRegistryKey().rfind("Software\\KOVA Tests\\", 0), 0u) << TestRegistryKey();
  EXPECT_NE(TestRegistryKey().find("EachTestHasItsOwnKeyAndTemporaryFolder"), std::string::npos);
  // The programs the driver starts see the test's own TEMP and TMP.
  DriveResult r = RunDriven("cmd.exe /c \"echo %TEMP%;%TMP%>" + WinPath(ProgramTempFolder()) +
                            "\\temp.txt\"");
  ASSERT_TRUE(r.Finished()) << r.Describe();
  std::string folder = WinPath(ProgramTempFolder());
  // Both variables equal the test's folder, and echo ends the line with CRLF.
  EXPECT_EQ(ReadFile(ProgramTempFolder() + "/temp.txt"), folder + ";" + folder + "\r\n");
}

}  // namespace
}  // namespace kova::test
