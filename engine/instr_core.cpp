// Core instructions: flow, tests, ExecFlags, status output, the message box,
// texts, integers, the string stack, section fields and install types.
#include <windows.h>

#include "components/sections.h"
#include "engine/core_ops.h"
#include "engine/expand.h"
#include "engine/instructions.h"
#include "engine/operands.h"
#include "engine/parse_int.h"
#include "engine/report.h"
#include "engine/runner.h"
#include "engine/state.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/system_text.h"

namespace {

// Flags of the corrupted-installer message: MB_ICONSTOP, silent answer IDOK.
constexpr uint32_t CorruptedMessageFlags = MB_ICONSTOP | (IDOK << SilentAnswerShift);

int32_t Raw(int n) { return OperandRaw(n); }

// Shows the corrupted-installer text (answered with OK when silent) and stops the run through
// AbortRun; Stack uses it for an exchange depth that no entry has.
int32_t CorruptedInstaller() {
  ShowMessage(ExpandString(nullptr, LangRef(LangCorrupted)), CorruptedMessageFlags);
  return AbortRun;
}

// A positive operand is a code position counted from 1. A negative one names variable -(raw + 1),
// whose text is parsed as that position: raw -3 reads variable 2, and if it holds "12" the code
// runs from 11.
int32_t Call() {
  int32_t destination = Raw(0);
  if (destination < 0) {
    int32_t v = -(destination + 1);
    destination = v < VariableCount ? ParseInt(Variables[v]) : 0;
  }
  // 0 (also an empty variable) runs nothing, and so does a negative
  // position, which no range starts at.
  if (destination <= 0) return 0;
  return RunCode(destination - 1, nullptr);
}

// Mode 0 logs operand 0's text, bit 8 restores the saved mode, and any other value saves the
// current mode before setting the new one. A second change before a restore therefore overwrites
// the saved mode.
void StatusTextInstruction() {
  int32_t mode = Raw(1);
  if (mode == 0) {
    LogStatus(Raw(0), nullptr);
  } else if (mode & 8) {
    StatusMode = SavedStatusMode;
  } else {
    SavedStatusMode = StatusMode;
    StatusMode = (uint32_t)mode;
  }
}

// An answer of 0 sets the error flag and returns 0. Any other answer is matched against operand 2,
// then operand 4, and the paired jump (operand 3 or 5) is returned; with no match the result is 0.
int32_t MessageBoxInstruction() {
  int answer = ShowMessage(OperandString(0x31), (uint32_t)Raw(0));
  if (answer == 0) {
    InstructionError = 1;
    return 0;
  }
  if (answer == Raw(2)) return Raw(3);
  if (answer == Raw(4)) return Raw(5);
  return 0;
}

// Environment lookups whose result does not fit in 1024 characters are
// fetched whole into a heap block and cut, instead of leaving the variable
// stale. A value the code page cannot represent gives an empty result.
DWORD LookUpEnvironment(bool single, const WCHAR* name, WCHAR* out, DWORD size) {
  return single ? GetEnvironmentVariableW(name, out, size)
                : ExpandEnvironmentStringsW(name, out, size);
}

void ReadEnvironment() {
  char* result = VariableOperand(0);
  const WCHAR* name = ToWide(OperandString(0x01));
  bool single = Raw(2) != 0;
  WCHAR* text = WideText;
  WCHAR* whole = nullptr;
  DWORD length = LookUpEnvironment(single, name, text, TextSize);
  // When the buffer is too small, both calls return the size they need, which is larger than
  // TextSize. For a 3000-character value the first call returns 3001, so a block of 3001 WCHARs is
  // fetched and then cut to 1023 characters. A second result of 0, or one larger than the block,
  // empties the variable.
  if (length > TextSize) {
    whole = (WCHAR*)GlobalAlloc(GMEM_FIXED, length * sizeof(WCHAR));
    DWORD got = whole ? LookUpEnvironment(single, name, whole, length) : 0;
    length = got && got <= length ? got : 0;
    if (length) whole[TextSize - 1] = 0;
    text = whole;
  }
  if (length == 0 || !FromWide(result, text)) {
    InstructionError = 1;
    result[0] = '\0';
  }
  if (whole) GlobalFree(whole);
}

void IntFormat() {
  char* result = VariableOperand(0);
  const char* format = OperandString(0x01);
  int32_t value = OperandInt(2);
  if (!IsSingleIntFormat(format)) {
    // A format with other conversions would read arguments that were never
    // passed (or take the number for a text pointer): refused.
    InstructionError = 1;
    result[0] = '\0';
    return;
  }
  wsprintfA(result, format, value);
  result[TextSize - 1] = '\0';
}

// Equality is checked first (operand 2); otherwise operand 3 is returned for less and operand 4
// for greater. A nonzero operand 5 compares unsigned, so -1 against 1 counts as greater, because
// -1 is 0xFFFFFFFF.
int32_t IntCompare() {
  int32_t a = OperandInt(0);
  int32_t b = OperandInt(1);
  bool less;
  if (Raw(5)) {
    less = (uint32_t)a < (uint32_t)b;
  } else {
    less = a < b;
  }
  if (a == b) return Raw(2);
  return less ? Raw(3) : Raw(4);
}

// The form is chosen by the raw operands in order: a nonzero operand 2 exchanges entries,
// otherwise a nonzero operand 1 pops, otherwise operand 0 is pushed.
int32_t Stack() {
  if (Raw(2)) {
    // Exchange the top with the entry n deep.
    int32_t depth = Raw(2);
    StackNode* node = StackHead;
    // A depth of 1 reaches the second entry. The texts are swapped through a scratch buffer and
    // the nodes stay in place. A negative depth skips the walk and is rejected by the check below.
    for (int32_t i = 0; node && i < depth; i++) node = node->next;
    if (!node || depth < 0 || !StackHead) return CorruptedInstaller();
    char* temp = ScratchBuffers[0];
    CopyString(temp, StackHead->text);
    CopyString(StackHead->text, node->text);
    CopyString(node->text, temp);
    return 0;
  }
  if (Raw(1)) {
    StackNode* top = StackHead;
    // Popping an empty stack sets the error flag and leaves the variable as it was.
    if (!top) {
      InstructionError = 1;
      return 0;
    }
    CopyString(VariableOperand(0), top->text);
    StackHead = top->next;
    GlobalFree(top);
    return 0;
  }
  StackNode* node = (StackNode*)GlobalAlloc(GPTR, sizeof(StackNode));
  if (!node) {
    // Out of memory: the stack stays as it was.
    InstructionError = 1;
    return 0;
  }
  ExpandString(node->text, Raw(0));
  node->next = StackHead;
  StackHead = node;
  return 0;
}

void SectionField() {
  SectionTable table = LoadedSections();
  // The unsigned cast makes a negative section number fail the count check as well.
  uint32_t n = (uint32_t)OperandInt(0);
  int32_t selector = Raw(2);
  if (n >= table.count || selector > SectionWordSizeKb || selector < -(SectionWordSizeKb + 1)) {
    InstructionError = 1;
    return;
  }
  SectionRecord& record = table.records[n];
  int32_t* words = (int32_t*)&record;
  // A selector of 0 or more reads that word; a negative selector -(w + 1) writes word w, so -3
  // writes word 2. The name word is the exception: it is read as text, and a write expands operand
  // 4 into it, marks NameChanged and stores operand 1 as its reference.
  if (selector >= 0) {
    char* result = VariableOperand(1);
    if (selector == SectionWordName) {
      CopyString(result, record.nameText);
    } else {
      IntToString(result, words[selector]);
    }
    return;
  }
  int32_t word = -(selector + 1);
  if (word == SectionWordName) {
    ExpandString(record.nameText, Raw(4));
    record.flags |= NameChanged;
    record.nameRef = Raw(1);
  } else {
    words[word] = OperandInt(1);
  }
  // Only when operand 3 is nonzero is the change passed on through the section groups, after the
  // field has been written.
  if (Raw(3)) PropagateGroupSelection(table, n);
}

void InstallType() {
  uint32_t type = (uint32_t)OperandInt(0);
  if (type >= (uint32_t)InstallTypeCount || !Header) {
    InstructionError = 1;
    return;
  }
  bool write = Raw(2) != 0;
  // With operand 3 zero, the text reference of the install type is stored or expanded. Otherwise a
  // write applies that type's selection and refreshes the group states, and a read stores the
  // number of the type that matches the current selection.
  if (!Raw(3)) {
    if (write) {
      Header->installTypes[type] = Raw(1);
    } else {
      ExpandString(VariableOperand(1), Header->installTypes[type]);
    }
    return;
  }
  SectionTable table = LoadedSections();
  if (write) {
    ApplyInstallType(table, type);
    RefreshGroupStates(table, 0, false);
  } else {
    IntToString(VariableOperand(1), (int32_t)FindMatchingInstallType(table, nullptr));
  }
}

}  // namespace

