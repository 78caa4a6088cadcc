// Processes, shell, version numbers, library calls, shortcuts and the
// reboot request.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <string>

#include "engine/runner.h"
#include "platform/path.h"
#include "tests/engine/script_fixture.h"

namespace kova::test {
namespace {

// Fixture for the process, shell, library-call, shortcut and reboot instructions. It registers the
// language strings those instructions put in front of their status lines, so each test can compare
// whole lines.
class Process : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Each prefix is joined directly to the instruction's text. For example, "Execute: " and
    // "cmd.exe /c exit 3" give the line "Execute: cmd.exe /c exit 3".
    script.Lang(LangExecute, "Execute: ");
    script.Lang(LangShellOpen, "Open:");
    script.Lang(LangCannotLoad, "Cannot load: ");
    script.Lang(LangSymbolNotFound, "No function: ");
    script.Lang(LangOleRefused, "No OLE: ");
    script.Lang(LangShortcutCreated, "Shortcut: ");
    script.Lang(LangShortcutError, "Shortcut error: ");
    script.Lang(LangCorrupted, "corrupted");
  }
  // Escapes the text with Plain so that no byte is read as a code, stores it in the strings block,
  // and returns its StringRef offset.
  int32_t P(const std::string& text) { return script.S(Plain(text)); }
  // A scratch folder named "process". Most tests make it the output folder, so files that commands
  // write land here.
  TempDir folder_{"process"};
};

TEST_F(Process, ExecuteWaitsAndReportsTheExitCode) {
  StatusWindows windows;
  // The output folder becomes the working folder of the started process, as the where.txt check
  // below shows.
  lstrcpyA(Var(VarOutputFolder), folder_.path().c_str());
  // The operands are the command, the result variable (5 here, -1 for none) and the wait flag.
  // Waiting stores the exit code 3 as text in variable 5 and counts no error.
  EXPECT_EQ(Exec(OpExecute, P("cmd.exe /c exit 3"), 5, 1), 0);
  EXPECT_STREQ(Var(5), "3");
  EXPECT_EQ(Errors(), 0);
  EXPECT_EQ(windows.Lines().back(), "Execute: cmd.exe /c exit 3");
  Exec(OpExecute, P("cmd.exe /c exit 3"), -1, 1);
  EXPECT_EQ(Errors(), 1) << "no result variable: a non-zero code is an error";
  // An exit code of 0 without a result variable adds no error, so the count stays at 1.
  Exec(OpExecute, P("cmd.exe /c exit 0"), -1, 1);
  lstrcpyA(Var(5), "");
  Exec(OpExecute, P("cmd.exe /c exit 3"), 5, 0);
  EXPECT_STREQ(Var(5), "") << "not waiting: nothing stored";
  EXPECT_EQ(Errors(), 1);

  // The working folder is the output folder, or the current one.
  Exec(OpExecute, P("cmd.exe /c cd > where.txt"), -1, 1);
  EXPECT_NE(ReadFile(folder_ / "where.txt").find(folder_.path()), std::string::npos);
  // A missing output folder is not an error. The command still runs, and the count stays at 1.
  lstrcpyA(Var(VarOutputFolder), (folder_ / "missing").c_str());
  Exec(OpExecute, P("cmd.exe /c exit 0"), -1, 1);
  EXPECT_EQ(Errors(), 1);

  // A program that cannot be started counts one error. The status line is still written before the
  // attempt.
  Exec(OpExecute, P("no-such-program-kova.exe"), 5, 1);
  EXPECT_EQ(Errors(), 2);
  EXPECT_EQ(windows.Lines().back(), "Execute: no-such-program-kova.exe");
}

// The operands are the verb, the file, the parameters and the show mode.
TEST_F(Process, ShellExecute) {
  StatusWindows windows;
  lstrcpyA(Var(VarOutputFolder), folder_.path().c_str());
  // A verb operand of 0 points at offset 0 of the strings block. Script's constructor sets that
  // offset to a single zero byte, which is an empty string.
  Exec(OpShellExecute, 0, P("cmd.exe"), P("/c echo shell> shell.txt"), SW_HIDE);
  EXPECT_EQ(windows.Lines().back(), "Open: cmd.exe") << "an empty verb leaves a leading space";
  EXPECT_EQ(Errors(), 0);
  // The shell call does not wait. The loop polls for up to 100 × 50 ms = 5 s until the output file
  // appears.
  for (int i = 0; i < 100 && !FileExists(folder_ / "shell.txt"); i++) Sleep(50);
  EXPECT_TRUE(FileExists(folder_ / "shell.txt"));
  // Opening a file that does not exist counts one error.
  Exec(OpShellExecute, P("open"), P(folder_ / "nothing-here.kova"), 0, SW_HIDE);
  EXPECT_EQ(Errors(), 1);
}

