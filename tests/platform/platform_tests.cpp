// The path, file, registry and process helpers on real files, folders,
// registry keys and processes (run under Wine). Texts are tables of cases;
// the double-byte cases run in a separate test with the Japanese code page
// (see tests.cmake).
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>

#include "datablock/layout.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tests/harness/support.h"

using namespace kova::test;

namespace {

// A text in a 1024-byte path buffer, with a guard area behind it that no
// helper may touch.
struct PathBuffer {
  // GuardIntact checks the guard after each helper call, so any write past the end of text shows
  // up as a failed test rather than going unnoticed.
  char text[TextSize];
  char guard[64];
  // The guard is filled before the copy. lstrcpynA writes at most TextSize-1 characters plus a
  // terminator, so a longer value is cut inside text and never reaches the guard.
  explicit PathBuffer(const std::string& value = "") {
    memset(guard, 0x5A, sizeof(guard));
    lstrcpynA(text, value.c_str(), TextSize);
  }
  // True only while every guard byte still holds the fill byte set by the constructor. A single
  // stray byte, even a zero terminator, makes it false.
  bool GuardIntact() const {
    for (char c : guard) {
      if (c != 0x5A) return false;
    }
    return true;
  }
};

// ---- text helpers --------------------------------------------------------

TEST(PathText, CleanPath) {
  // Each case is cleaned in its own buffer and compared whole. For example, "C:\\a<b>?\\c " loses
  // its invalid characters anywhere in the text and its trailing space, giving "C:\\ab\\c".
  // Prefixes such as "\\\\?\\" and "\\\\" survive even when nothing follows them.
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\Program Files\\App\\", "C:\\Program Files\\App"},
      {"C:\\", "C:"},
      {"C:\\a<b>?\\c ", "C:\\ab\\c"},
      {"C:\\a|b\\", "C:\\ab"},
      {"C:\\   ", "C:"},
      {"C:\\x \\ \\\\", "C:\\x"},
      {"C:\\a:b*\"c\x01\x1f/d", "C:\\abcd"},  // every invalid character and control code
      {"C:x\\", "C:x"},                        // drive and colon kept, no root needed
      {"\\\\?\\C:\\x\\", "\\\\?\\C:\\x"},
      {"\\\\?\\", "\\\\?\\"},
      {"\\\\srv\\share\\", "\\\\srv\\share"},
      {"\\\\", "\\\\"},
      {"\\", ""},
      {"   ", ""},
      {"", ""},
      {"a\\\\b", "a\\\\b"},  // inner doubled backslashes stay
      {"relative\\path \\", "relative\\path"},
      {"?:\\x", "\\x"},      // not a drive: both characters are dropped
  };
  for (const auto& c : cases) {
    PathBuffer path(c.in);
    CleanPath(path.text);
    EXPECT_STREQ(path.text, c.out) << "input: " << c.in;
  }
}

// rest is where SkipRoot says the path after the root begins. "C:\\Data" gives 3, the offset of
// "Data". A UNC root counts only with the backslash after the share: "\\\\srv\\share\\" has
// 2+3+1+5+1 = 12 characters, so 12 is its end. A drive without its backslash gives null.
TEST(PathText, SkipRootAndIsFullPath) {
  struct {
    const char* in;
    int rest;  // offset of the returned position, -1 for null
  } roots[] = {
      {"C:\\Data", 3},  {"C:\\", 3},   {"C:", -1},  {"C:dir", -1},
      {"\\\\srv\\share", -1},          {"\\\\srv\\share\\", 12},
      {"\\\\srv\\share\\a\\b", 12},    {"\\\\srv", -1},
      {"dir\\x", -1},   {"\\x", -1},   {"", -1},
  };
  for (const auto& c : roots) {
    PathBuffer path(c.in);
    char* rest = SkipRoot(path.text);
    EXPECT_EQ(rest ? (int)(rest - path.text) : -1, c.rest) << "input: " << c.in;
  }

  // A drive counts in either case, even without a root ("c:x"), as does a leading double
  // backslash. '@' and '[' sit just outside 'A'..'Z' in ASCII and are refused, like digits, a
  // leading space and a byte above the ASCII range.
  struct {
    const char* in;
    bool full;
  } full[] = {
      {"c:x", true}, {"Z:", true},     {"\\\\x", true},  {"1:\\x", false}, {"\\x", false},
      {" C:\\", false}, {"", false},   {"@:", false},    {"[:", false},    {"\xC1:", false},
  };
  for (const auto& c : full) EXPECT_EQ(IsFullPath(c.in), c.full) << "input: " << c.in;
}