int32_t ExecCoreFamily(const Instruction& in) {
  switch (in.opcode) {
    case OpJump:
      return Raw(0);
    case OpAbort:
      LogStatus(Raw(0), nullptr);
      return AbortRun;
    case OpQuit:
      QuitRequested++;
      // The quit message is posted only when a wizard window exists; QuitRequested is raised in
      // either case.
      if (WizardWindow) PostQuitMessage(0);
      return AbortRun;
    case OpCall:
      return Call();
    case OpStatusText:
      StatusTextInstruction();
      return 0;
    case OpSleep: {
      int32_t milliseconds = OperandInt(0);
      // Values below 1, negatives included, sleep for 1 millisecond.
      Sleep(milliseconds < 1 ? 1 : (DWORD)milliseconds);
      return 0;
    }
    case OpBringToFront:
      SetForegroundWindow(WizardWindow);
      return 0;
    case OpShowDetails:
      if (DetailsButton) ShowWindow(DetailsButton, Raw(1));
      if (DetailsList) ShowWindow(DetailsList, Raw(0));
      return 0;
    case OpIfFileExists:
      return FindFileInfo(OperandString(0x00)) ? Raw(1) : Raw(2);
    case OpSetFlag: {
      int32_t value = OperandInt(1);
      *FlagOperand(0) = value;
      return 0;
    }
    case OpIfFlag: {
      int32_t* entry = FlagOperand(2);
      // The jump is chosen from the flag's value before operand 3 masks it.
      int32_t result = *entry ? Raw(0) : Raw(1);
      *entry &= Raw(3);
      return result;
    }
    case OpGetFlag: {
      int32_t value = *FlagOperand(1);
      IntToString(VariableOperand(0), value);
      return 0;
    }
    case OpMessageBox:
      return MessageBoxInstruction();
    case OpStrLen: {
      int length = lstrlenA(OperandString(0x01));
      IntToString(VariableOperand(0), length);
      return 0;
    }
    case OpStrCopy: {
      int32_t maxLength = OperandInt(2);
      int32_t start = OperandInt(3);
      const char* source = OperandString(0x01);
      StrCopyRange(VariableOperand(0), source, maxLength, Raw(2) != 0, start);
      return 0;
    }
    case OpStrCompare: {
      const char* a = OperandString(0x20);
      const char* b = OperandString(0x31);
      // A nonzero operand 4 makes the comparison case-sensitive; equal texts take operand 2.
      int differs = Raw(4) ? lstrcmpA(a, b) : lstrcmpiA(a, b);
      return differs ? Raw(3) : Raw(2);
    }
    case OpReadEnv:
      ReadEnvironment();
      return 0;
    case OpIntCompare:
      return IntCompare();
    case OpIntOp: {
      int32_t a = OperandInt(1);
      int32_t b = OperandInt(2);
      bool failed = false;
      int32_t value = IntOperate(a, b, Raw(3), &failed);
      // The variable is written even on failure, with 0 for division or remainder by zero.
      if (failed) InstructionError = 1;
      IntToString(VariableOperand(0), value);
      return 0;
    }
    case OpIntFormat:
      IntFormat();
      return 0;
    case OpStack:
      return Stack();
    case OpSectionField:
      SectionField();
      return 0;
    case OpInstallType:
      InstallType();
      return 0;
    default:
      return 0;
  }
}
