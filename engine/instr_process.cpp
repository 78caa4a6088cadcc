// Processes, shell, shortcuts, plug-in calls and the reboot request:
// OpShellExecute, OpExecute, OpGetDllVersion, OpCallDll, OpCreateShortcut,
// OpReboot.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include "engine/expand.h"
#include "engine/instructions.h"
#include "engine/operands.h"
#include "engine/report.h"
#include "engine/runner.h"
#include "engine/state.h"
#include "platform/path.h"
#include "platform/process.h"

namespace {

// Stop icon, with IDOK packed above SilentAnswerShift, the same packing the extract prompt tests
// to recognise an answer given without asking in a silent run.
constexpr uint32_t CorruptedMessageFlags = MB_ICONSTOP | (IDOK << SilentAnswerShift);

int32_t Raw(int n) { return OperandRaw(n); }

void ShellExecuteInstruction() {
  const char* verb = OperandString(0x00);
  const char* file = OperandString(0x31);
  const char* parameters = OperandString(0x22);
  // "verb file", cut to the buffer (a joined text may exceed 1023).
  char* line = ScratchBuffers[1];
  CopyString(line, verb);
  AppendString(line, " ");
  AppendString(line, file);
  LogStatusDetail(LangRef(LangShellOpen));
  // An empty verb or empty parameters text is passed as null rather than as an empty string. The
  // new process starts in the output folder, and operand 3 goes through unchanged as the show
  // command.
  INT_PTR result = (INT_PTR)ShellExecuteA(WizardWindow, verb[0] ? verb : nullptr, file,
                                          parameters[0] ? parameters : nullptr,
                                          Var(VarOutputFolder), Raw(3));
  // ShellExecuteA returns a value above 32 on success; any value of 32 or less counts as failure,
  // so 33 is the first accepted result.
  if (result < 33) InstructionError = 1;
}

void Execute() {
  char* commandLine = OperandString(0x00);
  LogStatus(LangRef(LangExecute), commandLine);
  HANDLE process = RunProcess(commandLine, Var(VarOutputFolder));
  if (!process) {
    InstructionError = 1;
    return;
  }
  // With operand 2 set, the wait runs in 100 ms slices and calls PumpMessages(WM_PAINT) between
  // them, so the thread is never blocked for longer than one slice.
  if (Raw(2)) {
    while (WaitForSingleObject(process, 100) == WAIT_TIMEOUT) PumpMessages(WM_PAINT);
    DWORD exitCode = 0;
    GetExitCodeProcess(process, &exitCode);
    // A non-negative operand 1 names the variable that receives the exit code, and then no code
    // counts as failure. Without that variable, any non-zero code sets the error flag; for
    // example, exit code 2 gives error 1.
    if (Raw(1) >= 0) {
      IntToString(VariableOperand(1), (int32_t)exitCode);
    } else if (exitCode) {
      InstructionError = 1;
    }
  }
  CloseHandle(process);
}

// The version functions are looked up at run time: the stub imports only
// what every start needs.
void GetDllVersion() {
  typedef DWORD(WINAPI * SizeFn)(LPCSTR, LPDWORD);
  typedef BOOL(WINAPI * InfoFn)(LPCSTR, DWORD, DWORD, LPVOID);
  typedef BOOL(WINAPI * QueryFn)(LPCVOID, LPCSTR, LPVOID*, PUINT);
  const char* file = OperandString(-0x12);  // operand 2 into buffer 1, cleaned
  char* high = VariableOperand(0);
  char* low = VariableOperand(1);
  high[0] = low[0] = '\0';
  // The error flag is set in advance and cleared only once the fixed version block has been read.
  // Every early return therefore leaves both variables empty and the flag set.
  InstructionError = 1;

  SizeFn size = (SizeFn)(void*)GetProcFromModule("VERSION.dll", "GetFileVersionInfoSizeA");
  InfoFn info = (InfoFn)(void*)GetProcFromModule("VERSION.dll", "GetFileVersionInfoA");
  QueryFn query = (QueryFn)(void*)GetProcFromModule("VERSION.dll", "VerQueryValueA");
  if (!size || !info || !query) return;
  DWORD handle = 0;
  DWORD bytes = size(file, &handle);
  if (!bytes) return;
  void* buffer = GlobalAlloc(GPTR, bytes);
  if (!buffer) return;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  // The query path "\\" asks for the root VS_FIXEDFILEINFO. The size check rejects a block too
  // short to read. The high variable gets the MS half and the low variable the LS half.
  if (info(file, 0, bytes, buffer) && query(buffer, "\\", (void**)&fixed, &fixedSize) && fixed &&
      fixedSize >= sizeof(VS_FIXEDFILEINFO)) {
    IntToString(high, (int32_t)fixed->dwFileVersionMS);
    IntToString(low, (int32_t)fixed->dwFileVersionLS);
    InstructionError = 0;
  }
  GlobalFree(buffer);
}

void CallDll() {
  typedef void(__cdecl * PluginFn)(HWND, int, char*, StackNode**, PluginExtraRecord*);
  typedef int(WINAPI * PlainFn)();
  InstructionError = 1;
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // The library path is expanded first in every case, so that the refusal
  // line below names the library.
  const char* library = OperandString(-0x10);  // operand 0 into buffer 1, cleaned
  if (ExecFlags[OleStatus] < 0) {
    LogStatusDetail(LangRef(LangOleRefused));
  } else {
    const char* function = OperandString(0x01);
    // With operand 4 set, a module that is already loaded is reused before LoadPluginLibrary is
    // tried. A non-zero operand 3 keeps the library loaded after the call.
    HMODULE module = Raw(4) ? GetModuleHandleA(library) : nullptr;
    if (!module) module = LoadPluginLibrary(library);
    if (!module) {
      LogStatusDetail(LangRef(LangCannotLoad));
    } else {
      FARPROC entry = GetProcAddress(module, function);
      if (!entry) {
        LogStatus(LangRef(LangSymbolNotFound), function);
      } else {
        InstructionError = 0;
        // A non-zero operand 2 is logged as a text reference, and the entry is then called with no
        // arguments, where a non-zero return means failure. Otherwise the entry gets the plug-in
        // argument list.
        if (Raw(2)) {
          LogStatusDetail(Raw(2));
          if (((PlainFn)(void*)entry)()) InstructionError = 1;
        } else {
          ((PluginFn)(void*)entry)(WizardWindow, TextSize, Variables[0], &StackHead, &PluginExtra);
        }
      }
      if (!Raw(3)) FreeLibrary(module);
    }
  }
  SetErrorMode(0);
}

void CreateShortcut() {
  char* shortcut = OperandString(-0x10);   // operand 0 into buffer 1, cleaned
  char* target = OperandString(-0x21);     // operand 1 into buffer 2, cleaned
  const char* arguments = OperandString(0x02);
  const char* icon = OperandString(-0x33);
  const char* description = OperandString(0x45);
  // A target that is no full path (a bare program name, a command) keeps
  // every character.
  if (!IsFullPath(target)) OperandString(0x21);
  // The low byte is the icon index and bits 8 to 15 the show command, where 0 leaves the link's
  // default. The high 16 bits are the hotkey.
  uint32_t packed = (uint32_t)Raw(4);

  HRESULT result = E_FAIL;
  IShellLinkA* link = nullptr;
  // A shortcut file that is not a full path would land in whatever the
  // current folder is: not made.
  if (SkipRoot(shortcut) && SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                                       IID_IShellLinkA, (void**)&link))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, (void**)&file))) {
      // Only the results of SetPath and Save decide success; failures of the other setters are
      // ignored.
      result = link->SetPath(target);
      link->SetWorkingDirectory(Var(VarOutputFolder));
      if ((packed >> 8) & 0xFF) link->SetShowCmd((int)((packed >> 8) & 0xFF));
      link->SetHotkey((WORD)(packed >> 16));
      if (icon[0]) link->SetIconLocation(icon, (int)(packed & 0xFF));
      link->SetArguments(arguments);
      link->SetDescription(description);
      if (SUCCEEDED(result)) {
        static WCHAR widePath[TextSize];
        widePath[0] = 0;
        MultiByteToWideChar(CP_ACP, 0, shortcut, -1, widePath, TextSize);
        result = file->Save(widePath, TRUE);
      }
      file->Release();
    }
    link->Release();
  }
  if (SUCCEEDED(result)) {
    LogStatusDetail(LangRef(LangShortcutCreated));
  } else {
    InstructionError = 1;
    LogStatusDetail(LangRef(LangShortcutError));
  }
}

}  // namespace

int32_t ExecProcessFamily(const Instruction& in) {
  switch (in.opcode) {
    case OpShellExecute:
      ShellExecuteInstruction();
      return 0;
    case OpExecute:
      Execute();
      return 0;
    case OpGetDllVersion:
      GetDllVersion();
      return 0;
    case OpCallDll:
      CallDll();
      return 0;
    case OpCreateShortcut:
      CreateShortcut();
      return 0;
    case OpReboot:
      // Operand 0 must equal RebootGuard. Any other value is treated as a corrupted instruction
      // and stops the run.
      if (Raw(0) != RebootGuard) {
        ShowMessage(ExpandString(nullptr, LangRef(LangCorrupted)), CorruptedMessageFlags);
        return AbortRun;
      }
      ExecFlags[RebootRequested]++;
      return 0;
    default:
      return 0;
  }
}
