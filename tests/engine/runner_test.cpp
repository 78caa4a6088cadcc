// The code runner: ranges, jump targets, progress accounting, the error
// count, operand decoding and the bounds that keep damaged code in check.
#include <windows.h>
#include <commctrl.h>

#include "engine/runner.h"
#include "tests/engine/script_fixture.h"

namespace kova::test {
namespace {

class Runner : public EngineTest {
 protected:
  // An instruction that marks its passing: variable v gets text.
  int Mark(int v, const char* text) { return script.Add(OpStrCopy, v, script.S(text)); }
};

TEST_F(Runner, ReturnEndsTheRangeAndUnsetCallbacksDoNothing) {
  script.Return();
  Mark(1, "ran");
  script.Return();
  EXPECT_EQ(Run(0), 0);
  EXPECT_STREQ(Var(1), "");
  EXPECT_EQ(RunCode(1, nullptr), 0);
  EXPECT_STREQ(Var(1), "ran");
  EXPECT_EQ(RunCallback(CompletedCallback), 0) << "callback entry -1";
  EXPECT_EQ(RunCode(-1, nullptr), 0);
}

TEST_F(Runner, JumpTargets) {
  // 0: jump to 4 (1-based 5); 1..2 skipped; 3: jump through variable 2.
  script.Add(OpJump, 5);
  Mark(1, "skipped");
  script.Return();
  script.Add(OpJump, -3);     // 3: position in variable 2
  Mark(3, "four");            // 4
  script.Add(OpJump, 4);      // 5: back to 3
  Mark(4, "six");             // 6
  script.Return();            // 7
  lstrcpyA(Var(2), "7");      // 1-based 7 = index 6
  // 4 -> 5 -> 3 -> 6 -> 7
  EXPECT_EQ(Run(0), 0);
  EXPECT_STREQ(Var(1), "");
  EXPECT_STREQ(Var(3), "four");
  EXPECT_STREQ(Var(4), "six");

  // An empty or non-numeric variable continues with the next instruction.
  for (const char* text : {"", "junk"}) {
    script = Script();
    script.Add(OpJump, -3);
    Mark(3, "next");
    script.Return();
    lstrcpyA(Var(2), text);
    lstrcpyA(Var(3), "");
    EXPECT_EQ(Run(0), 0);
    EXPECT_STREQ(Var(3), "next") << '"' << text << '"';
  }
}

TEST_F(Runner, PositionsOutsideTheTableEndTheRange) {
  script.Add(OpJump, 1000);
  Mark(1, "after");
  script.Return();
  EXPECT_EQ(Run(0), 0);
  EXPECT_STREQ(Var(1), "");
  EXPECT_EQ(RunCode(3, nullptr), 0) << "just past the last instruction";
  EXPECT_EQ(RunCode(INT32_MAX, nullptr), 0);

  // A range without OpReturn stops at the end of the table.
  script.code.pop_back();
  EXPECT_EQ(Run(1), 0);
  EXPECT_STREQ(Var(1), "after");

  // Jumps through variables holding extreme numbers.
  script = Script();
  script.Add(OpJump, -2);
  lstrcpyA(Var(1), "-2147483648");
  EXPECT_EQ(Run(0), 0);
  lstrcpyA(Var(1), "2147483647");
  EXPECT_EQ(Run(0), 0);
  script.Add(OpJump, -1000);  // a variable number beyond 35: next instruction
  EXPECT_EQ(Run(1), 0);
}

TEST_F(Runner, ProgressAccounting) {
  InitCommonControls();
  HWND bar = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_POPUP, 0, 0, 100, 10, nullptr, nullptr,
                             GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(bar, nullptr);
  SendMessageA(bar, PBM_SETRANGE32, 0, 30000);
  for (int i = 0; i < 10; i++) script.Add(OpNone);
  script.Return();
  ProgressTotal = 40;
  EXPECT_EQ(Run(0, bar), 0);
  EXPECT_EQ(ProgressCounter, 10);
  EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 7500);