// CutLastComponent cuts the text at its last backslash. So "a\\b\\c\\" loses only the trailing
// separator, while a text with no backslash, or with one only at the start, becomes empty.
TEST(PathText, CutLastComponentAndFindChar) {
  struct {
    const char* in;
    const char* out;
  } cuts[] = {
      {"a\\b", "a"},   {"a\\", "a"},   {"abc", ""},         {"\\abc", ""},
      {"C:\\a\\b", "C:\\a"},           {"C:\\", "C:"},      {"", ""},
      {"a\\b\\c\\", "a\\b\\c"},
  };
  for (const auto& c : cuts) {
    PathBuffer path(c.in);
    CutLastComponent(path.text);
    EXPECT_STREQ(path.text, c.out) << "input: " << c.in;
  }

  // at is the offset of the first match. When the character is absent the result is the
  // terminator, so searching for '\0' also gives the length.
  struct {
    const char* in;
    char c;
    int at;
  } finds[] = {{"abc", '\\', 3}, {"a\\b\\", '\\', 1}, {"", 'x', 0}, {"abc", '\0', 3}};
  for (const auto& c : finds) {
    PathBuffer text(c.in);
    EXPECT_EQ(FindChar(text.text, c.c) - text.text, c.at) << "input: " << c.in;
  }
}

// 1022 characters plus the added backslash and the terminator fill all 1024 bytes. With 1023
// characters there is no room, and the text must stay unchanged with the guard untouched.
TEST(PathText, AddBackslashNeverLeavesTheBuffer) {
  struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"C:\\x\\", "C:\\x\\"},
      {"C:\\x", "C:\\x\\"},
      {"", "\\"},
      {std::string(1022, 'a'), std::string(1022, 'a') + "\\"},  // fills the buffer exactly
      {std::string(1023, 'a'), std::string(1023, 'a')},         // no room: left as it is
  };
  for (const auto& c : cases) {
    PathBuffer path(c.in);
    EXPECT_EQ(AddBackslash(path.text), path.text);
    EXPECT_EQ(std::string(path.text), c.out) << "length " << c.in.size();
    EXPECT_TRUE(path.GuardIntact()) << "length " << c.in.size();
  }
}

// 2000 characters are cut to 1023 plus a terminator, over the old contents. An empty source then
// leaves an empty text.
TEST(PathText, CopyStringCutsAt1023Characters) {
  std::string longText(2000, 'x');
  PathBuffer dest("old");
  EXPECT_EQ(CopyString(dest.text, longText.c_str()), dest.text);
  EXPECT_EQ(std::string(dest.text), std::string(1023, 'x'));
  EXPECT_TRUE(dest.GuardIntact());
  CopyString(dest.text, "");
  EXPECT_STREQ(dest.text, "");
}

// An empty pattern matches at offset 0 even in an empty text. A pattern longer than the text finds
// nothing, and case is ignored on both sides ("AbC" / "aBc" gives 0).
TEST(PathText, FindSubstringNoCase) {
  struct {
    const char* text;
    const char* pattern;
    int at;  // -1: no match
  } cases[] = {
      {"x[Rename]y", "[rename]", 1}, {"abc", "", 0},   {"", "", 0},      {"abc", "abcd", -1},
      {"abc", "C", 2},               {"aaa", "b", -1}, {"AbC", "aBc", 0}, {"", "a", -1},
  };
  for (const auto& c : cases) {
    PathBuffer text(c.text);
    char* found = FindSubstringNoCase(text.text, c.pattern);
    EXPECT_EQ(found ? (int)(found - text.text) : -1, c.at) << c.text << " / " << c.pattern;
    EXPECT_STREQ(text.text, c.text) << "the text is restored";
  }
}

