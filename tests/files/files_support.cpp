/*
 * Gives the script-instruction tests a working engine without running a whole install. A global
 * gtest environment opens the fixture installer once, creates a report-mode list view that serves
 * as the log, and makes a scratch folder for the process under the temp path. Before each test,
 * ScriptTest builds its own string block and language table, points the engine's globals at them,
 * and makes an empty folder named after the test. Exec reinstalls those buffers before every
 * instruction, because S may have moved the string storage. PendingRenames and WininitFile take a
 * copy of the system's reboot operations and of wininit.ini when constructed, and put them back
 * when destroyed, each holding a named mutex while it lives.
 */
#include "tests/files/files_support.h"

#include <commctrl.h>

#include <cstdio>

#include "datablock/header_load.h"
#include "datablock/loaded_script.h"
#include "platform/path.h"
#include "datablock/locator.h"
#include "datablock/program_file.h"
#include "engine/runner.h"
#include "engine/state.h"

namespace kova::test {

namespace {

// The root is built once per process and cached in the function static. The process id in the name
// keeps test processes running side by side apart. A failed CreateDirectoryA, as when the folder
// already exists, is ignored.
std::string ScratchRoot() {
  static std::string root;
  if (root.empty()) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    root = std::string(temp) + "kova-files-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(root.c_str(), nullptr);
  }
  return root;
}

// Environment::SetUp creates this window and ScriptTest::SetUp hands it to the engine as
// DetailsList. Log reads the lines back from it.
HWND DetailsWindow;

// Opens the fixture installer once and makes a details list for the log.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The list view class has to be registered before CreateWindowExA can create a WC_LISTVIEWA
    // window.
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    // The window has no parent and no WS_VISIBLE style, so it is never shown and serves only to
    // hold items.
    DetailsWindow = CreateWindowExA(0, WC_LISTVIEWA, "", LVS_REPORT, 0, 0, 400, 300, nullptr,
                                    nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(DetailsWindow, nullptr);
    // A report-mode list shows no item text without a column. This single column is subitem 0, the
    // one Log reads.
    LVCOLUMNA column = {};
    column.mask = LVCF_WIDTH;
    column.cx = 380;
    SendMessageA(DetailsWindow, LVM_INSERTCOLUMNA, 0, (LPARAM)&column);

    // Both engine folder variables must be set before the data block is opened. The temp folder
    // gets the scratch root with a trailing backslash. OpenDataBlockFile returns null on success,
    // or else an error text.
    lstrcpyA(::Var(VarTempFolder), (ScratchRoot() + "\\").c_str());
    lstrcpyA(::Var(VarProgramFolder), FixturePath().c_str());
    const char* error = OpenDataBlockFile(0);
    ASSERT_EQ(error, nullptr) << error;
    // This must equal kBlockOffset in fixture_items.h: the 1400-byte stub padded up to 1536.
    ASSERT_EQ(BlockOffset, 1536);
  }
  void TearDown() override {
    // Each handle is closed only if it was opened. Both are then reset so that nothing later
    // closes a stale handle.
    if (ProgramFile != INVALID_HANDLE_VALUE) CloseHandle(ProgramFile);
    if (UnpackCache != INVALID_HANDLE_VALUE) CloseHandle(UnpackCache);
    ProgramFile = UnpackCache = INVALID_HANDLE_VALUE;
    DestroyWindow(DetailsWindow);
    // This removes the whole scratch root, including anything a test left behind.
    RemoveTree(ScratchRoot());
  }
};

// Registering from a namespace-scope initializer makes gtest run the environment without main
// having to add it. gtest owns the object from then on.
const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

std::string FixturePath() { return WinPath(KOVA_FIXTURES) + "\\files.exe"; }

bool IsFolder(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  // A missing path gives INVALID_FILE_ATTRIBUTES, whose bits include the directory flag, so it has
  // to be excluded first.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void MakeFolder(const std::string& path) { CreateDirectoryA(path.c_str(), nullptr); }

std::string ShortPath(const std::string& path) {
  char out[1024];
  DWORD n = GetShortPathNameA(path.c_str(), out, sizeof(out));
  // If the name doesn't fit, n is the size that would be needed, so both failure (0) and too long
  // give an empty string.
  return n && n < sizeof(out) ? std::string(out) : std::string();
}

// The output is scanned line by line. A line matches when, after its leading spaces, it starts
// with the value name and also contains "REG_", which rules out the key's header line. For
// example, "    Path    REG_SZ    x" returns "Path    REG_SZ    x".
std::string RegQueryOutside(const std::string& key, const std::string& value) {
  std::string out = RunCommand({"reg.exe", "query", key, "/v", value}).out;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    // reg.exe ends its lines with CR LF, so the CR left after splitting on LF is dropped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos && line.compare(first, value.size(), value) == 0 &&
        line.find("REG_") != std::string::npos) {
      return line.substr(first);
    }
    // After the last line, end equals the size, so start moves past the end and the loop stops.
    start = end + 1;
  }
  return "";
}

