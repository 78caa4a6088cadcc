// The core instructions run through ExecuteInstruction and RunCode on small
// hand-built scripts.
#include <windows.h>

#include <string>

#include "engine/runner.h"
#include "tests/engine/script_fixture.h"
#include "engine/report.h"

namespace kova::test {
namespace {

class Core : public EngineTest {
 protected:
  // Shortcuts to the fixture's script: S stores a coded string and N a number, and each returns
  // the reference an instruction argument takes.
  int32_t S(const std::string& coded) { return script.S(coded); }
  int32_t N(int64_t n) { return script.N(n); }
};

// OpIfFlag jumps to its first target when the flag is non-zero and to its second when it is zero.
// A result of 0 means the next instruction. After the test the flag is ANDed with the mask, where
// -1 keeps it unchanged and 0xF3 & 0x0F leaves 3.
TEST_F(Core, IfFlagTestsThenMasks) {
  ExecFlags[RebootPending] = 3;
  EXPECT_EQ(Exec(OpIfFlag, 0, 42, RebootPending, -1), 0) << "non-zero: next instruction";
  EXPECT_EQ(ExecFlags[RebootPending], 3);
  ExecFlags[RebootPending] = 0;
  EXPECT_EQ(Exec(OpIfFlag, 0, 42, RebootPending, -1), 42);
  ExecFlags[RebootPending] = 5;
  EXPECT_EQ(Exec(OpIfFlag, 7, 42, RebootPending, 0), 7);
  EXPECT_EQ(ExecFlags[RebootPending], 0) << "mask 0 clears after the test";
  EXPECT_EQ(Exec(OpIfFlag, 7, 42, RebootPending, 0), 42);
  ExecFlags[6] = 0xF3;
  Exec(OpIfFlag, 0, 0, 6, 0x0F);
  EXPECT_EQ(ExecFlags[6], 3);
  EXPECT_EQ(Errors(), 0);
}

TEST_F(Core, SetAndGetFlags) {
  // The argument is expanded text parsed as a number, so "0x" followed by an empty variable gives
  // 0, and "0x1f" gives 31.
  Exec(OpSetFlag, ExitCode, S("0x" + V(1)));
  EXPECT_EQ(ExecFlags[ExitCode], 0);
  lstrcpyA(Var(1), "1f");
  Exec(OpSetFlag, ExitCode, S("0x" + V(1)));
  EXPECT_EQ(ExecFlags[ExitCode], 31);
  Exec(OpGetFlag, 9, ExitCode);
  EXPECT_STREQ(Var(9), "31");
  ExecFlags[7] = -4;
  // OpGetFlag writes the flag as signed decimal.
  Exec(OpGetFlag, 9, 7);
  EXPECT_STREQ(Var(9), "-4");
}

TEST_F(Core, StatusTextModes) {
  StatusWindows windows;
  script.Lang(21, "Extract: ");
  Exec(OpStatusText, S("one"), 0);
  // Mode 16 hides the text from both the list and the line, so "hidden" never appears. Mode 8
  // brings back the mode in force before that.
  Exec(OpStatusText, 0, 16);  // neither list nor line: silent
  Exec(OpStatusText, S("hidden"), 0);
  Exec(OpStatusText, 0, 8);   // restore
  Exec(OpStatusText, S("two"), 0);
  EXPECT_EQ(StatusMode, 6u);
  // The restore does not toggle: a second restore still gives mode 6.
  Exec(OpStatusText, 0, 8);   // a second restore gives the same mode again
  EXPECT_EQ(StatusMode, 6u);
  EXPECT_EQ(windows.Lines(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(windows.Line(), "two");
}

TEST_F(Core, LogStatusModes) {
  StatusWindows windows;
  int32_t extract = S("Extract: ");
  int32_t plain = S("plain");
  script.Install();
  LogStatus(extract, "a.txt");
  LogStatus(plain, nullptr);
  StatusMode = 7;  // append to the last line
  // In mode 7 each new text replaces the tail added by the previous one, so "... 20%" replaces
  // "... 10%" instead of piling onto it.
  LogStatus(extract, "... 10%");
  LogStatus(extract, "... 20%");
  EXPECT_EQ(windows.Lines(), (std::vector<std::string>{"Extract: a.txt", "plain... 20%"}));
  EXPECT_EQ(windows.Line(), "plain... 20%");
  StatusMode = 2;
  LogStatus(extract, "list only");
  StatusMode = 4;
  LogStatus(extract, "line only");
  EXPECT_EQ(windows.Lines().back(), "Extract: list only");
  EXPECT_EQ(windows.Line(), "Extract: line only");
  StatusMode = 6;
  size_t before = windows.Lines().size();
  // The 9-character prefix plus 2040 characters makes 2049, which is not shown. Plus 2038 it makes
  // 2047, which is shown.
  LogStatus(extract, std::string(2040, 'x').c_str());
  EXPECT_EQ(windows.Lines().size(), before) << "a line of 2048 characters or more is not shown";
  LogStatus(extract, std::string(2038, 'x').c_str());
  EXPECT_EQ(windows.Lines().back().size(), 2047u);

  // Without a details list nothing is written anywhere.
  DetailsList = nullptr;
  LogStatus(extract, "gone");
  // The line still holds the text logged before DetailsList was cleared.
  EXPECT_EQ(windows.Line(), "Extract: " + std::string(2038, 'x'));
}

TEST_F(Core, Texts) {
  lstrcpyA(Var(1), "abcdef");
  struct {
    int32_t max, start;
    const char* result;
  } copies[] = {{0, 0, "abcdef"}, {2, 1, "bc"}, {-2, 0, "abcd"}, {0, -2, "ef"}, {3, -10, ""}};
  for (auto& c : copies) {
    // A maximum argument of 0 means no maximum. A start of 0 also passes 0, which reads as start
    // 0.
    Exec(OpStrCopy, 2, S(V(1)), c.max ? N(c.max) : 0, N(c.start));
    EXPECT_STREQ(Var(2), c.result) << c.max << " " << c.start;
  }
  lstrcpyA(Var(3), "0");
  // A maximum given as a string that expands to "0" is a real maximum of zero, unlike a missing
  // one.
  Exec(OpStrCopy, 2, S(V(1)), S(V(3)), 0);
  EXPECT_STREQ(Var(2), "") << "a maximum that expands to 0";
  // The source is expanded before the destination is written, so a variable can appear in its own
  // source.
  Exec(OpStrCopy, 1, S("[" + V(1) + "]"));
  EXPECT_STREQ(Var(1), "[abcdef]") << "a variable copied into itself";

  Exec(OpStrLen, 4, S(V(1) + "\xFC\xFE"));
  EXPECT_STREQ(Var(4), "9");

  // With a last argument of 0 the comparison ignores case, and with 1 it respects case. Equal
  // texts go to the first target and unequal ones to the second.
  EXPECT_EQ(Exec(OpStrCompare, S("Abc"), S("aBC"), 11, 22, 0), 11);
  EXPECT_EQ(Exec(OpStrCompare, S("Abc"), S("aBC"), 11, 22, 1), 22);
  EXPECT_EQ(Exec(OpStrCompare, S("Abc"), S("Abc"), 11, 22, 1), 11);
}

TEST_F(Core, ReadEnvironment) {
  SetEnvironmentVariableA("KOVA_TEST_VAR", "value");
  // A mode of 1 reads the named variable, and 0 expands %NAME% references inside the text.
  Exec(OpReadEnv, 1, S("KOVA_TEST_VAR"), 1);
  EXPECT_STREQ(Var(1), "value");
  Exec(OpReadEnv, 1, S("<%KOVA_TEST_VAR%>"), 0);
  EXPECT_STREQ(Var(1), "<value>");
  EXPECT_EQ(Errors(), 0);
  Exec(OpReadEnv, 1, S("KOVA_NO_SUCH_VAR"), 1);
  EXPECT_STREQ(Var(1), "");
  EXPECT_EQ(Errors(), 1);
  std::string big(3000, 'q');
  SetEnvironmentVariableA("KOVA_TEST_BIG", big.c_str());
  Exec(OpReadEnv, 1, S("KOVA_TEST_BIG"), 1);
  // A value that is too long is cut to 1023 characters, adds no error, and replaces the old
  // contents.
  EXPECT_EQ(std::string(Var(1)), big.substr(0, 1023)) << "cut, not left stale";
  EXPECT_EQ(Errors(), 1);
  lstrcpyA(Var(1), "stale");
  Exec(OpReadEnv, 1, S("%KOVA_TEST_BIG%%KOVA_TEST_BIG%"), 0);
  EXPECT_EQ(std::string(Var(1)), big.substr(0, 1023));
}

TEST_F(Core, Integers) {
  struct {
    int64_t a, b;
    int32_t op;
    const char* result;
  } ops[] = {{7, -2, IntDiv, "-3"},        {-7, 2, IntMod, "-1"},
             {1, 33, IntShl, "2"},         {-8, 1, IntShr, "-4"},
             {5, 3, 13, "5"},              {INT32_MIN, -1, IntDiv, "-2147483648"},
             {INT32_MIN, -1, IntMod, "0"}, {0x7FFFFFFF, 1, IntAdd, "-2147483648"},
             {9, 0, IntDiv, "0"}};
  for (auto& c : ops) {
    Exec(OpIntOp, 1, N(c.a), N(c.b), c.op);
    EXPECT_STREQ(Var(1), c.result) << c.a << " op" << c.op << " " << c.b;
  }
  // The zero divisor is the only row that counts an error, even though INT32_MIN / -1 also gives
  // an odd result.
  EXPECT_EQ(Errors(), 1) << "only the division by 0";

  // The last argument picks a signed (0) or unsigned (1) comparison, with targets in the order
  // equal, less, greater. Read as unsigned, -1 is 0xFFFFFFFF, so it is greater than 1.
  EXPECT_EQ(Exec(OpIntCompare, N(-1), N(1), 10, 20, 30, 0), 20) << "signed: less";
  EXPECT_EQ(Exec(OpIntCompare, N(-1), N(1), 10, 20, 30, 1), 30) << "unsigned: greater";
  EXPECT_EQ(Exec(OpIntCompare, S("0x10"), N(16), 10, 20, 30, 0), 10);

  Exec(OpIntFormat, 2, S("%04X|%%d"), N(255));
  EXPECT_STREQ(Var(2), "00FF|%d");
  // The valid format adds no error, so the count stays at the one from the division.
  EXPECT_EQ(Errors(), 1);
  for (const char* bad : {"%s", "%d %s", "%d%d", "%I64d", "%*d"}) {
    lstrcpyA(Var(2), "old");
    Exec(OpIntFormat, 2, S(bad), N(7));
    // A refused format empties the variable and counts one error each, which takes the count from
    // 1 to 6.
    EXPECT_STREQ(Var(2), "") << bad;
  }
  EXPECT_EQ(Errors(), 6);
  Exec(OpIntFormat, 2, S(std::string(1000, 'x') + "%999d"), N(7));
  EXPECT_EQ(strlen(Var(2)), 1023u) << "cut to the variable";
}

TEST_F(Core, StringStack) {
  Exec(OpStack, S("A"));
  Exec(OpStack, S("B"));
  // A third argument n > 0 exchanges the top entry with the one n deep.
  EXPECT_EQ(Exec(OpStack, 0, 0, 1), 0);  // exchange with 1 deep
  EXPECT_STREQ(StackHead->text, "A");
  EXPECT_STREQ(StackHead->next->text, "B");

  // With SilentRun set, the box reporting an out-of-range exchange answers by itself. The run then
  // aborts and the stack is left unchanged.
  ExecFlags[SilentRun] = 1;  // the corrupted-installer box answers itself
  script.Lang(LangCorrupted, "corrupted");
  EXPECT_EQ(Exec(OpStack, 0, 0, 2), AbortRun) << "only two entries";
  EXPECT_EQ(Exec(OpStack, 0, 0, -1), AbortRun);
  EXPECT_STREQ(StackHead->text, "A");

  // A second argument of 1 pops the top entry into variable 5.
  Exec(OpStack, 5, 1);
  EXPECT_STREQ(Var(5), "A");
  Exec(OpStack, 5, 1);
  EXPECT_STREQ(Var(5), "B");
  EXPECT_EQ(StackHead, nullptr);
  EXPECT_EQ(Errors(), 0);
  Exec(OpStack, 5, 1);
  // Popping an empty stack keeps the variable's old text and counts one error.
  EXPECT_STREQ(Var(5), "B") << "an empty stack leaves the variable";
  EXPECT_EQ(Errors(), 1);

  // Nodes made elsewhere with the same allocation are popped like own ones.
  StackNode* node = (StackNode*)GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(void*) + 1024);
  lstrcpyA(node->text, "plugin");
  node->next = StackHead;
  StackHead = node;
  Exec(OpStack, 6, 1);
  EXPECT_STREQ(Var(6), "plugin");
  EXPECT_EQ(sizeof(StackNode), sizeof(void*) + 1024);
}

TEST_F(Core, FlowCallsAbortAndQuit) {
  StatusWindows windows;
  // 0: call 3 (1-based 4); 1: mark; 2: return; 3: mark in call; 4: return;
  // 5: abort with a line; 6: return; 7: call 6 (aborting range)
  script.Add(OpCall, 4);
  script.Add(OpStrCopy, 1, script.S("after call"));
  script.Return();
  script.Add(OpStrCopy, 2, script.S("in call"));
  script.Return();
  script.Add(OpAbort, script.S("stopped"));
  script.Return();
  script.Add(OpCall, 6);
  script.Add(OpStrCopy, 3, script.S("not reached"));
  script.Return();
  EXPECT_EQ(Run(0), 0);
  EXPECT_STREQ(Var(1), "after call");
  EXPECT_STREQ(Var(2), "in call");
  // Index 7 calls the range at index 5, and its abort also stops the caller, so variable 3 is
  // never written. The abort text goes to the status list.
  EXPECT_EQ(Run(7), AbortRun);
  EXPECT_STREQ(Var(3), "");
  EXPECT_EQ(windows.Lines(), std::vector<std::string>{"stopped"});

  // A call through a variable; an empty variable calls nothing.
  lstrcpyA(Var(2), "");
  lstrcpyA(Var(9), "4");
  // The negative argument -10 names variable 9, whose text "4" is used as a 1-based call target.
  EXPECT_EQ(Exec(OpCall, -10), 0);
  EXPECT_STREQ(Var(2), "in call");
  lstrcpyA(Var(2), "");
  lstrcpyA(Var(9), "");
  EXPECT_EQ(Exec(OpCall, -10), 0);
  EXPECT_STREQ(Var(2), "");
  // Negative destinations from a variable run nothing, the most negative
  // one too (it has no predecessor: the Windows tests stop on an overflow).
  for (const char* text : {"-3", "-2147483648"}) {
    lstrcpyA(Var(9), text);
    EXPECT_EQ(Exec(OpCall, -10), 0) << text;
    EXPECT_STREQ(Var(2), "") << text;
  }

  // Quit returns AbortRun, like an abort, and also sets QuitRequested.
  EXPECT_EQ(Exec(OpQuit), AbortRun);
  EXPECT_EQ(QuitRequested, 1);
}

// With a progress bar, the call counts as a single step however many instructions it runs. That
// gives 2 steps here: the call and the OpNone after it.
TEST_F(Core, ACallCountsAsOneProgressStep) {
  HWND bar = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                             GetModuleHandleA(nullptr), nullptr);
  script.Add(OpCall, 4);
  script.Add(OpNone);
  script.Return();
  script.Add(OpNone);
  script.Add(OpNone);
  script.Return();
  EXPECT_EQ(Run(0, bar), 0);
  EXPECT_EQ(ProgressCounter, 2);
  DestroyWindow(bar);
}

TEST_F(Core, IfFileExists) {
  TempDir folder("ifexists");
  WriteFile((folder / "here.txt"), "x");
  EXPECT_EQ(Exec(OpIfFileExists, S(Plain(folder / "here.txt")), 5, 6), 5);
  // A wildcard pattern counts as existing when any file matches it.
  EXPECT_EQ(Exec(OpIfFileExists, S(Plain(folder / "*.txt")), 5, 6), 5);
  EXPECT_EQ(Exec(OpIfFileExists, S(Plain(folder / "gone.txt")), 5, 6), 6);
}

TEST_F(Core, MessageBoxInASilentRunTakesItsSilentAnswer) {
  ExecFlags[SilentRun] = 1;
  // Bits 21 and up of the style hold the silent answer, so 0x200010 carries IDOK (1 << 21). That
  // answer is matched against the pairs (IDOK, 12) and (IDCANCEL, 13). An answer no pair names
  // gives 0, and when both pairs name it, the first pair wins.
  EXPECT_EQ(Exec(OpMessageBox, 0x200010, S("text"), IDOK, 12, IDCANCEL, 13), 12);
  EXPECT_EQ(Exec(OpMessageBox, (IDCANCEL << 21) | MB_OKCANCEL, S("text"), IDOK, 12, IDCANCEL, 13), 13);
  EXPECT_EQ(Exec(OpMessageBox, (IDNO << 21) | MB_YESNO, S("text"), IDYES, 12, IDCANCEL, 13), 0);
  EXPECT_EQ(Exec(OpMessageBox, 0x200010, S("text"), IDOK, 12, IDOK, 13), 12) << "first wins";
  EXPECT_EQ(Errors(), 0);
}

TEST_F(Core, SectionFields) {
  script.Section(Selected, 0, "first");
  int last = script.Section(0, 5, "second");
  script.sections[last].codeSize = 17;
  script.sections[last].typeMask = 6;
  script.sections[last].sizeKb = -3;

  // A non-negative word index reads a field: 4 gives codeSize, 0 the name and 5 sizeKb. A negative
  // index writes one: -3 the flags, -5 codeSize and -1 the name.
  Exec(OpSectionField, N(last), 1, 4);
  EXPECT_STREQ(Var(1), "17");
  Exec(OpSectionField, N(last), 1, 0);
  EXPECT_STREQ(Var(1), "second");
  Exec(OpSectionField, N(last), 1, 5);
  EXPECT_STREQ(Var(1), "-3");
  EXPECT_EQ(Errors(), 0);

  Record(last).flags = GroupStart | Bold;
  Exec(OpSectionField, N(last), N(1), -3);
  EXPECT_EQ(Record(last).flags, (uint32_t)Selected) << "every other bit cleared";
  Exec(OpSectionField, N(last), N(0x20), -5);
  EXPECT_EQ(Record(last).codeSize, 32);

  lstrcpyA(Var(2), "renamed");
  int32_t nameRef = S("new " + V(2));
  // Writing the name expands the reference into nameText, keeps the reference itself, and marks
  // the section NameChanged.
  Exec(OpSectionField, N(0), nameRef, -1, 0, nameRef);
  EXPECT_STREQ(Record(0).nameText, "new renamed");
  EXPECT_EQ(Record(0).nameRef, nameRef);
  EXPECT_TRUE(Record(0).flags & NameChanged);

  // Indices 2, -1 and 1 << 31 lie outside the two sections, and each adds an error. Together with
  // words 6 and -7 that makes 5 errors.
  for (int64_t bad : {2LL, -1LL, 1LL << 31}) {
    Exec(OpSectionField, N(bad), 1, 1);
  }
  Exec(OpSectionField, N(0), 1, 6);   // no such word
  Exec(OpSectionField, N(0), 1, -7);
  EXPECT_EQ(Errors(), 5);
}

TEST_F(Core, SectionWriteCanPropagateAGroup) {
  script.Section(GroupStart, -1);
  script.Section(0, -1);
  script.Section(ReadOnly, -1);
  script.Section(GroupEnd, -1);
  // With a fourth argument of 1, writing a GroupStart section passes Selected to the sections up
  // to GroupEnd, except the ReadOnly one.
  Exec(OpSectionField, N(0), N(GroupStart | Selected), -3, 1);
  EXPECT_EQ(Record(1).flags, (uint32_t)Selected);
  EXPECT_EQ(Record(2).flags, (uint32_t)ReadOnly);
  EXPECT_EQ(Record(0).flags, (uint32_t)(GroupStart | Selected)) << "not recomputed here";
}

TEST_F(Core, InstallTypes) {
  script.Section(Selected, -1);
  script.Section(0, -1);
  script.sections[0].typeMask = 1;
  script.sections[1].typeMask = 2;
  script.header.installTypes[0] = script.S("Full");
  script.header.installTypes[1] = script.S("Other");

  // The arguments are type index, value or variable, read (0) or write (1), and kind: 0 for the
  // type's name, 1 for the selection.
  Exec(OpInstallType, N(0), 3, 0, 0);
  EXPECT_STREQ(Var(3), "Full");
  Exec(OpInstallType, N(0), 4, 0, 1);
  EXPECT_STREQ(Var(4), "0") << "the selection matches type 0";

  // Applying type 1 selects exactly the sections whose typeMask has bit 1 set.
  Exec(OpInstallType, N(1), 0, 1, 1);  // apply type 1
  EXPECT_EQ(Record(0).flags, 0u);
  EXPECT_EQ(Record(1).flags, (uint32_t)Selected);
  // Reading the current type ignores the index and reports the first type whose mask matches the
  // selection.
  Exec(OpInstallType, N(31), 4, 0, 1);
  EXPECT_STREQ(Var(4), "1");

  Record(0).flags = Selected;
  Exec(OpInstallType, N(0), 4, 0, 1);
  // When no type matches the selection, 32 is reported.
  EXPECT_STREQ(Var(4), "32") << "no type matches";

  int32_t renamed = script.S("Renamed");
  Exec(OpInstallType, N(1), renamed, 1, 0);
  Exec(OpInstallType, N(1), 5, 0, 0);
  EXPECT_STREQ(Var(5), "Renamed");
  EXPECT_EQ(Errors(), 0);

  // Type indices 32 and -1 are out of range, so each adds an error and changes nothing.
  Exec(OpInstallType, N(32), 5, 0, 0);
  Exec(OpInstallType, N(-1), 5, 1, 1);
  EXPECT_EQ(Errors(), 2);
  EXPECT_EQ(Record(1).flags, (uint32_t)Selected) << "nothing changed";
}

TEST_F(Core, SleepTakesAtLeastOneMillisecond) {
  // The performance counter: the tick count can be coarser than the sleep.
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  // Text that is not a number and negative values still sleep without adding an error. Only the
  // total of at least 25 ms is checked, which allows some timer slack.
  Exec(OpSleep, S("not a number"));
  Exec(OpSleep, N(-5));
  Exec(OpSleep, N(30));
  QueryPerformanceCounter(&end);
  EXPECT_GE((end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart, 25);
  EXPECT_EQ(Errors(), 0);
}

}  // namespace
}  // namespace kova::test