// The copy overlaps, from bytes+2 down to bytes, 4 bytes long: "abcdef" becomes "cdef" followed by
// the untouched "ef". Counts of zero or below copy nothing.
TEST(PathText, CopyBytesAndIntToString) {
  char bytes[] = "abcdef";
  CopyBytes(bytes, bytes + 2, 4);  // overlapping, downwards
  EXPECT_STREQ(bytes, "cdefef");
  CopyBytes(bytes, "zz", 0);
  CopyBytes(bytes, "zz", -5);
  EXPECT_STREQ(bytes, "cdefef");

  // IntToString must return the length it wrote. INT32_MIN needs 11 characters plus a terminator,
  // which the 16-byte buffer holds.
  struct {
    int32_t value;
    const char* text;
  } numbers[] = {{0, "0"}, {-1, "-1"}, {42, "42"}, {INT32_MAX, "2147483647"},
                 {INT32_MIN, "-2147483648"}};
  for (const auto& n : numbers) {
    char out[16];
    EXPECT_EQ(IntToString(out, n.value), lstrlenA(n.text));
    EXPECT_STREQ(out, n.text);
  }
}

// ---- double-byte texts (code page 932) -----------------------------------
// 0x95 0x5C is one character whose trail byte has the code of a backslash;
// 0x83 0x7C one whose trail byte is a vertical bar.

TEST(DbcsPath, CharactersWithSeparatorTrailBytesStayWhole) {
  // Under any other code page the lead and trail bytes below would be read as two single-byte
  // characters, and every expectation here would fail for that reason instead.
  ASSERT_EQ(GetACP(), 932u) << "this test must run with the Japanese code page";
  // The trail byte 0x5C is not trimmed as a trailing backslash. In the last case the real bar is
  // dropped, but the trail byte 0x7C before it stays.
  struct {
    const char* in;
    const char* out;
  } cleans[] = {
      {"C:\\\x95\x5c", "C:\\\x95\x5c"},
      {"C:\\\x95\x5c\\", "C:\\\x95\x5c"},
      {"C:\\\x83\x7cx", "C:\\\x83\x7cx"},
      {"C:\\\x83\x7c|", "C:\\\x83\x7c"},
  };
  for (const auto& c : cleans) {
    PathBuffer path(c.in);
    CleanPath(path.text);
    EXPECT_STREQ(path.text, c.out);
  }

  // The last character is double-byte, so its trail byte does not count as a separator already
  // present, and a real backslash is added.
  PathBuffer path("C:\\\x95\x5c");
  AddBackslash(path.text);
  EXPECT_STREQ(path.text, "C:\\\x95\x5c\\");

  // The cut falls on the real backslash before the double-byte character, not on its trail byte.
  PathBuffer cut("C:\\a\\\x95\x5c");
  CutLastComponent(cut.text);
  EXPECT_STREQ(cut.text, "C:\\a");

  // The trail byte at offset 1 is skipped, so the first real backslash is found at offset 2.
  PathBuffer find("\x95\x5c\\x");
  EXPECT_EQ(FindChar(find.text, '\\') - find.text, 2);

  // The server name holds the double-byte character. Its trail byte must not end the server part,
  // so the root runs through "share\\" and "dir" is what remains.
  PathBuffer unc("\\\\s\x95\x5c\\share\\dir");
  char* rest = SkipRoot(unc.text);
  ASSERT_NE(rest, nullptr);
  EXPECT_STREQ(rest, "dir");

  // A match may only start on a character: "\A" inside 0x95 0x5C "A" is not one.
  PathBuffer text("\x95\x5c" "A");
  EXPECT_EQ(FindSubstringNoCase(text.text, "\\a"), nullptr);
}

