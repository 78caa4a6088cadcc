// Process entry and exit: the whole life of the installer process. There is
// no C runtime; ProgramEntry is the executable's entry point and every path
// ends in ExitProcess.
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>
#include <shellapi.h>

#include "datablock/header_load.h"
#include "datablock/layout.h"
#include "datablock/loaded_script.h"
#include "datablock/locator.h"
#include "datablock/program_file.h"
#include "engine/delete_path.h"
#include "engine/report.h"
#include "engine/runner.h"
#include "engine/state.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/reboot_move.h"
#include "platform/system_text.h"
#include "startup/command_line.h"
#include "startup/fatal_texts.h"
#include "ui/installer.h"

namespace {

char* StepChar(const char* p) { return CharNextA(p); }

// Restricts the DLL search of this process to the system folder (and
// folders added explicitly), so that a library planted next to an installer
// in a downloads folder is never loaded in place of a system one. Looked up
// at run time: older systems lack it.
void RestrictLibrarySearch() {
  typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD);
  HMODULE kernel = GetModuleHandleA("KERNEL32.dll");
  if (!kernel) return;
  SetDefaultDllDirectoriesFn setDirs =
      (SetDefaultDllDirectoriesFn)(void*)GetProcAddress(kernel, "SetDefaultDllDirectories");
  if (setDirs) setDirs(0x00000800 /* LOAD_LIBRARY_SEARCH_SYSTEM32 */);
}

// Proves VarTempFolder usable by creating a unique file in it; the file's
// name is left in VarCommandLine for the caller to delete.
bool TryTempDir() {
  char* temp = Var(VarTempFolder);
  CleanPath(temp);
  if (!IsFullPath(temp)) return false;
  AddBackslash(temp);
  CreateDirectoryA(temp, nullptr);
  return MakeTempFileName(Var(VarCommandLine), temp) != nullptr;
}

void CleanupAtExit() {
  if (ProgramFile != INVALID_HANDLE_VALUE) {
    CloseHandle(ProgramFile);
    ProgramFile = INVALID_HANDLE_VALUE;
  }
  if (UnpackCache != INVALID_HANDLE_VALUE) {
    CloseHandle(UnpackCache);  // delete-on-close: the cache file goes away
    UnpackCache = INVALID_HANDLE_VALUE;
  }
  DeletePath(Var(VarPluginFolder), DeleteFlagFolder | DeleteFlagRecursive | DeleteFlagRebootOk);
}

void RequestReboot() {
  typedef BOOL(WINAPI * OpenProcessTokenFn)(HANDLE, DWORD, PHANDLE);
  typedef BOOL(WINAPI * LookupPrivilegeValueFn)(LPCSTR, LPCSTR, PLUID);
  typedef BOOL(WINAPI * AdjustTokenPrivilegesFn)(HANDLE, BOOL, PTOKEN_PRIVILEGES, DWORD,
                                                 PTOKEN_PRIVILEGES, PDWORD);
  OpenProcessTokenFn openToken =
      (OpenProcessTokenFn)(void*)GetProcFromModule("ADVAPI32.dll", "OpenProcessToken");
  LookupPrivilegeValueFn lookup =
      (LookupPrivilegeValueFn)(void*)GetProcFromModule("ADVAPI32.dll", "LookupPrivilegeValueA");
  AdjustTokenPrivilegesFn adjust =
      (AdjustTokenPrivilegesFn)(void*)GetProcFromModule("ADVAPI32.dll", "AdjustTokenPrivileges");
  HANDLE token;
  if (openToken && lookup && adjust &&
      openToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    TOKEN_PRIVILEGES privileges;
    lookup(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid);
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    adjust(token, FALSE, &privileges, 0, nullptr, nullptr);
  }
  if (!ExitWindowsEx(EWX_REBOOT, 0)) RunCallback(RebootFailedCallback);
}

[[noreturn]] void ExitSequence(const char* fatal, int32_t exitCode) {
  CleanupAtExit();
  OleUninitialize();
  if (fatal) {
    ShowMessage(fatal, MB_ICONSTOP | (IDOK << SilentAnswerShift));
    ExitProcess(2);
  }
  if (ExecFlags[RebootRequested]) RequestReboot();
  if (ExecFlags[ExitCode] != ExitCodeNotSet) exitCode = ExecFlags[ExitCode];
  ExitProcess((UINT)exitCode);
}

