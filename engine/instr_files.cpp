// File and folder instructions besides extraction and folder creation:
// attributes, rename (with the reboot fallback), full path, search path,
// temporary file, delete, remove folder, file time and copy.
#include <windows.h>
#include <shellapi.h>

#include "datablock/layout.h"
#include "engine/delete_path.h"
#include "engine/expand.h"
#include "engine/instructions.h"
#include "engine/operands.h"
#include "engine/report.h"
#include "engine/runner.h"
#include "engine/state.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/system_text.h"

namespace {

void Fail() { InstructionError = 1; }

void SetFileAttributesOp() {
  char* path = OperandString(-0x10);
  if (!SetFileAttributesA(path, (DWORD)OperandRaw(1))) Fail();
}

void RenameOp() {
  char* existing = OperandString(-0x30);
  char* renamed = OperandString(-0x21);
  // Log text: old path, and "->" with the new path when both fit.
  char* log = ScratchBuffers[1];
  CopyString(log, existing);
  if (lstrlenA(existing) + lstrlenA(renamed) < 1021) {
    lstrcatA(log, "->");
    lstrcatA(log, renamed);
  }
  if (MoveFileA(existing, renamed)) {
    LogStatusDetail(LangRef(LangRename));
    return;
  }
  if (OperandRaw(2) && FindFileInfo(existing) && ScheduleOnReboot(existing, renamed)) {
    LogStatusDetail(LangRef(LangRenameOnReboot));
    return;
  }
  Fail();
}

void GetFullPathOp() {
  char* path = OperandString(0x00);
  char* result = VariableOperand(1);
  WCHAR* filePart = nullptr;
  DWORD length = GetFullPathNameW(ToWide(path), TextSize, WideText, &filePart);
  bool named = length && length < (DWORD)TextSize && filePart && *filePart;
  if (named) *filePart = 0;
  // No full path, one that does not fit the variable, or one the code page
  // cannot represent.
  bool done = length && length < (DWORD)TextSize && FromWide(result, WideText);
  if (done && named) {
    // The last component as the file system stores it, within the
    // variable's 1024 bytes.
    WIN32_FIND_DATAW* found = FindFileInfo(path);
    const char* name = found ? TextOfWide(found->cFileName) : nullptr;
    done = name != nullptr;
    int used = lstrlenA(result);
    if (done) lstrcpynA(result + used, name, TextSize - used);
  }
  if (!done) {
    Fail();
    result[0] = '\0';
  }
  if (!OperandRaw(2)) GetShortPathNameA(result, result, TextSize);
}

void SearchPathOp() {
  char* result = VariableOperand(0);
  char* name = OperandString(-0x01);
  DWORD length = SearchPathW(nullptr, ToWide(name), nullptr, TextSize, WideText, nullptr);
  if (length == 0 || length >= (DWORD)TextSize || !FromWide(result, WideText)) {
    Fail();
    result[0] = '\0';
  }
}

void GetTempFileOp() {
  char* result = VariableOperand(0);
  char* folder = OperandString(-0x11);
  if (!MakeTempFileName(result, folder)) Fail();
}

void GetFileTimeOp() {
  char* file = OperandString(0x02);
  char* high = VariableOperand(0);
  char* low = VariableOperand(1);
  WIN32_FIND_DATAW* found = FindFileInfo(file);
  if (!found) {
    high[0] = '\0';
    low[0] = '\0';
    Fail();
    return;
  }
  FILETIME time = found->ftLastWriteTime;
  IntToString(low, (int32_t)time.dwLowDateTime);
  IntToString(high, (int32_t)time.dwHighDateTime);
}

void CopyFilesOp() {
  char* source = OperandString(0x00);
  char* destination = OperandString(0x11);
  // Each text becomes a list of one entry: a second zero behind its own.
  // A text of 1023 characters has no room for it inside its buffer, and
  // cutting it would copy something else, so such a copy is refused.
  int sourceLength = lstrlenA(source);
  int destinationLength = lstrlenA(destination);
  if (sourceLength >= TextSize - 1 || destinationLength >= TextSize - 1) {
    LogStatus(LangRef(LangCopyFailed), "");
    Fail();
    return;
  }
  source[sourceLength + 1] = '\0';
  destination[destinationLength + 1] = '\0';

  // Progress title: LangString 7 and the destination, cut to the buffer.
  char* title = ScratchBuffers[2];
  ExpandString(title, LangRef(LangCopyTo));
  int titleLength = lstrlenA(title);
  lstrcpynA(title + titleLength, destination, TextSize - titleLength);

  SHFILEOPSTRUCTA operation;
  ZeroMemory(&operation, sizeof(operation));
  operation.hwnd = WizardWindow;
  operation.wFunc = FO_COPY;
  operation.pFrom = source;
  operation.pTo = destination;
  operation.fFlags = (FILEOP_FLAGS)(OperandRaw(2) & 0xFFFF);
  operation.lpszProgressTitle = title;
  LogStatus(0, title);
  if (SHFileOperationA(&operation) != 0) {
    LogStatus(LangRef(LangCopyFailed), "");
    Fail();
  }
}

}  // namespace

int32_t ExecFilesFamily(const Instruction& in) {
  switch (in.opcode) {
    case OpSetFileAttributes:
      SetFileAttributesOp();
      break;
    case OpRename:
      RenameOp();
      break;
    case OpGetFullPath:
      GetFullPathOp();
      break;
    case OpSearchPath:
      SearchPathOp();
      break;
    case OpGetTempFile:
      GetTempFileOp();
      break;
    case OpDeleteFile:
      DeletePath(OperandString(0x00), (uint32_t)OperandRaw(1));
      break;
    case OpRemoveDirectory:
      DeletePath(OperandString(-0x10), (uint32_t)OperandRaw(1));
      break;
    case OpGetFileTime:
      GetFileTimeOp();
      break;
    case OpCopyFiles:
      CopyFilesOp();
      break;
    default:
      break;
  }
  return 0;
}
