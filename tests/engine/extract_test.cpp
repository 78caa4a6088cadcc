// OpCreateDirectory and OpExtractFile. The extraction tests read real data
// items from the data-block fixture installer (items of 100, 2500000, 0 and
// 50000 bytes) under a hand-built script.
#include <windows.h>

#include <string>

#include "datablock/header_load.h"
#include "datablock/locator.h"
#include "datablock/program_file.h"
#include "datablock/reader.h"
#include "engine/runner.h"
#include "tests/engine/script_fixture.h"
#include "ui/status.h"

namespace kova::test {
namespace {

class Folders : public EngineTest {
 protected:
  int32_t P(const std::string& path) { return script.S(Plain(path)); }
};

TEST_F(Folders, CreateDirectoryMakesEveryLevel) {
  TempDir folder("mkdir");
  StatusWindows windows;
  char before[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, before);
  script.Lang(LangCreateFolder, "Create folder: ");
  script.Lang(LangOutputFolder, "Output folder: ");

  CreateDirectoryA((folder / "a").c_str(), nullptr);
  EXPECT_EQ(Exec(OpCreateDirectory, P(folder / "a\\b\\c\\"), 0), 0);
  EXPECT_TRUE(FileExists(folder / "a\\b\\c"));
  EXPECT_EQ(Errors(), 0);
  EXPECT_EQ(windows.Lines().back(), "Create folder: " + (folder / "a\\b\\c"));

  WriteFile((folder / "f"), "file");
  Exec(OpCreateDirectory, P(folder / "f\\x\\y"), 0);
  EXPECT_EQ(Errors(), 3) << "the file's own level and x and y below it";

  // The output folder changes also when nothing could be created.
  Exec(OpCreateDirectory, P(folder / "out"), 1);
  EXPECT_STREQ(Var(VarOutputFolder), (folder / "out").c_str());
  char current[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, current);
  EXPECT_EQ(std::string(current), (folder / "out"));
  EXPECT_EQ(windows.Lines().back(), "Output folder: " + (folder / "out"));

  // A folder that is no full path creates nothing and is an error; the
  // output folder still changes, so that no later file lands elsewhere.
  for (const char* refused : {"relative\\dir", "\\rooted", "C:drive-relative", ""}) {
    ExecFlags[ErrorCount] = 0;
    Exec(OpCreateDirectory, P(refused), 1);
    EXPECT_EQ(Errors(), 1) << refused;
    EXPECT_STREQ(Var(VarOutputFolder), refused);
    EXPECT_EQ(windows.Lines().back(), std::string("Output folder: ") + refused);
  }
  EXPECT_FALSE(Exists(std::string(current) + "\\relative"));
  EXPECT_FALSE(Exists(std::string(current) + "\\drive-relative"));
  EXPECT_FALSE(Exists("C:\\rooted"));
  SetCurrentDirectoryA(before);
}

#ifdef KOVA_FIXTURES

constexpr int32_t kItemSizes[] = {100, 2500000, 0, 50000};
int32_t DataOffset(int item) {
  int32_t offset = 0;
  for (int i = 0; i < item; i++) offset += 4 + kItemSizes[i];
  return offset;
}

// The silent answers of the retry prompt, placed above the style.
int32_t PromptFlags(int answer) { return (answer << 21) | MB_ABORTRETRYIGNORE; }

class Extract : public Folders {
 protected:
  void SetUp() override {
    Folders::SetUp();
    std::string fixtures = WinPath(KOVA_FIXTURES);
    items_ = ReadFile(fixtures + "\\items.bin");
    ASSERT_FALSE(items_.empty());
    lstrcpyA(Var(VarTempFolder), (folder_.path() + "\\").c_str());
    lstrcpyA(Var(VarProgramFolder), (fixtures + "\\good.exe").c_str());
    ASSERT_EQ(OpenDataBlockFile(0), nullptr);
    ExecFlags[SilentRun] = 1;
    lstrcpyA(Var(VarOutputFolder), folder_.path().c_str());
    script.Lang(LangSkipped, "Skipped: ");
    script.Lang(LangExtract, "Extract: ");
    script.Lang(LangExtractAborted, "Aborted: ");
    script.Lang(LangDataError, "data error");
    script.Lang(LangWriteError, "cannot write: ");
  }
  void TearDown() override {
    CloseHandle(ProgramFile);
    CloseHandle(UnpackCache);
    ProgramFile = UnpackCache = INVALID_HANDLE_VALUE;
    Folders::TearDown();
  }
  std::string Item(int i) const {
    size_t start = 0;
    for (int k = 0; k < i; k++) start += kItemSizes[k];
    return items_.substr(start, kItemSizes[i]);
  }
  // OpExtractFile of item into name with the given mode word and time.
  int32_t ExtractItem(int32_t modeWord, const std::string& name, int item,
                      FILETIME time = {0xFFFFFFFF, 0xFFFFFFFF}, int32_t prompt = 0) {
    return Exec(OpExtractFile, modeWord, P(name), DataOffset(item), (int32_t)time.dwLowDateTime,
                (int32_t)time.dwHighDateTime, prompt);
  }
  static FILETIME WriteTime(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
  }
  static FILETIME Time(int64_t value) { return {(DWORD)value, (DWORD)(value >> 32)}; }
  static int64_t Value(FILETIME t) { return ((int64_t)t.dwHighDateTime << 32) | t.dwLowDateTime; }
  static void SetWriteTime(const std::string& path, FILETIME t) {
    HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    SetFileTime(h, nullptr, nullptr, &t);
    CloseHandle(h);
  }