// ---- file system ---------------------------------------------------------

std::string ProgramFolder() {
  // The program's own path with the file name cut off at its last backslash; kvplant.dll is copied
  // from this folder.
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  *strrchr(path, '\\') = '\0';
  return path;
}

// A fresh folder in the temporary folder per test, with a sub folder
// "exists" and a file "file.txt".
class PlatformFs : public ::testing::Test {
 protected:
  // The process id and counter_ give each test its own folder, and RemoveTree first clears
  // leftovers from an earlier run with the same name. RootFoldersRefused is a global that
  // IsValidInstallDir reads, so it starts false in every test.
  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    root_ = std::string(temp) + "kvplat-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(counter_++);
    RemoveTree(root_);
    ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr)) << root_;
    ASSERT_TRUE(CreateDirectoryA(At("exists").c_str(), nullptr));
    WriteFile(At("file.txt"), "text");
    GetCurrentDirectoryA(MAX_PATH, savedFolder_);
    RootFoldersRefused = false;
  }
  // The saved current folder is restored before RemoveTree, because tests that run inside root_
  // would otherwise keep it as the current folder while it is removed.
  void TearDown() override {
    SetCurrentDirectoryA(savedFolder_);
    RootFoldersRefused = false;
    RemoveTree(root_);
  }
  std::string At(const std::string& name) const { return root_ + "\\" + name; }

  std::string root_;
  char savedFolder_[MAX_PATH];
  static int counter_;
};
int PlatformFs::counter_ = 0;

// Q: is left out: the file-instruction tests map it while they run.
char UnusedDriveLetter() {
  DWORD drives = GetLogicalDrives();
  for (char letter = 'R'; letter <= 'Y'; letter++) {
    if (!(drives & (1u << (letter - 'A')))) return letter;
  }
  return 0;
}

TEST_F(PlatformFs, IsValidInstallDir) {
  WriteFile(At("exists\\inner.txt"), "x");
  char missingDrive = UnusedDriveLetter();
  ASSERT_NE(missingDrive, 0);
  std::string missing = std::string(1, missingDrive) + ":\\";
  struct {
    std::string path;
    bool rootsRefused;
    bool valid;
  } cases[] = {
      {root_, false, true},
      {At("exists"), false, true},
      {At("exists\\"), false, true},
      {At("new\\deeper\\still"), false, true},    // parts that do not exist are fine
      {At("exists\\a<b>"), false, true},          // cleaned to "ab"
      {At("file.txt"), false, false},             // a file, not a folder
      {At("file.txt\\sub"), false, false},        // a file in the way
      {At("exists\\inner.txt\\x\\y"), false, false},
      {At("file.txt|\\sub"), false, false},       // cleaned to file.txt before the walk
      {missing + "x", false, false},              // no such drive
      {missing, false, false},
      {"relative\\path", false, false},
      {"C:relative", false, false},
      {"", false, false},
      {"C:\\", false, true},
      {"C:\\", true, false},   // a bare root is refused on request
      {"C:\\\\", true, false},
      {"C:\\no-such-folder-kv", true, true},
      {root_, true, true},
  };
  // RootFoldersRefused is set per case, since it is shared state. The second check shows that any
  // cleaning is done on a copy, not on the caller's buffer.
  for (const auto& c : cases) {
    RootFoldersRefused = c.rootsRefused;
    PathBuffer path(c.path);
    EXPECT_EQ(IsValidInstallDir(path.text), c.valid) << c.path << " roots refused " << c.rootsRefused;
    EXPECT_EQ(std::string(path.text), c.path) << "the caller's text is not changed";
  }
}