// ---- PendingRenames and WininitFile ----------------------------------------

namespace {

constexpr const char* kSessionKey = "System\\CurrentControlSet\\Control\\Session Manager";
constexpr const char* kPendingValue = "PendingFileRenameOperations";

// A first query with a null buffer gets the size, and a second query fills a buffer of that size.
// The resize trims to the byte count actually returned. It returns false when the key or the value
// is missing.
bool ReadPending(std::string* out) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD size = 0, type = 0;
  bool ok = RegQueryValueExA(key, kPendingValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
  if (ok) {
    out->assign(size, '\0');
    ok = RegQueryValueExA(key, kPendingValue, nullptr, &type, (BYTE*)&(*out)[0], &size) ==
         ERROR_SUCCESS;
    out->resize(size);
  }
  RegCloseKey(key);
  return ok;
}

// Each text of a REG_MULTI_SZ ends in a zero; one more zero ends the list.
std::vector<std::string> MultiTexts(const std::string& data) {
  std::vector<std::string> texts;
  size_t at = 0;
  while (at < data.size()) {
    size_t end = data.find('\0', at);
    if (end == std::string::npos) end = data.size();
    // For "a\0b\0\0" this gives "a" and "b": the empty run at the final zero is dropped. An empty
    // text in the middle, such as a deletion's empty destination, is kept because more data
    // follows it.
    if (end == at && end + 1 >= data.size()) break;  // the list's final zero
    texts.push_back(data.substr(at, end - at));
    at = end + 1;
  }
  return texts;
}

}  // namespace

RebootStateLock::RebootStateLock() {
  // The name is the same in every process, so only one holder at a time touches the shared reboot
  // state. If creation fails, the lock does nothing.
  mutex_ = CreateMutexA(nullptr, FALSE, "kova-tests-reboot-state");
  // WAIT_ABANDONED, left by a process that died while holding the mutex, still grants ownership.
  if (mutex_) WaitForSingleObject(mutex_, INFINITE);  // abandoned counts as acquired
}

RebootStateLock::~RebootStateLock() {
  if (!mutex_) return;
  ReleaseMutex(mutex_);
  CloseHandle(mutex_);
}

// had_ decides what the destructor does: it writes the saved bytes back, or deletes a value that
// the test created.
PendingRenames::PendingRenames() { had_ = ReadPending(&saved_); }

PendingRenames::~PendingRenames() {
  HKEY key;
  // If the key can't be opened for writing, nothing is restored.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  if (had_) {
    RegSetValueExA(key, kPendingValue, 0, REG_MULTI_SZ, (const BYTE*)saved_.data(),
                   (DWORD)saved_.size());
  } else {
    RegDeleteValueA(key, kPendingValue);
  }
  RegCloseKey(key);
}

// New texts are taken to be those past the saved count. For example, 2 texts saved and 4 now
// returns the last 2. A list that shrank gives an empty result.
std::vector<std::string> PendingRenames::Added() const {
  std::string now;
  ReadPending(&now);
  std::vector<std::string> before = MultiTexts(had_ ? saved_ : std::string());
  std::vector<std::string> after = MultiTexts(now);
  if (after.size() < before.size()) return {};
  return std::vector<std::string>(after.begin() + before.size(), after.end());
}

WininitFile::WininitFile() {
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, MAX_PATH);
  path_ = std::string(windows) + "\\wininit.ini";
  had_ = FileExists(path_);
  if (had_) saved_ = ReadFile(path_);
  // Any existing file is saved and then deleted, so each test starts without one. The destructor
  // deletes whatever the test wrote and writes the saved text back.
  DeleteFileA(path_.c_str());
}

WininitFile::~WininitFile() {
  DeleteFileA(path_.c_str());
  if (had_) WriteFile(path_, saved_);
}

// ---- ScriptTest -------------------------------------------------------------

