// File handles and searches of the script: open, close, write, read (text
// lines or single bytes), seek, and folder searches. The script keeps each
// handle as decimal text in a variable.
#include <windows.h>

#include "datablock/header_load.h"
#include "datablock/layout.h"
#include "datablock/program_file.h"
#include "engine/instructions.h"
#include "engine/operands.h"
#include "engine/pointer_text.h"
#include "engine/runner.h"
#include "engine/state.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/system_text.h"

namespace {

void Fail() { InstructionError = 1; }

void HandleToText(char* out, HANDLE handle) { PointerToText(out, (INT_PTR)handle); }
HANDLE TextToHandle(const char* text) { return (HANDLE)TextToPointer(text); }

// The handle held by a variable, or null when the variable is empty. The
// installer's own files (the program file and the unpack cache) are never
// handed to the script, whatever number a variable holds.
HANDLE VariableHandle(const char* text) {
  if (!text[0]) return nullptr;
  HANDLE handle = TextToHandle(text);
  if (handle == ProgramFile || handle == UnpackCache) return INVALID_HANDLE_VALUE;
  return handle;
}

// One find record for the script's searches.
WIN32_FIND_DATAW ScriptFind;

void FileOpenOp() {
  char* path = OperandString(-0x13);
  char* result = VariableOperand(0);
  HANDLE file = OpenFileKeepAttrs(path, (DWORD)OperandRaw(1), (DWORD)OperandRaw(2));
  if (file == INVALID_HANDLE_VALUE) {
    result[0] = '\0';
    Fail();
    return;
  }
  HandleToText(result, file);
}

void FileWriteOp() {
  char* bytes = ScratchBuffers[1];
  DWORD length;
  if (OperandRaw(2)) {
    bytes[0] = (char)(OperandInt(1) & 0xFF);
    length = 1;
  } else {
    length = (DWORD)lstrlenA(OperandString(0x11));
  }
  HANDLE file = VariableHandle(VariableOperand(0));
  DWORD written = 0;
  if (!file || !WriteFile(file, bytes, length, &written, nullptr) || written != length) Fail();
}

void FileReadOp() {
  int32_t max = OperandInt(2);
  if (max < 1) return;
  if (max > TextSize - 1) max = TextSize - 1;
  const bool byteMode = OperandRaw(3) != 0;
  HANDLE file = VariableHandle(VariableOperand(0));  // before the result is written
  char* result = VariableOperand(1);
  result[0] = '\0';
  if (!file) {
    Fail();
    return;
  }
  int32_t count = 0;
  for (;;) {
    char c;
    DWORD got = 0;
    if (!ReadFile(file, &c, 1, &got, nullptr) || got != 1) break;
    if (byteMode) {
      IntToString(result, (unsigned char)c);
      return;
    }
    if (count > 0 && (result[count - 1] == '\r' || result[count - 1] == '\n')) {
      // A line end of one or two bytes: CR LF or LF CR belong together, a
      // second equal byte starts the next line and is read again next time.
      if ((result[count - 1] == '\r' && c == '\n') || (result[count - 1] == '\n' && c == '\r')) {
        result[count++] = c;
      } else {
        SetFilePointer(file, -1, nullptr, FILE_CURRENT);
      }
      break;
    }
    result[count++] = c;
    if (c == '\0' || count >= max) break;
  }
  result[count] = '\0';
  if (count == 0) Fail();  // end of file (in byte mode: no byte)
}

void FileSeekOp() {
  HANDLE file = VariableHandle(VariableOperand(0));
  if (!file) return;
  LONG distance = OperandInt(2);
  DWORD position = SetFilePointer(file, distance, nullptr, (DWORD)OperandRaw(3));
  if (OperandRaw(1) >= 0) IntToString(VariableOperand(1), (int32_t)position);
}

void FindFirstOp() {
  char* pattern = OperandString(0x02);
  HANDLE search = FindFirstFileW(ToWide(pattern), &ScriptFind);
  if (search == INVALID_HANDLE_VALUE) {
    VariableOperand(1)[0] = '\0';
    VariableOperand(0)[0] = '\0';
    Fail();
    return;
  }
  HandleToText(VariableOperand(1), search);
  if (!FromWide(VariableOperand(0), ScriptFind.cFileName)) Fail();
}

void FindNextOp() {
  HANDLE search = VariableHandle(VariableOperand(1));
  char* name = VariableOperand(0);
  if (search && FindNextFileW(search, &ScriptFind)) {
    if (!FromWide(name, ScriptFind.cFileName)) Fail();
    return;
  }
  name[0] = '\0';
  Fail();
}

}  // namespace

int32_t ExecHandlesFamily(const Instruction& in) {
  switch (in.opcode) {
    case OpFileClose: {
      HANDLE file = VariableHandle(VariableOperand(0));
      if (file) CloseHandle(file);
      break;
    }
    case OpFindClose: {
      HANDLE search = VariableHandle(VariableOperand(0));
      if (search) FindClose(search);
      break;
    }
    case OpFileOpen:
      FileOpenOp();
      break;
    case OpFileWrite:
      FileWriteOp();
      break;
    case OpFileRead:
      FileReadOp();
      break;
    case OpFileSeek:
      FileSeekOp();
      break;
    case OpFindFirst:
      FindFirstOp();
      break;
    case OpFindNext:
      FindNextOp();
      break;
    default:
      break;
  }
  return 0;
}