// The expected numbers come straight from kernel32.dll's fixed version info, read through the
// version API, independently of the engine.
TEST_F(Process, GetDllVersion) {
  char system[MAX_PATH];
  GetSystemDirectoryA(system, MAX_PATH);
  std::string kernel = std::string(system) + "\\kernel32.dll";
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(kernel.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::string data(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoA(kernel.c_str(), 0, size, &data[0]));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  ASSERT_TRUE(VerQueryValueA(&data[0], "\\", (void**)&fixed, &fixedSize));

  // Variables 1 and 2 receive the high and the low 32 bits of the file version as decimal text.
  Exec(OpGetDllVersion, 1, 2, P(kernel));
  // The cast to int32_t matches the signed text, so a value above 0x7FFFFFFF is expected as a
  // negative number.
  EXPECT_EQ(std::string(Var(1)), std::to_string((int32_t)fixed->dwFileVersionMS));
  EXPECT_EQ(std::string(Var(2)), std::to_string((int32_t)fixed->dwFileVersionLS));
  EXPECT_EQ(Errors(), 0);

  // A file without a version resource empties both variables and counts one error.
  WriteFile((folder_ / "plain.txt"), "no version here");
  Exec(OpGetDllVersion, 1, 2, P(folder_ / "plain.txt"));
  EXPECT_STREQ(Var(1), "");
  EXPECT_STREQ(Var(2), "");
  EXPECT_EQ(Errors(), 1);
}

#ifdef KOVA_TEST_PLUGIN
TEST_F(Process, CallDll) {
  StatusWindows windows;
  std::string plugin = KOVA_TEST_PLUGIN;
  // The build path uses forward slashes. It is turned into a Windows path with a Z: drive prefix.
  for (char& c : plugin) if (c == '/') c = '\\';
  plugin = "Z:" + plugin;

  // Plug-in call: the stack, the variables and PluginExtra reach it.
  ExecFlags[OleStatus] = 0;
  // These let the plug-in reach the engine's flags, run script code through RunCode, and clean
  // paths through CleanPath.
  PluginExtra.execFlags = ExecFlags;
  PluginExtra.runCode = RunCode;
  PluginExtra.cleanPath = CleanPath;
  // This one-instruction range, ended by Return, is what the plug-in runs as its callback through
  // RunCode.
  int callback = script.Add(OpStrCopy, 6, script.S("ran by plugin"));
  script.Return();
  lstrcpyA(Var(3), "C:\\x\\ ");
  // Positions given to the runner are 1-based, so index callback becomes callback + 1.
  lstrcpyA(Var(4), std::to_string(callback + 1).c_str());
  // Pushes "pushed" onto the string stack. The plug-in pops it into variable 1.
  Exec(OpStack, script.S("pushed"));
  Exec(OpCallDll, P(plugin), script.S("Exercise"), 0, 0, 0);
  EXPECT_STREQ(Var(1), "pushed");
  EXPECT_STREQ(Var(2), "0 1024");
  EXPECT_STREQ(Var(3), "C:\\x");
  EXPECT_STREQ(Var(6), "ran by plugin");
  EXPECT_EQ(Errors(), 1) << "the plug-in raised ErrorCount itself";
  ASSERT_NE(StackHead, nullptr);
  EXPECT_STREQ(StackHead->text, "from plugin");
  // An operand of 1 pops the top entry into variable 7, which shows what the plug-in pushed.
  Exec(OpStack, 7, 1);
  EXPECT_STREQ(Var(7), "from plugin");
  EXPECT_EQ(GetModuleHandleA(plugin.c_str()), nullptr) << "freed after the call";

  // Plain calls: a non-zero result is an error; the status line is the
  // script's own, followed by the library.
  Exec(OpCallDll, P(plugin), script.S("ReturnsZero"), script.S("Call: "), 1, 0);
  EXPECT_EQ(Errors(), 1);
  EXPECT_EQ(windows.Lines().back(), "Call: " + plugin);
  EXPECT_NE(GetModuleHandleA(plugin.c_str()), nullptr) << "kept loaded";
  Exec(OpCallDll, P(plugin), script.S("ReturnsOne"), script.S("Call: "), 0, 1);
  EXPECT_EQ(Errors(), 2);
  EXPECT_EQ(GetModuleHandleA(plugin.c_str()), nullptr);

  // A missing export writes "No function: " with the name and counts one error. A library that
  // cannot be loaded writes "Cannot load: " with its path.
  Exec(OpCallDll, P(plugin), script.S("Missing"), 0, 0, 0);
  EXPECT_EQ(windows.Lines().back(), "No function: Missing");
  EXPECT_EQ(Errors(), 3);
  Exec(OpCallDll, P(folder_ / "none.dll"), script.S("Exercise"), 0, 0, 0);
  EXPECT_EQ(windows.Lines().back(), "Cannot load: " + (folder_ / "none.dll"));
  EXPECT_EQ(Errors(), 4);

  ExecFlags[OleStatus] = -1;
  Exec(OpCallDll, P(plugin), script.S("Exercise"), 0, 0, 0);
  EXPECT_EQ(windows.Lines().back(), "No OLE: " + plugin);
  EXPECT_EQ(Errors(), 5);
  EXPECT_STREQ(Var(7), "from plugin") << "nothing was called";
}

// A plug-in shipped with a library of its own finds it beside itself, also
// while the process searches only the system folder (as the stub does from
// its start, so that no planted library is loaded in place of a system one).
TEST_F(Process, PluginFindsTheLibraryBesideIt) {
  // SetDefaultDllDirectories is looked up at run time, and the test stops if it is absent.
  typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD);
  auto setDirectories = (SetDefaultDllDirectoriesFn)(void*)GetProcAddress(
      GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories");
  ASSERT_NE(setDirectories, nullptr);
  ScratchFolder plugins("companion");
  auto windowsPath = [](std::string path) {
    for (char& c : path) if (c == '/') c = '\\';
    return "Z:" + path;
  };
  std::string plugin = plugins.Path("greeter.dll");
  // The plug-in and its companion library are copied into the same scratch folder. Only that
  // folder holds the companion.
  ASSERT_TRUE(CopyFileA(windowsPath(KOVA_TEST_COMPANION_PLUGIN).c_str(), plugin.c_str(), FALSE));
  ASSERT_TRUE(CopyFileA(windowsPath(KOVA_TEST_COMPANION).c_str(),
                        plugins.Path("kova_test_companion.dll").c_str(), FALSE));

  // Limits the library search to the system folder. The call sits between this line and the
  // restore with no ASSERT in between, so the default search is always put back.
  ASSERT_TRUE(setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32));
  ExecFlags[OleStatus] = 0;
  Exec(OpCallDll, P(plugin), script.S("Greet"), 0, 0, 0);
  setDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  EXPECT_EQ(Errors(), 0);
  EXPECT_STREQ(Var(1), "from the companion");
  EXPECT_EQ(GetModuleHandleA(plugin.c_str()), nullptr) << "freed after the call";
}
#endif