  TempDir folder_{"extract"};
  std::string items_;
};

TEST_F(Extract, WritesItemsExactlyWithTheirTimes) {
  StatusWindows windows;
  FILETIME stored = Time(130000000000000000LL);
  EXPECT_EQ(ExtractItem(OverwriteAlways, "small.bin", 0, stored), 0);
  EXPECT_EQ(ExtractItem(OverwriteAlways, (folder_ / "big.bin"), 1), 0);
  EXPECT_EQ(ExtractItem(OverwriteAlways, "empty.bin", 2), 0);
  EXPECT_EQ(ReadFile(folder_ / "small.bin"), Item(0));
  EXPECT_EQ(ReadFile(folder_ / "big.bin"), Item(1));
  EXPECT_TRUE(FileExists(folder_ / "empty.bin"));
  EXPECT_EQ(ReadFile(folder_ / "empty.bin"), "");
  EXPECT_EQ(Value(WriteTime(folder_ / "small.bin")), Value(stored));
  EXPECT_GT(Value(WriteTime(folder_ / "big.bin")), Value(stored)) << "no stored time: now";
  EXPECT_EQ(Errors(), 0);
  EXPECT_EQ(StatusMode, 6u) << "raised only during the write";
  EXPECT_EQ(windows.Lines().front(), "Extract: small.bin");

  // A relative name below an output folder with and without a backslash.
  lstrcpyA(Var(VarOutputFolder), (folder_.path() + "\\").c_str());
  CreateDirectoryA((folder_ / "sub").c_str(), nullptr);
  ExtractItem(OverwriteAlways, "sub\\tail.bin", 3);
  EXPECT_EQ(ReadFile(folder_ / "sub\\tail.bin"), Item(3));
}

TEST_F(Extract, NeverAndTryKeepExistingFiles) {
  StatusWindows windows;
  std::string existing = (folder_ / "keep.txt");
  WriteFile(existing, "mine");
  EXPECT_EQ(ExtractItem(OverwriteNever, "keep.txt", 0), 0);
  EXPECT_EQ(ReadFile(existing), "mine");
  EXPECT_EQ(windows.Lines().back(), "Skipped: keep.txt");
  EXPECT_EQ(Errors(), 0);
  ExtractItem(OverwriteNever, "fresh.bin", 0);
  EXPECT_EQ(ReadFile(folder_ / "fresh.bin"), Item(0));

  // Try on a file that cannot be opened (locked here: Wine running as root
  // opens read-only files for writing): skipped with an error.
  HANDLE lock = CreateFileA(existing.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(ExtractItem(OverwriteTry, "keep.txt", 0), 0);
  CloseHandle(lock);
  EXPECT_EQ(ReadFile(existing), "mine");
  EXPECT_EQ(Errors(), 1);
  EXPECT_EQ(windows.Lines().back(), "Skipped: keep.txt");

  // Always clears the read-only attribute and replaces the file.
  SetFileAttributesA(existing.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(ExtractItem(OverwriteAlways, "keep.txt", 0), 0);
  EXPECT_EQ(ReadFile(existing), Item(0));
  EXPECT_FALSE(GetFileAttributesA(existing.c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(Errors(), 1);
}

TEST_F(Extract, TimeModesDecideOnTheLastWriteTime) {
  FILETIME stored = Time(130000000000000000LL);
  struct Case {
    int mode;
    int64_t fileTimeOffset;  // relative to the stored time
    bool replaced;
  } cases[] = {
      {OverwriteIfNewer, -10000000, true}, {OverwriteIfNewer, 0, false},
      {OverwriteIfNewer, 10000000, false}, {5, -10000000, true},
      {7, 10000000, false},                {OverwriteIfDifferent, 0, false},
      {OverwriteIfDifferent, 10000000, true}, {OverwriteIfDifferent, -10000000, true},
      {6, 0, false},                        {6, 20000000, true},
  };
  for (const Case& c : cases) {
    std::string path = (folder_ / "timed.txt");
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    WriteFile(path, "old");
    SetWriteTime(path, Time(Value(stored) + c.fileTimeOffset));
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(ExtractItem(c.mode, "timed.txt", 0, stored), 0);
    EXPECT_EQ(ReadFile(path) == Item(0), c.replaced) << "mode " << c.mode << " offset " << c.fileTimeOffset;
  }
  EXPECT_EQ(Errors(), 0);
  ExtractItem(OverwriteIfNewer, "missing.txt", 0, stored);
  EXPECT_EQ(ReadFile(folder_ / "missing.txt"), Item(0)) << "a missing file is created";
}

TEST_F(Extract, RetryPromptAnswersAndVariableZero) {
  StatusWindows windows;
  std::string locked = (folder_ / "locked.bin");
  WriteFile(locked, "busy");
  HANDLE lock = CreateFileA(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  lstrcpyA(Var(0), "saved");
  int32_t prompt = script.S("Cannot write " + V(0));

  EXPECT_EQ(ExtractItem(PromptFlags(IDIGNORE) << 3, "locked.bin", 0, Time(-1), prompt), 0);
  EXPECT_EQ(Errors(), 1);
  EXPECT_EQ(std::string(ScratchBuffers[1]), "Cannot write " + locked) << "variable 0 names the file";
  EXPECT_STREQ(Var(0), "saved");

  EXPECT_EQ(ExtractItem(PromptFlags(IDABORT) << 3, "locked.bin", 0, Time(-1), prompt), AbortRun);
  EXPECT_EQ(windows.Lines().back(), "Aborted: " + locked);

  // Retry answered silently: bounded, then the run stops.
  DWORD start = GetTickCount();
  EXPECT_EQ(ExtractItem(PromptFlags(IDRETRY) << 3, "locked.bin", 0, Time(-1), prompt), AbortRun);
  EXPECT_LT(GetTickCount() - start, 10000u);
  EXPECT_EQ(Errors(), 1);
  CloseHandle(lock);
  EXPECT_EQ(ReadFile(locked), "busy");
}

TEST_F(Extract, ReadAndPathFailuresStopTheRun) {
  StatusWindows windows;
  // An offset past the end of the stream: the damaged-data message, abort.
  EXPECT_EQ(ExtractItem(OverwriteAlways, "bad.bin", 4), AbortRun);
  EXPECT_EQ(StatusMode, 6u);
  EXPECT_TRUE(FileExists(folder_ / "bad.bin")) << "the partly written file stays";

  // A target that does not fit in 1023 characters is never opened (a cut
  // path would name another file): under Try it is skipped with an error.
  std::string longName(1100 - folder_.path().size(), 'n');
  EXPECT_EQ(ExtractItem(OverwriteTry, longName, 0), 0);
  EXPECT_EQ(Errors(), 1);
  lstrcpyA(Var(VarOutputFolder), std::string(1023, 'd').c_str());
  EXPECT_EQ(ExtractItem(OverwriteTry, "x", 0), 0);
  EXPECT_EQ(Errors(), 2);
}

// A file before any output folder, or behind an output folder that is not
// a full path (a damaged script), is never written: not onto the root of
// the current drive, not relative to the current folder. Under every mode
// the instruction fails as for a file that cannot be opened, and the line
// names the whole target.
TEST_F(Extract, TargetsThatAreNoFullPathAreNeverWritten) {
  StatusWindows windows;
  char before[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, before);
  SetCurrentDirectoryA(folder_.path().c_str());  // on drive C:
  const std::string name = "kova-refused-" + std::to_string(GetCurrentProcessId()) + ".txt";
  struct Case {
    std::string outputFolder, name, target;
  } cases[] = {
      {"", name, "\\" + name},
      {"relative", name, "relative\\" + name},
      {folder_.path(), "C:" + name, "C:" + name},  // a drive without its root
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    lstrcpyA(Var(VarOutputFolder), c.outputFolder.c_str());
    for (int32_t mode : {OverwriteNever, OverwriteTry, OverwriteIfNewer, OverwriteIfDifferent}) {
      ExecFlags[ErrorCount] = 0;
      EXPECT_EQ(ExtractItem(mode, c.name, 0), 0) << mode;
      EXPECT_EQ(Errors(), 1) << mode;
      EXPECT_EQ(windows.Lines().back(), "Skipped: " + c.target) << mode;
    }
    ExecFlags[ErrorCount] = 0;
    EXPECT_EQ(ExtractItem(PromptFlags(IDIGNORE) << 3, c.name, 0), 0);
    EXPECT_EQ(Errors(), 1);
    EXPECT_EQ(ExtractItem(PromptFlags(IDABORT) << 3, c.name, 0), AbortRun);
    EXPECT_EQ(windows.Lines().back(), "Aborted: " + c.target);
  }
  EXPECT_FALSE(Exists("C:\\" + name));
  EXPECT_FALSE(Exists(folder_.Path(name)));
  SetCurrentDirectoryA(before);
}

#endif  // KOVA_FIXTURES

TEST_F(Folders, InstallWorkerStopsAtTheFirstAbortingSection) {
  // Section 0: sets variable 1; section 1 (not selected); section 2 aborts;
  // section 3 would set variable 3.
  int s0 = script.Add(OpStrCopy, 1, script.S("zero"));
  script.Return();
  int s1 = script.Add(OpStrCopy, 2, script.S("one"));
  script.Return();
  int s2 = script.Add(OpAbort, 0);
  script.Return();
  int s3 = script.Add(OpStrCopy, 3, script.S("three"));
  script.Return();
  script.Section(Selected, s0);
  script.Section(0, s1);
  script.Section(Selected, s2);
  script.Section(Selected, s3);
  script.Install();
  EXPECT_NE(InstallWorker(nullptr), 0u);
  EXPECT_STREQ(Var(1), "zero");
  EXPECT_STREQ(Var(2), "");
  EXPECT_STREQ(Var(3), "");
  EXPECT_EQ(ExecFlags[InstallFailed], 1);

  ResetEngineState();
  script.sections[2].flags = 0;
  script.Install();
  EXPECT_EQ(InstallWorker(nullptr), 0u);
  EXPECT_STREQ(Var(3), "three");
}

}  // namespace
}  // namespace kova::test
