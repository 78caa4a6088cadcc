// DeletePath (files, patterns, folders, the validity rule, logging and error
// counting) and MoveOnReboot (MoveFileExA and the wininit.ini fallback).
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "datablock/loaded_script.h"
#include "platform/path.h"
#include "engine/state.h"
#include "engine/delete_path.h"
#include "platform/reboot_move.h"
#include "tests/files/files_support.h"

using namespace kova::test;

namespace {

// Copies the path into a buffer of TextSize characters before calling DeletePath, so every test
// hands the engine a buffer of its own text size; lstrcpynA cuts a longer path to TextSize - 1
// characters and terminates it.
void Delete(const std::string& path, uint32_t flags) {
  char buffer[TextSize];
  lstrcpynA(buffer, path.c_str(), TextSize);
  DeletePath(buffer, flags);
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Returns lines.size() when the line is absent, so callers assert the index is below log.size()
// before they compare two indexes for order.
size_t IndexOf(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) - lines.begin();
}

// The fixture adds only File; read-only files show which modes get past the read-only attribute
// (pattern and recursive) and which leave it alone (flag 8).
class DeletePathTest : public ScriptTest {
 protected:
  // A file with content; read-only when asked.
  void File(const std::string& name, bool readOnly = false) {
    WriteFile(At(name), "data");
    if (readOnly) SetFileAttributesA(At(name).c_str(), FILE_ATTRIBUTE_READONLY);
  }
};

// Flag 8 deletes one exactly named file. A wildcard, a folder or a read-only file each count one
// error, and success writes no log line.
TEST_F(DeletePathTest, PlainFileDeletesOneFileByNameOnly) {
  File("one.txt");
  File("two.txt");
  File("three.txt", true);
  MakeFolder(At("folder"));
  struct Case {
    std::string path;
    uint32_t flags;
    int errors;
  } cases[] = {
      {At("one.txt"), 8, 0},
      {At("missing.txt"), 8, 1},
      {At("*.txt"), 8, 1},                  // no wildcards
      {At("folder"), 8 | 1 | 2 | 4, 1},    // other bits are ignored
      {At("three.txt"), 8, 1},             // read-only stays read-only
  };
  // ErrorCount is reset per case so that Errors() reflects only the call for that case.
  for (const Case& c : cases) {
    ExecFlags[ErrorCount] = 0;
    Delete(c.path, c.flags);
    EXPECT_EQ(Errors(), c.errors) << c.path;
  }
  EXPECT_FALSE(FileExists(At("one.txt")));
  EXPECT_TRUE(FileExists(At("two.txt")));
  EXPECT_TRUE(FileExists(At("three.txt")));
  EXPECT_TRUE(IsFolder(At("folder")));
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(ExecFlags[RebootPending], 0);
}

// Pattern mode (flags 0) deletes matching files, read-only ones included, but skips the folder
// x.tmp even though its name matches, and does not descend into it. Log order is not fixed, hence
// Contains instead of an index check.
TEST_F(DeletePathTest, PatternDeletesMatchingFilesAndLeavesFolders) {
  File("a.tmp");
  File("b.tmp", true);
  File("c.txt");
  MakeFolder(At("x.tmp"));
  WriteFile(At("x.tmp\\inner.tmp"), "x");

  Delete(At("*.tmp"), 0);
  EXPECT_FALSE(FileExists(At("a.tmp")));
  EXPECT_FALSE(FileExists(At("b.tmp")));
  EXPECT_TRUE(FileExists(At("c.txt")));
  EXPECT_TRUE(FileExists(At("x.tmp\\inner.tmp")));
  EXPECT_EQ(Errors(), 0);
  std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(Contains(log, kFileDeleted + At("a.tmp")));
  EXPECT_TRUE(Contains(log, kFileDeleted + At("b.tmp")));

  // No match is no error; a single file name is a pattern of one.
  Delete(At("*.none"), 0);
  Delete(At("c.txt"), 0);
  EXPECT_EQ(Errors(), 0);
  EXPECT_FALSE(FileExists(At("c.txt")));
  // The log keeps growing: two pattern deletions plus c.txt make 3. The unmatched pattern adds no
  // line.
  EXPECT_EQ(Log().size(), 3u);
}

TEST_F(DeletePathTest, NameWithoutAnsiFormIsDeletedByItsShortName) {
  // The name has no form in the ANSI code page: the search reports it with
  // question marks, and only its short name reaches it.
  WCHAR wide[MAX_PATH];
  MultiByteToWideChar(CP_ACP, 0, At("").c_str(), -1, wide, MAX_PATH);
  std::wstring name = std::wstring(wide) + L"\x4e2d\x6587.tmp";
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(At("*.tmp").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  FindClose(search);
  // These asserts check the preconditions: the ANSI search name must hold a '?' and a short name
  // must exist. Without a short name the test stops here rather than failing in DeletePath.
  ASSERT_NE(std::string(found.cFileName).find('?'), std::string::npos);
  ASSERT_NE(found.cAlternateFileName[0], '\0');

  Delete(At("*.tmp"), 0);
  EXPECT_EQ(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Errors(), 0);
  // The log names the file by its short name, since that is the only form DeletePath could use.
  EXPECT_EQ(Log(), std::vector<std::string>{kFileDeleted + At(found.cAlternateFileName)});
}

// Flag 1 alone removes a folder only when it is empty. A non-empty folder costs one error, logs
// nothing and keeps its files. Folder log lines end in a backslash.
TEST_F(DeletePathTest, FolderWithoutRecursionRemovesOnlyAnEmptyFolder) {
  MakeFolder(At("full"));
  File("full\\keep.txt");
  MakeFolder(At("empty"));

  Delete(At("full"), 1);
  EXPECT_TRUE(FileExists(At("full\\keep.txt")));
  EXPECT_EQ(Errors(), 1);
  EXPECT_TRUE(Log().empty());

  Delete(At("empty"), 1);
  EXPECT_FALSE(FileExists(At("empty")));
  EXPECT_EQ(Errors(), 1);
  EXPECT_EQ(Log(), std::vector<std::string>{kFolderRemoved + At("empty") + "\\"});
}

TEST_F(DeletePathTest, FolderThatCannotGoNowIsLeftToTheReboot) {
  PendingRenames pending;
  MakeFolder(At("full"));
  File("full\\keep.txt");

  // Adding flag 4 turns the failure into a reboot deletion: no error, RebootPending becomes 1, and
  // the first string registered with the system names the folder.
  Delete(At("full"), 1 | 4);
  EXPECT_TRUE(FileExists(At("full\\keep.txt")));
  EXPECT_EQ(Errors(), 0);
  EXPECT_EQ(ExecFlags[RebootPending], 1);
  EXPECT_EQ(Log(), std::vector<std::string>{kDeleteOnReboot + At("full") + "\\"});
  std::vector<std::string> added = pending.Added();
  ASSERT_FALSE(added.empty());
  EXPECT_NE(added[0].find(At("full")), std::string::npos) << added[0];
}

TEST_F(DeletePathTest, FilesInUseAreCountedOrLeftToTheReboot) {
  PendingRenames pending;
  MakeFolder(At("plugins"));
  File("plugins\\busy.dll");
  File("plugins\\free.dll");
  // Open without delete sharing: the file cannot be deleted now.
  HANDLE busy = CreateFileA(At("plugins\\busy.dll").c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);

  // One busy file counts one error but does not stop the pattern: free.dll is still deleted.
  // Without flag 4 nothing is left to the reboot.
  Delete(At("plugins\\*.dll"), 0);
  EXPECT_EQ(Errors(), 1);
  EXPECT_FALSE(FileExists(At("plugins\\free.dll")));
  EXPECT_EQ(ExecFlags[RebootPending], 0);

  // As at exit: the folder, recursively, with the reboot fallback.
  ExecFlags[ErrorCount] = 0;
  // Clears the details list so that the log checked below holds only the lines of the next call.
  SendMessageA(DetailsList, LVM_DELETEALLITEMS, 0, 0);
  Delete(At("plugins"), 1 | 2 | 4);
  // The handle is closed only after the call, so busy.dll is still locked during the walk. That
  // lock also keeps the folder non-empty.
  CloseHandle(busy);
  EXPECT_EQ(Errors(), 0);
  // Two reboot deletions, the file and then the folder, give RebootPending 2 and four registered
  // strings. Each move adds a source and a target, so entries 0 and 2 are the sources.
  EXPECT_EQ(ExecFlags[RebootPending], 2);
  EXPECT_EQ(Log(), (std::vector<std::string>{kDeleteOnReboot + At("plugins\\busy.dll"),
                                             kDeleteOnReboot + At("plugins\\")}));
  std::vector<std::string> added = pending.Added();
  ASSERT_EQ(added.size(), 4u);
  EXPECT_NE(added[0].find(At("plugins\\busy.dll")), std::string::npos) << added[0];
  EXPECT_NE(added[2].find(At("plugins")), std::string::npos) << added[2];
}

TEST_F(DeletePathTest, RecursiveRemovesTheWholeTreeDepthFirst) {
  MakeFolder(At("app"));
  MakeFolder(At("app\\sub"));
  MakeFolder(At("app\\sub\\deeper"));
  MakeFolder(At("app\\empty"));
  File("app\\f1.txt");
  File("app\\ro.txt", true);
  File("app\\sub\\f2.txt");
  File("app\\sub\\deeper\\f3.txt", true);

  // A trailing backslash names the same folder.
  Delete(At("app\\"), 1 | 2);
  EXPECT_FALSE(FileExists(At("app")));
  EXPECT_EQ(Errors(), 0);
  std::vector<std::string> log = Log();
  EXPECT_EQ(log.size(), 8u);
  const std::string files[] = {"app\\f1.txt", "app\\ro.txt", "app\\sub\\f2.txt",
                               "app\\sub\\deeper\\f3.txt"};
  for (const std::string& f : files) EXPECT_TRUE(Contains(log, kFileDeleted + At(f))) << f;
  size_t app = IndexOf(log, kFolderRemoved + At("app\\"));
  size_t sub = IndexOf(log, kFolderRemoved + At("app\\sub\\"));
  size_t deeper = IndexOf(log, kFolderRemoved + At("app\\sub\\deeper\\"));
  size_t empty = IndexOf(log, kFolderRemoved + At("app\\empty\\"));
  ASSERT_LT(app, log.size());
  ASSERT_LT(sub, log.size());
  ASSERT_LT(deeper, log.size());
  ASSERT_LT(empty, log.size());
  // Each folder after everything inside it.
  EXPECT_EQ(app, log.size() - 1);
  EXPECT_LT(deeper, sub);
  EXPECT_LT(IndexOf(log, kFileDeleted + At("app\\sub\\deeper\\f3.txt")), deeper);
  EXPECT_LT(IndexOf(log, kFileDeleted + At("app\\sub\\f2.txt")), sub);
}

TEST_F(DeletePathTest, FoldersThatAreNotValidAreNotTouched) {
  File("file.txt");
  MakeFolder(At("kept"));
  File("kept\\inside.txt");
  // With the current directory set to the test folder, "kept" would resolve to a real folder. Its
  // refusal therefore comes from being relative, not from being absent.
  SetCurrentDirectoryA(Dir().c_str());
  const std::string cases[] = {
      "kept",                      // relative
      "J:\\kova-no-such-drive",    // a drive that does not exist
      At("file.txt"),              // a file, not a folder
      At("file.txt\\sub"),         // a path through a file
  };
  // Each invalid path must cost exactly one error both with recursion (1 | 2) and without (1), and
  // must touch nothing.
  for (const std::string& path : cases) {
    ExecFlags[ErrorCount] = 0;
    Delete(path, 1 | 2);
    EXPECT_EQ(Errors(), 1) << path;
    ExecFlags[ErrorCount] = 0;
    Delete(path, 1);
    EXPECT_EQ(Errors(), 1) << path;
  }
  EXPECT_TRUE(FileExists(At("file.txt")));
  EXPECT_TRUE(FileExists(At("kept\\inside.txt")));
  EXPECT_TRUE(Log().empty());

  // A valid folder that does not exist: nothing to do, no error.
  ExecFlags[ErrorCount] = 0;
  Delete(At("not-there"), 1 | 2);
  EXPECT_EQ(Errors(), 0);
}

TEST_F(DeletePathTest, FolderTooDeepForTheBufferIsCountedNotWalked) {
  // 1021 characters: no room for "\\*.*" behind them.
  std::string path = At("");
  while (path.size() < 1000) path += "abcdefgh\\";
  path += std::string(1021 - path.size(), 'x');
  Delete(path, 1 | 2);
  EXPECT_EQ(Errors(), 1) << path;
}

// Drive Q: is a folder of the build tree (set up by the test registration),
// holding a marker file; the tests refuse to run on any other drive Q:.
class RootDeleteTest : public DeletePathTest {
 protected:
  void SetUp() override {
    DeletePathTest::SetUp();
    // Skips rather than fails, so nothing is deleted from a drive Q: that lacks the marker.
    if (!FileExists("Q:\\kova-files-root.marker")) GTEST_SKIP() << "drive Q: is not the test folder";
  }
};

TEST_F(RootDeleteTest, BareRootIsRefusedWhenTheScriptSaysSo) {
  WriteBytes("Q:\\file.txt", "x");
  // With RootFoldersRefused set, a bare root is one error and nothing is deleted or logged.
  RootFoldersRefused = true;
  Delete("Q:\\", 1 | 2);
  EXPECT_EQ(Errors(), 1);
  EXPECT_TRUE(FileExists("Q:\\file.txt"));
  EXPECT_TRUE(FileExists("Q:\\kova-files-root.marker"));
  EXPECT_TRUE(Log().empty());

  // Allowed: the content goes, the root itself is never removed.
  RootFoldersRefused = false;
  ExecFlags[ErrorCount] = 0;
  // When allowed, the content goes, the marker included, but the root remains. The marker is
  // written back at the end so that later tests still find it.
  Delete("Q:\\", 1 | 2);
  EXPECT_EQ(Errors(), 0);
  EXPECT_FALSE(FileExists("Q:\\file.txt"));
  EXPECT_TRUE(IsFolder("Q:\\"));
  WriteFile("Q:\\kova-files-root.marker", "");
}

// ---- MoveOnReboot -----------------------------------------------------------

TEST_F(DeletePathTest, MoveOnRebootAsksTheSystem) {
  PendingRenames pending;
  File("old.txt");
  // Each call registers two strings, source then target. A deletion has an empty target
  // (added[1]), and the file stays in place until the reboot.
  EXPECT_TRUE(MoveOnReboot(At("old.txt").c_str(), nullptr));
  EXPECT_TRUE(MoveOnReboot(At("old.txt").c_str(), At("new.txt").c_str()));
  std::vector<std::string> added = pending.Added();
  ASSERT_EQ(added.size(), 4u);
  EXPECT_NE(added[0].find(At("old.txt")), std::string::npos);
  EXPECT_EQ(added[1], "");
  EXPECT_NE(added[3].find(At("new.txt")), std::string::npos);
  EXPECT_TRUE(FileExists(At("old.txt")));
}

TEST_F(DeletePathTest, WininitFallbackPutsTheLineIntoTheRenameSection) {
  File("old.txt");
  // A deletion line is "NUL=" followed by the source's short path, ending in CRLF.
  const std::string line = "NUL=" + ShortPath(At("old.txt")) + "\r\n";
  struct Case {
    const char* name;
    bool exists;
    std::string before;
    std::string after;
  } cases[] = {
      {"no file", false, "", "[Rename]\r\n" + line},
      {"lower-case header, later section", true,
       "[rename]\r\nA=B\r\n[Other]\r\nx=y\r\n",
       "[rename]\r\nA=B\r\n" + line + "[Other]\r\nx=y\r\n"},
      {"header with a lone line feed", true, "[Rename]\nA=B\r\n",
       "[Rename]\nA=B\r\n[Rename]\r\n" + line},
      {"other section only", true, "[Other]\r\nx=y\r\n", "[Other]\r\nx=y\r\n[Rename]\r\n" + line},
      {"last line without a line break", true, "[Rename]\r\nA=B", "[Rename]\r\nA=B\r\n" + line},
      {"empty file", true, "", "[Rename]\r\n" + line},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh WininitFile, so one case's content never leaks into the next.
    WininitFile wininit;
    if (c.exists) WriteBytes(wininit.path(), c.before);
    EXPECT_TRUE(MoveOnRebootWininit(At("old.txt").c_str(), nullptr)) << c.name;
    EXPECT_EQ(ReadBytes(wininit.path()), c.after) << c.name;
  }
}

TEST_F(DeletePathTest, WininitRenameCreatesTheNewNameFirst) {
  WininitFile wininit;
  File("old.txt");
  // The new name is created as an empty file before the line is written, so it has a short path.
  // The line puts the target first: new=old.
  EXPECT_TRUE(MoveOnRebootWininit(At("old.txt").c_str(), At("new.txt").c_str()));
  EXPECT_TRUE(Exists(At("new.txt")));
  EXPECT_EQ(ReadBytes(At("new.txt")), "");
  EXPECT_EQ(ReadBytes(wininit.path()),
            "[Rename]\r\n" + ShortPath(At("new.txt")) + "=" + ShortPath(At("old.txt")) + "\r\n");
}

TEST_F(DeletePathTest, WininitWithoutShortNameWritesNothing) {
  WininitFile wininit;
  // A missing source has no short name, so the call fails and wininit.ini is not created.
  EXPECT_FALSE(MoveOnRebootWininit(At("missing.txt").c_str(), nullptr));
  EXPECT_FALSE(Exists(wininit.path()));
}

}  // namespace
