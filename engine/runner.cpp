// The code runner: steps through a code range, dispatches each instruction
// to its family and keeps the progress bar of the install-files page moving.
#include "engine/runner.h"

#include <commctrl.h>

#include "datablock/loaded_script.h"
#include "engine/expand.h"
#include "engine/instructions.h"
#include "engine/operands.h"
#include "engine/parse_int.h"
#include "engine/report.h"
#include "engine/script_access.h"
#include "platform/path.h"

int32_t InstructionError;

namespace {

// Nested code ranges (calls, callbacks of plug-ins) share the thread's
// stack; a damaged script that calls itself ends as a damaged installer
// instead of overflowing it.
constexpr int MaxRunDepth = 256;
int RunDepth;

// Text of variable n, or an empty text for a number outside 0..35.
const char* VariableText(int32_t n) { return n >= 0 && n < VariableCount ? Variables[n] : ""; }

int32_t Dispatch(const Instruction& in) {
  switch (in.opcode) {
    case OpCreateDirectory:
    case OpExtractFile:
      return ExecExtractFamily(in);
    case OpSetFileAttributes:
    case OpRename:
    case OpGetFullPath:
    case OpSearchPath:
    case OpGetTempFile:
    case OpDeleteFile:
    case OpRemoveDirectory:
    case OpGetFileTime:
    case OpCopyFiles:
      return ExecFilesFamily(in);
    case OpWriteIni:
    case OpReadIni:
    case OpDeleteReg:
    case OpWriteReg:
    case OpReadReg:
    case OpEnumReg:
      return ExecRegistryFamily(in);
    case OpFileClose:
    case OpFileOpen:
    case OpFileWrite:
    case OpFileRead:
    case OpFileSeek:
    case OpFindClose:
    case OpFindNext:
    case OpFindFirst:
      return ExecHandlesFamily(in);
    case OpFindWindow:
    case OpSendMessage:
    case OpIfWindow:
    case OpGetDlgItem:
    case OpSetColors:
    case OpSetImage:
    case OpCreateFont:
    case OpShowEnableWindow:
    case OpLockWindow:
      return ExecWindowsFamily(in);
    case OpShellExecute:
    case OpExecute:
    case OpGetDllVersion:
    case OpCallDll:
    case OpCreateShortcut:
    case OpReboot:
      return ExecProcessFamily(in);
    case OpWriteUninstaller:
      return ExecWriteUninstaller(in);
    case OpNone:
    case OpReturn:
    case OpReserved65:
    case OpReserved66:
      return 0;
    default:
      // The core family; opcodes outside the table have no effect.
      if (in.opcode > OpNone && in.opcode < OpcodeCount) return ExecCoreFamily(in);
      return 0;
  }
}

}  // namespace

int32_t __stdcall RunCode(int32_t index, HWND progress) {
  if (RunDepth >= MaxRunDepth) {
    ShowMessage(ExpandString(nullptr, LangRef(LangCorrupted)),
                MB_ICONSTOP | (IDOK << SilentAnswerShift));
    return AbortRun;
  }
  RunDepth++;
  int32_t result = 0;
  while (index >= 0) {
    // A position outside the instruction table ends the range as OpReturn.
    if (index >= CodeCount()) break;
    const Instruction& in = Code()[index];
    if (in.opcode == OpReturn) break;
    int32_t r = ExecuteInstruction(in);
    if (r == AbortRun) {
      result = AbortRun;
      break;
    }
    if (r < 0) r = ParseInt(VariableText(-(r + 1)));
    // 64-bit: a target of -2147483648 read from a variable has no 32-bit
    // predecessor; any negative next index ends the range.
    int64_t next = r == 0 ? (int64_t)index + 1 : (int64_t)r - 1;
    if (next < 0) next = -1;
    if (progress) {
      ProgressCounter = (int32_t)((uint32_t)ProgressCounter + (uint32_t)(next - index));
      int position = MulDiv(ProgressCounter, 30000, ProgressTotal ? ProgressTotal : 1);
      SendMessageA(progress, PBM_SETPOS, (WPARAM)position, 0);
    }
    index = (int32_t)next;
  }
  RunDepth--;
  return result;
}

int32_t RunCallback(int n) {
  if (!Header || n < 0 || n >= CallbackCount) return 0;
  return RunCode(Header->callbacks[n], nullptr);
}

int32_t ExecuteInstruction(const Instruction& instruction) {
  // The copy stays stable while the instruction runs, even if it changes the
  // table; a nested range (OpCall, a plug-in) replaces the operand set and
  // the error flag, so both are given back afterwards.
  Instruction copy = instruction;
  const int32_t* outerOperands = OperandSet;
  int32_t outerError = InstructionError;
  OperandSet = copy.operands;
  InstructionError = 0;

  int32_t result = Dispatch(copy);
  if (result != AbortRun) ExecFlags[ErrorCount] += InstructionError;

  OperandSet = outerOperands;
  InstructionError = outerError;
  return result;
}

int32_t OperandInt(int n) { return ParseInt(ExpandString(nullptr, OperandSet[n])); }

char* OperandString(int operandCode) {
  int magnitude = operandCode < 0 ? -operandCode : operandCode;
  char* buffer = ScratchBuffers[(magnitude >> 4) % ScratchCount];
  ExpandString(buffer, OperandSet[(magnitude & 15) % OperandCount]);
  if (operandCode < 0) CleanPath(buffer);
  return buffer;
}

void LogStatusDetail(int32_t ref) { LogStatus(ref, ScratchBuffers[1]); }

namespace {

char DiscardedVariable[TextSize];
int32_t DiscardedFlag;

}  // namespace

char* VariableOperand(int n) {
  int32_t number = OperandSet[n];
  if (number >= 0 && number < VariableCount) return Variables[number];
  InstructionError = 1;
  DiscardedVariable[0] = '\0';
  return DiscardedVariable;
}

int32_t* FlagOperand(int n) {
  int32_t number = OperandSet[n];
  if (number >= 0 && number < ExecFlagCount) return &ExecFlags[number];
  InstructionError = 1;
  DiscardedFlag = 0;
  return &DiscardedFlag;
}