// The buffer starts as "garbage" so that both success and failure must visibly overwrite it.
TEST_F(PlatformFs, MakeTempFileName) {
  PathBuffer out("garbage");
  std::string folder = root_ + "\\";
  ASSERT_EQ(MakeTempFileName(out.text, folder.c_str()), out.text);
  std::string name = out.text;
  ASSERT_EQ(name.compare(0, folder.size(), folder), 0) << name;
  std::string file = name.substr(folder.size());
  // The prefix "kva" with its third letter varied per attempt.
  EXPECT_EQ(file.compare(0, 2, "kv"), 0) << file;
  EXPECT_TRUE(file[2] >= 'a' && file[2] <= 'z') << file;
  EXPECT_EQ(file.substr(file.size() - 4), ".tmp") << file;
  EXPECT_TRUE(FileExists(name));
  EXPECT_EQ(ReadFile(name), "") << "an empty file is made";

  // A second call makes another file.
  PathBuffer second;
  // Two calls into the same folder must give different names, so the first file's existence has to
  // push the second to another name.
  ASSERT_NE(MakeTempFileName(second.text, folder.c_str()), nullptr);
  EXPECT_STRNE(second.text, out.text);

  // Folders where no file can be made: null and an empty buffer.
  std::string failing[] = {At("missing\\"), At("file.txt\\"), root_ + "\\" + std::string(400, 'd')};
  // Each of these fails: a missing folder, a file used as a folder, and a folder name too long for
  // a file to be made. The result is null and the buffer is emptied, not left as "garbage".
  for (const std::string& bad : failing) {
    PathBuffer none("garbage");
    EXPECT_EQ(MakeTempFileName(none.text, bad.c_str()), nullptr) << bad.size();
    EXPECT_STREQ(none.text, "");
  }
}