// An uninstaller started directly copies itself to "~kvu.tmp\Au_.exe" in
// the temporary folder (B..Z when a copy is locked) and starts the copy with
// " _?=" and the install folder; the copy can then remove the original.
const char* RelaunchUninstaller(char* arguments) {
  char* temp = Var(VarTempFolder);
  int tempLength = lstrlenA(temp);
  if (tempLength + 9 + 7 >= TextSize) return TextLaunchError;
  lstrcatA(temp, "~kvu.tmp\\");
  CreateDirectoryA(temp, nullptr);

  const char* pending = TextLaunchError;
  bool started = false;
  static char target[TextSize];
  static char ownPath[TextSize];
  static char ownFolder[TextSize];
  static char commandLine[TextSize];
  for (char letter = 'A'; letter <= 'Z'; letter++) {
    CopyString(target, temp);
    int n = lstrlenA(target);
    target[n] = letter;
    CopyString(target + n + 1, "u_.exe");
    DeleteFileA(target);
    if (started) continue;

    GetModuleFileNameW(nullptr, WideText, TextSize);
    if (!FromWide(ownPath, WideText)) break;
    int ownLength = lstrlenA(ownPath);
    if (ownLength >= 6 && lstrcmpiA(ownPath + ownLength - 6, "u_.exe") == 0) break;

    // The folder handed over: the "/D=" value, else the program's own one.
    // The whole command line must fit one text, or nothing is copied.
    const char* folder = Var(VarInstallFolder);
    if (!folder[0]) {
      CopyString(ownFolder, ownPath);
      CutLastComponent(ownFolder);
      folder = ownFolder;
    }
    int length = lstrlenA(target) + lstrlenA(arguments) + lstrlenA(folder) + 10;
    if (length >= TextSize) break;
    if (!CopyFileA(ownPath, target, FALSE)) continue;

    MoveOnReboot(target, nullptr);
    wsprintfA(commandLine, "\"%s\" %s _?=%s", target, arguments, folder);
    AddBackslash(commandLine);
    HANDLE process = RunProcess(commandLine, temp);
    if (process) {
      CloseHandle(process);
      pending = nullptr;
      started = true;
    }
  }
  return pending;
}

}  // namespace

extern "C" [[noreturn]] void ProgramEntry() {
  // The image has no section of initialized data (it would cost a file page
  // of its own): the few globals that do not start at zero get their values
  // here.
  ProgramFile = UnpackCache = INVALID_HANDLE_VALUE;
  StatusMode = SavedStatusMode = StatusToList | StatusToLine;
  Utf8CodePage = GetACP() == CP_UTF8;
  RestrictLibrarySearch();
  InitCommonControls();
  ExecFlags[OleStatus] = OleInitialize(nullptr);
  {
    SHFILEINFOA info;
    SHGetFileInfoA("", 0, &info, sizeof(info), 0);
  }
  CopyString(CaptionBuffer, TEXT_ERROR_CAPTION);
  PluginExtra.execFlags = ExecFlags;
  PluginExtra.runCode = RunCode;
  PluginExtra.cleanPath = CleanPath;

  char* temp = Var(VarTempFolder);
  GetTempPathW(TextSize, WideText);
  FromWide(temp, WideText);  // empty when it cannot be represented: not a full path
  if (!TryTempDir()) {
    GetWindowsDirectoryA(temp, TextSize - 5);
    lstrcatA(temp, "\\Temp");
    if (!TryTempDir()) ExitSequence(TextTempError, 2);
  }
  DeleteFileA(Var(VarCommandLine));

  // Only the program's own name may hold characters the code page cannot
  // represent (it is not used); an argument that does is refused.
  char* line = Var(VarCommandLine);
  const WCHAR* wide = GetCommandLineW();
  if (!FromWide(line, wide)) {
    WCHAR end = ' ';
    if (*wide == '"') end = *wide++;
    while (*wide && *wide != end) wide++;
    if (!FromWide(line, wide)) ExitSequence(TextLaunchError, 2);
    CopyString(line, GetCommandLineA());
  }
  ModuleHandle = GetModuleHandleA(nullptr);
  CommandLine parsed = ParseCommandLine(Var(VarCommandLine), Var(VarInstallFolder), StepChar);

  const char* fatal = OpenDataBlock(parsed.flags);
  // A UTF-8 installer holds its texts in UTF-8: on a system that ignores the
  // code page its manifest asks for, every text and path would be wrong.
  if (!fatal && (Header->flags & HeaderFlagUtf8) && !Utf8CodePage) fatal = TEXT_CODE_PAGE_ERROR;
  if (fatal) ExitSequence(fatal, 2);

  if (!UninstallerMode) {
    ExecFlags[ExitCode] = ExitCodeNotSet;
    ExitSequence(nullptr, RunInstaller());
  }

  char* marker = FindUninstallerArgument(Var(VarCommandLine));
  if (marker) {
    *marker = '\0';
    const char* folder = marker + 4;
    if (!IsValidInstallDir(folder)) ExitSequence(TextLaunchError, 2);
    CopyString(Var(VarInstallFolder), folder);
    CopyString(Var(VarOutputFolder), folder);
    ExecFlags[ExitCode] = ExitCodeNotSet;
    ExitSequence(nullptr, RunInstaller());
  }
  ExitSequence(RelaunchUninstaller(parsed.arguments), 0);
}