  // A backward jump by 3 lowers the counter by 3; the Return is not counted.
  script = Script();
  script.Add(OpNone);           // 0
  script.Add(OpNone);           // 1
  script.Add(OpNone);           // 2
  script.Add(OpIntCompare, script.N(0), script.N(0), 0, 0, 0);  // 3: equal: next
  script.Add(OpStrCopy, 5, script.S(V(5) + "x"));               // 4
  script.Add(OpStrCompare, script.S(V(5)), script.S("xx"), 8, 3);  // 5: not xx: back to 2 (1-based 3)
  script.Add(OpNone);           // 6
  script.Add(OpNone);           // 7
  script.Return();
  ProgressCounter = 0;
  ProgressTotal = 0;
  EXPECT_EQ(Run(0, bar), 0);
  // Steps: 0,1,2,3,4,5(-3),2,3,4,5(+2),7 : 1+1+1+1+1-3+1+1+1+2+1 = 8
  EXPECT_EQ(ProgressCounter, 8);
  EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 30000) << "total 0 counts as 1: 8 x 30000, capped";
  DestroyWindow(bar);
}

TEST_F(Runner, OperandDecoding) {
  script.Add(OpNone, script.S("C:\\a<b>\\ "), script.S("keep\\ "));
  script.Install();
  OperandSet = script.code[0].operands;
  EXPECT_EQ(OperandString(-16), ScratchBuffers[1]);
  EXPECT_STREQ(ScratchBuffers[1], "C:\\ab") << "cleaned";
  EXPECT_EQ(OperandString(0x31), ScratchBuffers[3]);
  EXPECT_STREQ(ScratchBuffers[3], "keep\\ ") << "not cleaned";

  int32_t numbers[] = {script.S("0x1F"), script.S(V(6)), script.S("-7x"), 0, 0, 0};
  script.Install();
  lstrcpyA(Var(6), "012");
  OperandSet = numbers;
  EXPECT_EQ(OperandInt(0), 31);
  EXPECT_EQ(OperandInt(1), 10);
  EXPECT_EQ(OperandInt(2), -7);
  EXPECT_EQ(OperandInt(3), 0);
}

TEST_F(Runner, ErrorCountRules) {
  // A failing instruction adds 1; tests and jumps never change the count.
  script.Add(OpIntOp, 1, script.N(5), script.N(0), IntDiv);             // error
  script.Add(OpIntCompare, script.N(1), script.N(2), 0, 0, 0);          // test
  script.Add(OpStrCompare, script.S("a"), script.S("b"), 0, 0);         // test
  script.Add(OpIfFlag, 0, 0, ErrorCount, -1);                           // test on ErrorCount
  script.Add(65);
  script.Add(66);
  script.Add(200);
  script.Add(-5);
  script.Add(OpIntOp, 2, script.N(5), script.N(0), IntMod);             // error
  script.Return();
  EXPECT_EQ(Run(0), 0);
  EXPECT_EQ(Errors(), 2);
  EXPECT_STREQ(Var(1), "0");
  EXPECT_STREQ(Var(2), "0");
}

TEST_F(Runner, DamagedVariableAndFlagNumbersAreErrorsNotAccesses) {
  Variables[VariableCount - 1][0] = 'z';
  script.Add(OpIntOp, 36, script.N(1), script.N(2), IntAdd);
  script.Add(OpIntOp, -1, script.N(1), script.N(2), IntAdd);
  script.Add(OpStrCopy, 1000000, script.S("x"));
  script.Add(OpSetFlag, 13, script.N(5));
  script.Add(OpSetFlag, -1, script.N(5));
  script.Add(OpGetFlag, 3, 99);
  script.Add(OpStack, 40, 1, 0);  // pop into no variable: empty stack is the error here
  script.Return();
  EXPECT_EQ(Run(0), 0);
  EXPECT_EQ(Errors(), 7);
  EXPECT_STREQ(Var(3), "0") << "an unknown flag entry reads as 0";
  EXPECT_EQ(Variables[VariableCount - 1][0], 'z');
  EXPECT_EQ(ExecFlags[ExitCode], ExitCodeNotSet);
}

TEST_F(Runner, RunawayRecursionEndsAsADamagedInstaller) {
  ExecFlags[SilentRun] = 1;
  script.Lang(LangCorrupted, "corrupted");
  script.Add(OpCall, 1);  // calls itself
  script.Return();
  EXPECT_EQ(Run(0), AbortRun);

  // Legitimate nesting well below the bound still works.
  script = Script();
  script.Add(OpIntOp, 1, script.S(V(1)), script.N(1), IntAdd);        // 0
  script.Add(OpIntCompare, script.S(V(1)), script.N(100), 0, 4, 0);    // 1: below 100: call
  script.Return();                                                     // 2
  script.Add(OpCall, 1);                                               // 3
  script.Return();                                                     // 4
  EXPECT_EQ(Run(0), 0);
  EXPECT_STREQ(Var(1), "100");
}

}  // namespace
}  // namespace kova::test