TEST_F(Process, CreateShortcut) {
  StatusWindows windows;
  // COM is started because the checks below read the link through CoCreateInstance. It is stopped
  // at the end of the test.
  CoInitialize(nullptr);
  lstrcpyA(Var(VarOutputFolder), folder_.path().c_str());
  std::string link = (folder_ / "app.lnk");
  // The packed operand holds the hotkey in the high 16 bits, the show command in bits 8 to 15, and
  // the icon index in the low byte. With SW_SHOWMAXIMIZED = 3 this gives 0x06410302.
  int32_t packed = (0x0641 << 16) | (SW_SHOWMAXIMIZED << 8) | 2;
  Exec(OpCreateShortcut, P(link), P("notepad.exe"), P("-x \"y\""), P("C:\\icons\\a.ico"), packed,
       P("Description"));
  EXPECT_EQ(Errors(), 0);
  EXPECT_EQ(windows.Lines().back(), "Shortcut: " + link);

  IShellLinkA* shell = nullptr;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IShellLinkA, (void**)&shell)));
  IPersistFile* file = nullptr;
  ASSERT_TRUE(SUCCEEDED(shell->QueryInterface(IID_IPersistFile, (void**)&file)));
  WCHAR wide[MAX_PATH];
  MultiByteToWideChar(CP_ACP, 0, link.c_str(), -1, wide, MAX_PATH);
  ASSERT_TRUE(SUCCEEDED(file->Load(wide, 0)));
  char text[MAX_PATH];
  shell->GetArguments(text, MAX_PATH);
  EXPECT_STREQ(text, "-x \"y\"");
  shell->GetDescription(text, MAX_PATH);
  EXPECT_STREQ(text, "Description");
  shell->GetWorkingDirectory(text, MAX_PATH);
  // The shortcut's working folder is the output folder set above.
  EXPECT_EQ(std::string(text), folder_.path());
  int index = -1;
  shell->GetIconLocation(text, MAX_PATH, &index);
  EXPECT_STREQ(text, "C:\\icons\\a.ico");
  EXPECT_EQ(index, 2);
  WORD hotkey = 0;
  shell->GetHotkey(&hotkey);
  EXPECT_EQ(hotkey, 0x0641);
  // The show command is read from the link header (offset 0x3C): Wine's
  // link object writes it but does not read it back.
  std::string bytes = ReadFile(link);
  // The check makes sure the file is long enough to index byte 0x3C.
  ASSERT_GT(bytes.size(), 0x40u);
  EXPECT_EQ(bytes[0x3C], SW_SHOWMAXIMIZED);

  // Operand 4 of 0 and no icon file: no show command, hotkey 0, no icon.
  std::string bare = (folder_ / "bare.lnk");
  Exec(OpCreateShortcut, P(bare), P("C:\\windows\\notepad.exe"), 0, 0, 0, 0);
  MultiByteToWideChar(CP_ACP, 0, bare.c_str(), -1, wide, MAX_PATH);
  ASSERT_TRUE(SUCCEEDED(file->Load(wide, 0)));
  shell->GetHotkey(&hotkey);
  EXPECT_EQ(hotkey, 0);
  shell->GetIconLocation(text, MAX_PATH, &index);
  EXPECT_STREQ(text, "");
  // A show-command field of 0 leaves the default SW_SHOWNORMAL in the header.
  EXPECT_EQ(ReadFile(bare)[0x3C], SW_SHOWNORMAL);
  file->Release();
  shell->Release();

  // Saving into folders that do not exist fails. It counts one error and writes "Shortcut error: "
  // with the path.
  Exec(OpCreateShortcut, P(folder_ / "no\\such\\folder\\x.lnk"), P("C:\\windows\\notepad.exe"));
  EXPECT_EQ(Errors(), 1);
  EXPECT_EQ(windows.Lines().back(), "Shortcut error: " + folder_.Path("no\\such\\folder\\x.lnk"));

  // A shortcut file that is no full path is not made, wherever the current
  // folder is (here the test's own folder on drive C:).
  char before[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, before);
  SetCurrentDirectoryA(folder_.path().c_str());
  // The process id in the name keeps the files of concurrent runs apart.
  const std::string name = "kova-refused-" + std::to_string(GetCurrentProcessId()) + ".lnk";
  // A bare name, a root-relative name and a drive-relative name. None of them is a full path.
  for (const std::string& refused : {name, "\\" + name, "C:" + name}) {
    // The count is reset in each round, so each refusal must add exactly one error.
    ExecFlags[ErrorCount] = 0;
    Exec(OpCreateShortcut, P(refused), P("C:\\windows\\notepad.exe"));
    EXPECT_EQ(Errors(), 1) << refused;
    EXPECT_EQ(windows.Lines().back(), "Shortcut error: " + refused);
  }
  // Checks that neither the current folder nor the root of C: received a file.
  EXPECT_FALSE(Exists(folder_.Path(name)));
  EXPECT_FALSE(Exists("C:\\" + name));
  SetCurrentDirectoryA(before);
  CoUninitialize();
}

TEST_F(Process, RebootNeedsItsGuard) {
  ExecFlags[SilentRun] = 1;
  // Only the RebootGuard operand records the request and returns 0. Any other operand returns
  // AbortRun.
  EXPECT_EQ(Exec(OpReboot, RebootGuard), 0);
  EXPECT_EQ(ExecFlags[RebootRequested], 1);
  EXPECT_EQ(Exec(OpReboot, 1), AbortRun);
  EXPECT_EQ(ExecFlags[RebootRequested], 1);
}

}  // namespace
}  // namespace kova::test
