// OpWriteUninstaller: the target path and the report; the file itself is
// written by datablock/uninstaller_writer.
#include <windows.h>

#include "datablock/uninstaller_writer.h"
#include "engine/instructions.h"
#include "engine/runner.h"
#include "engine/state.h"
#include "platform/files.h"
#include "platform/path.h"

int32_t ExecWriteUninstaller(const Instruction& in) {
  char* name = OperandString(0x00);
  char* target = ScratchBuffers[1];
  bool named = true;
  if (IsFullPath(name)) {
    CopyString(target, name);
  } else {
    CopyString(target, Var(VarInstallFolder));
    AddBackslash(target);
    // A name that does not fit behind the folder is not cut into another.
    if (lstrlenA(target) + lstrlenA(name) > TextSize - 1) {
      named = false;
    } else {
      lstrcatA(target, name);
    }
  }
  CleanPath(target);
  // A target that is no full path (an empty or relative install folder) is
  // not written, and nothing of that name is deleted.
  if (!SkipRoot(target)) named = false;

  bool ok = false;
  if (named) {
    HANDLE file = OpenFileKeepAttrs(target, GENERIC_WRITE, CREATE_ALWAYS);
    if (file != INVALID_HANDLE_VALUE) {
      ok = WriteUninstallerFile(file, OperandRaw(1), OperandRaw(2));
      CloseHandle(file);
    }
  }
  if (ok) {
    LogStatusDetail(LangRef(LangUninstallerWritten));
  } else {
    if (named) DeleteFileA(target);
    InstructionError = 1;
    LogStatusDetail(LangRef(LangUninstallerError));
  }
  return 0;
}