void ScriptTest::SetUp() {
  // Offset 0 holds a lone zero, so StringRef 0 reads as the empty text, and S hands out offsets
  // from 1 onwards.
  strings_.assign(1, '\0');  // StringRef 0: the empty text
  // The 40 entries start at 0, so any LangString not set here reads as the empty text.
  lang_.assign(40, 0);
  lang_[LangCopyFailed] = S(kCopyFailed);
  lang_[LangCopyTo] = S(kCopyTo);
  lang_[LangUninstallerWritten] = S(kUninstallerWritten);
  lang_[LangFileDeleted] = S(kFileDeleted);
  lang_[LangDeleteOnReboot] = S(kDeleteOnReboot);
  lang_[LangUninstallerError] = S(kUninstallerError);
  lang_[LangFolderRemoved] = S(kFolderRemoved);
  lang_[LangRenameOnReboot] = S(kRenameOnReboot);
  lang_[LangRename] = S(kRename);
  lang_[LangSkipped] = S(kSkipped);
  Install();

  // Engine globals outlive each test, so the log, the error and reboot flags, and the root-folder
  // refusal are reset here.
  DetailsList = DetailsWindow;
  StatusMode = StatusToList;
  SendMessageA(DetailsWindow, LVM_DELETEALLITEMS, 0, 0);
  ExecFlags[ErrorCount] = 0;
  ExecFlags[RebootPending] = 0;
  ExecFlags[MachineWide] = 0;
  ExecFlags[SilentRun] = 1;
  RootFoldersRefused = false;

  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // A '/' in parameterized test names would act as a path separator in the folder name.
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  dir_ = ScratchRoot() + "\\" + name;
  // Removing the folder first clears anything left in it, so the folder starts empty.
  RemoveTree(dir_);
  MakeFolder(dir_);
}

void ScriptTest::TearDown() {
  // Tests can make dir_ the current folder, and Windows won't remove a folder that is a process's
  // current directory, so the current folder moves to the root first.
  SetCurrentDirectoryA(ScratchRoot().c_str());
  DetailsList = nullptr;
  RootFoldersRefused = false;
  RemoveTree(dir_);
}

// A byte at or above CodeEscape gets an escape byte in front, so the engine reads it as a literal
// character. The first call on a fresh block returns 1.
int32_t ScriptTest::S(const std::string& text) {
  int32_t offset = (int32_t)strings_.size();
  for (unsigned char c : text) {
    if (c >= CodeEscape) strings_ += (char)CodeEscape;
    strings_ += (char)c;
  }
  strings_ += '\0';
  return offset;
}

// The variable reference is CodeVariable followed by the number split into two bytes. Prefix and
// suffix are copied without escaping.
int32_t ScriptTest::SV(const std::string& prefix, int variable, const std::string& suffix) {
  int32_t offset = (int32_t)strings_.size();
  strings_ += prefix;
  strings_ += (char)CodeVariable;
  strings_ += (char)CodeNumberLow(variable);
  strings_ += (char)CodeNumberHigh(variable);
  strings_ += suffix;
  strings_ += '\0';
  return offset;
}

void ScriptTest::Install() {
  // The data pointer is taken from strings_, and growing the string can move it, so this has to
  // run again after any S or SV call.
  Blocks[BlockStrings].data = (uint8_t*)&strings_[0];
  Blocks[BlockStrings].count = (int32_t)strings_.size();
  Blocks[BlockStrings].bytes = (int32_t)strings_.size();
  CurrentLangStrings = (const uint8_t*)lang_.data();
}

int32_t ScriptTest::Exec(int32_t opcode, std::initializer_list<int32_t> operands) {
  Install();
  Instruction in = {opcode, {0, 0, 0, 0, 0, 0}};
  int i = 0;
  // Operands fill the instruction's slots in order, and any slot left out stays 0.
  for (int32_t v : operands) in.operands[i++] = v;
  return ExecuteInstruction(in);
}

std::vector<std::string> ScriptTest::Log() const {
  std::vector<std::string> lines;
  int count = (int)SendMessageA(DetailsWindow, LVM_GETITEMCOUNT, 0, 0);
  for (int i = 0; i < count; i++) {
    // Each row's subitem 0 text is read into a buffer of 2048 bytes.
    char text[2048] = "";
    LVITEMA item = {};
    item.iSubItem = 0;
    item.pszText = text;
    item.cchTextMax = sizeof(text);
    SendMessageA(DetailsWindow, LVM_GETITEMTEXTA, (WPARAM)i, (LPARAM)&item);
    lines.push_back(text);
  }
  return lines;
}

int32_t ScriptTest::Errors() const { return ExecFlags[ErrorCount]; }

std::string ScriptTest::Var(int n) const { return Variables[n]; }

// lstrcpynA truncates the text to TextSize, counting the terminating zero.
void ScriptTest::SetVar(int n, const std::string& text) { lstrcpynA(Variables[n], text.c_str(), TextSize); }

}  // namespace kova::test
