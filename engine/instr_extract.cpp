// OpCreateDirectory and OpExtractFile: creating folders level by level and
// writing one data item of the installer into a file under the five
// overwrite rules.
#include <windows.h>

#include "datablock/reader.h"
#include "engine/expand.h"
#include "engine/instructions.h"
#include "engine/report.h"
#include "engine/runner.h"
#include "engine/state.h"
#include "platform/files.h"
#include "platform/path.h"

namespace {

// A retry prompt that answers itself with Retry in a silent run would
// otherwise try for ever; after this many attempts, spaced by
// SilentRetryPause, the run stops as if the user had chosen to abort.
constexpr int SilentRetryLimit = 10;
constexpr DWORD SilentRetryPause = 200;

constexpr uint32_t ErrorMessageFlags = MB_ICONSTOP | (IDOK << SilentAnswerShift);

int32_t Raw(int n) { return OperandRaw(n); }

void CreateDirectoryInstruction() {
  char* folder = OperandString(-0x10);  // operand 0 into buffer 1, cleaned
  char* rest = SkipRoot(folder);
  if (!rest) {
    InstructionError = 1;  // a relative or empty folder: nothing is created
  } else {
    char* p = rest;
    for (;;) {
      p = FindChar(p, '\\');
      char saved = *p;
      *p = '\0';
      if (!CreateDirectoryA(folder, nullptr)) {
        DWORD error = GetLastError();
        // A failed attribute query gives all bits set: counted as a folder.
        if (error != ERROR_ALREADY_EXISTS || !(GetFileAttributesA(folder) & FILE_ATTRIBUTE_DIRECTORY))
          InstructionError++;
      }
      *p = saved;
      if (!saved) break;
      p = CharNextA(p);
    }
  }
  if (Raw(1)) {
    LogStatusDetail(LangRef(LangOutputFolder));
    CopyString(Var(VarOutputFolder), folder);
    SetCurrentDirectoryA(folder);
  } else {
    LogStatusDetail(LangRef(LangCreateFolder));
  }
}

// The full target path in scratch buffer 0: a full name as it is, else the
// output folder, a backslash and the name. False when that does not fit in
// 1023 characters (a cut path would name another file), or when the result
// is no full path (an empty or relative output folder): nothing is opened.
bool BuildTarget(const char* name) {
  char* target = ScratchBuffers[0];
  if (IsFullPath(name)) {
    CopyString(target, name);
  } else {
    CopyString(target, Var(VarOutputFolder));
    AddBackslash(target);
    int used = lstrlenA(target);
    int length = lstrlenA(name);
    if (used + length >= TextSize || target[used - 1] != '\\') return false;
    lstrcpynA(target + used, name, TextSize - used);
  }
  CleanPath(target);
  return SkipRoot(target) != nullptr;
}

int32_t ExtractFile() {
  int32_t flags = Raw(0);
  int mode = flags & ExtractModeMask;
  uint32_t promptFlags = (uint32_t)(flags >> ExtractPromptShift);
  const char* name = OperandString(0x31);  // operand 1 into buffer 3
  char* target = ScratchBuffers[0];
  bool targetOk = BuildTarget(name);

  FILETIME stored;
  stored.dwLowDateTime = (DWORD)Raw(3);
  stored.dwHighDateTime = (DWORD)Raw(4);
  bool timeStored = !(Raw(3) == -1 && Raw(4) == -1);

  // Modes 3 to 7 decide once, on the file's last-write time, whether they
  // overwrite or keep; a retry keeps that decision.
  if (mode >= OverwriteIfNewer) {
    int compared = 0;
    WIN32_FIND_DATAW* found = targetOk ? FindFileInfo(target) : nullptr;
    if (found) compared = CompareFileTime(&found->ftLastWriteTime, &stored);
    bool newerRule = mode == OverwriteIfNewer || mode == 5 || mode == 7;
    bool overwrite = newerRule ? compared == -1 : compared != 0;
    mode = overwrite ? OverwriteAlways : OverwriteNever;
  }

  int silentRetries = 0;
  HANDLE file;
  for (;;) {
    file = INVALID_HANDLE_VALUE;
    if (targetOk) {
      if (mode == OverwriteAlways) {
        DWORD attributes = GetFileAttributesA(target);
        if (attributes != INVALID_FILE_ATTRIBUTES)
          SetFileAttributesA(target, attributes & ~FILE_ATTRIBUTE_READONLY);
      }
      file = OpenFileKeepAttrs(target, GENERIC_WRITE,
                               mode == OverwriteNever ? CREATE_NEW : CREATE_ALWAYS);
    }
    if (file != INVALID_HANDLE_VALUE) break;

    if (mode != OverwriteAlways) {
      // A target that could not be made is named in full.
      LogStatus(LangRef(LangSkipped), targetOk ? name : target);
      if (mode == OverwriteTry || !targetOk) InstructionError = 1;
      return 0;
    }

    // The prompt's text may name the file through variable 0, which holds
    // the target path while the text is expanded and its own text after.
    CopyString(ScratchBuffers[2], Var(0));
    CopyString(Var(0), target);
    ExpandString(ScratchBuffers[1], Raw(5));
    CopyString(Var(0), ScratchBuffers[2]);
    int answer = ShowMessage(ScratchBuffers[1], promptFlags);
    bool silentAnswer = ExecFlags[SilentRun] && (promptFlags >> SilentAnswerShift) != 0;
    if (answer == IDRETRY && silentAnswer) {
      if (++silentRetries > SilentRetryLimit) answer = IDABORT;
      else Sleep(SilentRetryPause);
    }
    if (answer == IDRETRY) continue;
    if (answer == IDIGNORE) {
      InstructionError++;
      return 0;
    }
    LogStatus(LangRef(LangExtractAborted), target);
    return AbortRun;
  }

  LogStatus(LangRef(LangExtract), name);
  StatusMode += 1;  // the unpacking percentage extends the extract line
  int32_t result = ReadDataItem(Raw(2), file, nullptr, 0);
  StatusMode -= 1;
  if (timeStored) SetFileTime(file, &stored, nullptr, &stored);
  CloseHandle(file);
  if (result >= 0) return 0;

  char* message = ScratchBuffers[0];
  if (result == ReadErrorWrite) {
    ExpandString(message, LangRef(LangWriteError));
    AppendString(message, name);
  } else {
    ExpandString(message, LangRef(LangDataError));
  }
  ShowMessage(message, ErrorMessageFlags);
  return AbortRun;
}

}  // namespace

int32_t ExecExtractFamily(const Instruction& in) {
  if (in.opcode == OpCreateDirectory) {
    CreateDirectoryInstruction();
    return 0;
  }
  return ExtractFile();
}