TEST_F(PlatformFs, FindFileInfo) {
  WriteFile(At("second.txt"), "");
  // The result points at one shared record. The later equality of folder and file shows each call
  // overwrites it, so a caller must copy what it needs before the next call.
  WIN32_FIND_DATAW* file = FindFileInfo(At("file.txt").c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(file->cFileName, L"file.txt");
  EXPECT_FALSE(file->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);

  // One record, overwritten by every call.
  WIN32_FIND_DATAW* folder = FindFileInfo(At("exists").c_str());
  EXPECT_EQ(folder, file);
  EXPECT_STREQ(folder->cFileName, L"exists");
  EXPECT_TRUE(folder->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);

  WIN32_FIND_DATAW* pattern = FindFileInfo(At("*.txt").c_str());
  ASSERT_NE(pattern, nullptr);
  std::wstring first = pattern->cFileName;
  // Which match comes first in a pattern search is not fixed, so either file is accepted.
  EXPECT_TRUE(first == L"file.txt" || first == L"second.txt");

  EXPECT_EQ(FindFileInfo(At("missing").c_str()), nullptr);
  EXPECT_EQ(FindFileInfo(At("missing\\*").c_str()), nullptr);
  EXPECT_EQ(FindFileInfo(At("*.none").c_str()), nullptr);
  EXPECT_EQ(FindFileInfo(""), nullptr);
}

TEST_F(PlatformFs, OpenFileKeepAttrs) {
  // A hidden system file can be replaced and keeps its attributes.
  std::string hidden = At("hidden.dat");
  WriteFile(hidden, "old contents");
  ASSERT_TRUE(SetFileAttributesA(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  // CreateFile with CREATE_ALWAYS refuses a hidden or system file unless the same attributes are
  // passed. Success here, and the attributes kept afterwards, show the helper deals with that.
  HANDLE file = OpenFileKeepAttrs(hidden.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();

  // Others may read while it is open, but not write.
  HANDLE reader = CreateFileA(hidden.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  HANDLE writer = CreateFileA(hidden.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);

  // The five-argument WriteFile is the Win32 call on the open handle; the two-argument one used
  // elsewhere comes from the test harness.
  DWORD written;
  WriteFile(file, "new", 3, &written, nullptr);
  CloseHandle(file);
  EXPECT_EQ(ReadFile(hidden), "new");
  DWORD attributes = GetFileAttributesA(hidden.c_str());
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            (DWORD)(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));

  // A read-only file opens for reading.
  SetFileAttributesA(At("file.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  HANDLE readOnly = OpenFileKeepAttrs(At("file.txt").c_str(), GENERIC_READ, OPEN_EXISTING);
  EXPECT_NE(readOnly, INVALID_HANDLE_VALUE);
  if (readOnly != INVALID_HANDLE_VALUE) CloseHandle(readOnly);

  // A new file is made with no special attributes; a missing one is not
  // opened; a folder is not a file.
  HANDLE created = OpenFileKeepAttrs(At("new.dat").c_str(), GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(created, INVALID_HANDLE_VALUE);
  CloseHandle(created);
  EXPECT_EQ(GetFileAttributesA(At("new.dat").c_str()) &
                (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY),
            0u);
  EXPECT_EQ(OpenFileKeepAttrs(At("absent.dat").c_str(), GENERIC_READ, OPEN_EXISTING),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenFileKeepAttrs(At("missing\\x.dat").c_str(), GENERIC_WRITE, CREATE_ALWAYS),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenFileKeepAttrs(At("exists").c_str(), GENERIC_WRITE, CREATE_ALWAYS),
            INVALID_HANDLE_VALUE);
}

// ---- processes -----------------------------------------------------------

TEST_F(PlatformFs, RunProcessFallsBackToTheCurrentFolder) {
  // Both folders are read back through GetCurrentDirectoryA, so the expected texts are spelt
  // exactly as the system reports them, which is how cmd prints them.
  ASSERT_TRUE(CreateDirectoryA(At("current").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(At("work").c_str(), nullptr));
  ASSERT_TRUE(SetCurrentDirectoryA(At("current").c_str()));
  char current[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, current);
  ASSERT_TRUE(SetCurrentDirectoryA(At("work").c_str()));
  char work[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, work);
  ASSERT_TRUE(SetCurrentDirectoryA(current));

  struct {
    std::string folder;  // "<null>" for none
    std::string expected;
  } cases[] = {
      {At("missing"), current},
      {At("file.txt"), current},  // a file is not a folder
      {"<null>", current},
      {"", current},
      {At("work"), work},
  };
  int n = 0;
  // Each case writes cmd's "cd" output to its own file. That output ends in "\r\n", and it names
  // the folder the process really started in.
  for (const auto& c : cases) {
    std::string output = At("cd" + std::to_string(n++) + ".txt");
    std::string commandLine = "cmd.exe /c cd > \"" + output + "\"";
    PathBuffer line(commandLine);
    HANDLE process = RunProcess(line.text, c.folder == "<null>" ? nullptr : c.folder.c_str());
    ASSERT_NE(process, nullptr) << c.folder;
    EXPECT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
    CloseHandle(process);
    EXPECT_EQ(ReadFile(output), c.expected + "\r\n") << c.folder;
  }

  // The quoted path names no existing program, so the process cannot start and RunProcess returns
  // null.
  PathBuffer missing("\"" + At("no-such-program.exe") + "\"");
  EXPECT_EQ(RunProcess(missing.text, root_.c_str()), nullptr);
}

// ---- modules -------------------------------------------------------------

std::string SystemFolder() {
  char folder[MAX_PATH];
  GetSystemDirectoryA(folder, MAX_PATH);
  return folder;
}

// Only the first start.size() characters of text are compared, case-insensitively under the
// invariant locale. A shorter text is false without calling CompareStringA.
bool StartsWithNoCase(const std::string& text, const std::string& start) {
  return text.size() >= start.size() &&
         CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, text.c_str(), (int)start.size(),
                        start.c_str(), (int)start.size()) == CSTR_EQUAL;
}

TEST(Modules, GetProcFromModule) {
  HMODULE kernel = GetModuleHandleA("KERNEL32.dll");
  EXPECT_EQ(GetProcFromModule("KERNEL32.dll", "GetTickCount"),
            GetProcAddress(kernel, "GetTickCount"));
  EXPECT_EQ(GetProcFromModule("KERNEL32.dll", "NoSuchFunctionKv"), nullptr);
  EXPECT_EQ(GetProcFromModule("kvnosuch.dll", "Anything"), nullptr);

  // A library that is not loaded yet is loaded, from the system folder.
  struct {
    const char* module;
    const char* function;
  } candidates[] = {{"msimg32.dll", "AlphaBlend"}, {"mpr.dll", "WNetGetUserA"},
                    {"wtsapi32.dll", "WTSFreeMemory"}, {"version.dll", "GetFileVersionInfoSizeA"}};
  const char* unloaded = nullptr;
  // The first candidate not yet loaded is used, so GetProcFromModule itself must load it. The test
  // fails if every candidate is already in the process.
  for (const auto& c : candidates) {
    if (GetModuleHandleA(c.module)) continue;
    unloaded = c.module;
    EXPECT_NE(GetProcFromModule(c.module, c.function), nullptr) << c.module;
    break;
  }
  ASSERT_NE(unloaded, nullptr) << "every candidate library is loaded already";
  HMODULE loaded = GetModuleHandleA(unloaded);
  ASSERT_NE(loaded, nullptr) << unloaded;
  char path[MAX_PATH];
  GetModuleFileNameA(loaded, path, MAX_PATH);
  EXPECT_TRUE(StartsWithNoCase(path, SystemFolder() + "\\")) << path;
}

TEST_F(PlatformFs, SystemLibrariesAreNeverTakenFromOtherFolders) {
  // kvplant.dll leaves "<its path>.marker" when anything loads it.
  std::string planted = At("kvplanted.dll");
  ASSERT_TRUE(CopyFileA((ProgramFolder() + "\\kvplant.dll").c_str(), planted.c_str(), FALSE));
  // With root_ as the current folder, an ordinary library search would find the planted copy
  // there.
  ASSERT_TRUE(SetCurrentDirectoryA(root_.c_str()));

  EXPECT_EQ(LoadSystemLibrary("kvplanted.dll"), nullptr);
  EXPECT_EQ(GetProcFromModule("kvplanted.dll", "Anything"), nullptr);
  // A parent-relative name, a full path and a name with a forward slash are all refused. The
  // missing marker afterwards shows none of these calls loaded the file.
  std::string names[] = {"..\\kvplanted.dll", planted, "sub/kvplanted.dll"};
  for (const std::string& name : names) EXPECT_EQ(LoadSystemLibrary(name.c_str()), nullptr) << name;
  EXPECT_FALSE(FileExists(planted + ".marker"));

  // The same name through the ordinary search is found in the current
  // folder: the planted library works, and the marker shows it.
  LoadLibraryA("kvplanted.dll");
  EXPECT_TRUE(FileExists(planted + ".marker"));

  HMODULE shlwapi = LoadSystemLibrary("shlwapi.dll");
  ASSERT_NE(shlwapi, nullptr);
  char path[MAX_PATH];
  GetModuleFileNameA(shlwapi, path, MAX_PATH);
  EXPECT_TRUE(StartsWithNoCase(path, SystemFolder() + "\\")) << path;
}

// ---- registry ------------------------------------------------------------

TEST(Registry, ReadRegString) {
  // The key name includes the process id, so concurrent runs do not share values.
  std::string subkey = "Software\\KovaPlatformTest" + std::to_string(GetCurrentProcessId());
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  auto setText = [&](const char* name, DWORD type, const std::string& data, DWORD size) {
    RegSetValueExA(key, name, 0, type, (const BYTE*)data.c_str(), size);
  };
  // The sizes passed include the terminator, except for "noterm" and "binary". exact is 1023
  // characters, which with its zero fills the 1024-byte buffer exactly; tooLong's 1501 bytes do
  // not fit.
  std::string exact(1023, 'e');
  std::string tooLong(1500, 'l');
  setText(nullptr, REG_SZ, "default", 8);
  setText("sz", REG_SZ, "hello", 6);
  setText("expand", REG_EXPAND_SZ, "%TEMP%\\x", 9);
  setText("exact", REG_SZ, exact, 1024);
  setText("long", REG_SZ, tooLong, 1501);
  setText("noterm", REG_SZ, "abcXYZ", 3);  // stored without its zero
  setText("binary", REG_BINARY, "bin", 3);
  DWORD number = 5;
  RegSetValueExA(key, "dword", 0, REG_DWORD, (const BYTE*)&number, 4);
  RegCloseKey(key);

  struct {
    const char* subkey;  // null: the test key
    const char* value;
    std::string expected;
  } cases[] = {
      {nullptr, "sz", "hello"},
      {nullptr, "expand", "%TEMP%\\x"},  // not expanded
      {nullptr, "exact", exact},
      {nullptr, "noterm", "abc"},
      {nullptr, "", "default"},
      {nullptr, "long", ""},             // does not fit: empty, never cut
      {nullptr, "dword", ""},            // other types: empty
      {nullptr, "binary", ""},
      {nullptr, "missing", ""},
      {"Software\\KovaNoSuchKeyKv", "sz", ""},
  };
  for (const auto& c : cases) {
    // The buffer starts with 1023 'g' characters, so an expected empty result proves the helper
    // wrote an empty text instead of leaving the old one.
    PathBuffer out(std::string(1023, 'g'));
    ReadRegString(HKEY_CURRENT_USER, c.subkey ? c.subkey : subkey.c_str(), c.value, out.text);
    EXPECT_EQ(std::string(out.text), c.expected) << c.value;
    EXPECT_TRUE(out.GuardIntact());
  }
  // The key has no subkeys, so RegDeleteKeyA removes it with all its values.
  RegDeleteKeyA(HKEY_CURRENT_USER, subkey.c_str());
}

// ---- messages and shell memory -------------------------------------------

int dispatched[3];

// Counts the three application messages, each in its own slot of dispatched, and passes every
// other message on to the default handling.
LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_APP && message < WM_APP + 3) {
    dispatched[message - WM_APP]++;
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

TEST(Messages, PumpMessagesTakesOnlyTheGivenNumber) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = CountingProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "KvPumpTest";
  RegisterClassA(&windowClass);
  // HWND_MESSAGE makes a message-only window: it has a queue but is never shown.
  HWND window = CreateWindowA("KvPumpTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              windowClass.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  PostMessageA(window, WM_APP, 0, 0);
  PostMessageA(window, WM_APP + 1, 0, 0);
  PostMessageA(window, WM_APP, 0, 0);
  PostMessageA(window, WM_APP + 2, 0, 0);

  // Both WM_APP messages are handled although a WM_APP+1 message was queued between them. So the
  // pump filters by message number instead of stopping at the first other message.
  PumpMessages(WM_APP);
  EXPECT_EQ(dispatched[0], 2);
  EXPECT_EQ(dispatched[1], 0);
  EXPECT_EQ(dispatched[2], 0);
  PumpMessages(0);  // every message
  EXPECT_EQ(dispatched[1], 1);
  EXPECT_EQ(dispatched[2], 1);
  // PM_NOREMOVE only looks at the queue, so this confirms the second pump left it empty without
  // taking anything from it.
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, window, 0, 0, PM_NOREMOVE));
  DestroyWindow(window);
}

TEST(Shell, FreeItemIdList) {
  LPITEMIDLIST list = nullptr;
  // SHGetSpecialFolderLocation allocates the list with the shell's allocator, which is the memory
  // FreeItemIdList must release; a null list must be accepted as well.
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOPDIRECTORY, &list), S_OK);
  FreeItemIdList(list);  // must not fail or leak a second allocator reference
  FreeItemIdList(nullptr);
}

}  // namespace
