// The file and folder instructions: attributes, rename, full path, search
// path, temporary file, delete, remove folder, file time and copy.
#include <windows.h>
#include <shellapi.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/state.h"
#include "tests/files/files_support.h"

using namespace kova::test;

namespace {

class FileOpsTest : public ScriptTest {};

TEST_F(FileOpsTest, Attributes) {
  const DWORD wanted = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  WriteFile(At("a.txt"), "x");
  Exec(OpSetFileAttributes, {S(At("a.txt")), (int32_t)wanted});
  EXPECT_EQ(GetFileAttributesA(At("a.txt").c_str()) & wanted, wanted);
  EXPECT_EQ(Errors(), 0);
  Exec(OpSetFileAttributes, {S(At("missing.txt")), FILE_ATTRIBUTE_NORMAL});
  EXPECT_EQ(Errors(), 1);
  SetFileAttributesA(At("a.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FileOpsTest, RenameCases) {
  struct Case {
    const char* name;
    bool targetExists;
    bool sourceExists;
    int32_t rebootOk;
    int errors;
    int pending;
    const char* logPrefix;  // null: no line
  } cases[] = {
      {"plain rename", false, true, 0, 0, 0, kRename},
      {"target exists, no fallback", true, true, 0, 1, 0, nullptr},
      {"target exists, left to the reboot", true, true, 1, 0, 1, kRenameOnReboot},
      {"source missing, fallback allowed", false, false, 1, 1, 0, nullptr},
  };
  PendingRenames pending;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTree(At("old.txt"));
    RemoveTree(At("new.txt"));
    if (c.sourceExists) WriteFile(At("old.txt"), "old");
    if (c.targetExists) WriteFile(At("new.txt"), "new");
    ExecFlags[ErrorCount] = 0;
    ExecFlags[RebootPending] = 0;
    SendMessageA(DetailsList, LVM_DELETEALLITEMS, 0, 0);
    // Paths are cleaned: a trailing backslash and invalid characters go.
    EXPECT_EQ(Exec(OpRename, {S(At("old.txt") + "\\"), S(At("n|ew.txt")), c.rebootOk}), 0);
    EXPECT_EQ(Errors(), c.errors);
    EXPECT_EQ(ExecFlags[RebootPending], c.pending);
    std::vector<std::string> log = Log();
    if (c.logPrefix) {
      EXPECT_EQ(log, std::vector<std::string>{c.logPrefix + At("old.txt") + "->" + At("new.txt")});
    } else {
      EXPECT_TRUE(log.empty());
    }
  }
  // The plain rename really moved the file.
  RemoveTree(At("new.txt"));
  WriteFile(At("old.txt"), "moved");
  Exec(OpRename, {S(At("old.txt")), S(At("new.txt")), 0});
  EXPECT_EQ(ReadFile(At("new.txt")), "moved");
  EXPECT_FALSE(FileExists(At("old.txt")));
}

TEST_F(FileOpsTest, GetFullPath) {
  WriteFile(At("MixedCase.txt"), "x");
  MakeFolder(At("sub"));
  SetCurrentDirectoryA(Dir().c_str());
  SetVar(3, "old");
  // Long form: the last component as stored, found relative to the
  // current folder.
  Exec(OpGetFullPath, {S("mixedcase.TXT"), 3, 1});
  EXPECT_EQ(Var(3), At("MixedCase.txt"));
  EXPECT_EQ(Errors(), 0);
  // Short form.
  Exec(OpGetFullPath, {S(At("MixedCase.txt")), 3, 0});
  EXPECT_EQ(Var(3), ShortPath(At("MixedCase.txt")));
  EXPECT_EQ(Errors(), 0);
  // Missing file: error and an empty result.
  Exec(OpGetFullPath, {S(At("sub\\nofile.txt")), 3, 1});
  EXPECT_EQ(Var(3), "");
  EXPECT_EQ(Errors(), 1);
  // A path ending in a backslash is not looked up.
  Exec(OpGetFullPath, {S(At("nothere\\")), 3, 1});
  EXPECT_EQ(Var(3), At("nothere\\"));
  EXPECT_EQ(Errors(), 1);
}

TEST_F(FileOpsTest, SearchPathAndTempFile) {
  WriteFile(At("findme.txt"), "x");
  SetCurrentDirectoryA(Dir().c_str());
  Exec(OpSearchPath, {4, S("findme.txt")});
  EXPECT_EQ(Var(4), At("findme.txt"));
  EXPECT_EQ(Errors(), 0);
  SetVar(4, "old");
  Exec(OpSearchPath, {4, S("kova-not-anywhere.txt")});
  EXPECT_EQ(Var(4), "");
  EXPECT_EQ(Errors(), 1);

  Exec(OpGetTempFile, {5, S(Dir())});
  EXPECT_EQ(Errors(), 1);
  std::string made = Var(5);
  EXPECT_EQ(made.rfind(At("kv"), 0), 0u) << made;
  EXPECT_TRUE(FileExists(made));
  EXPECT_EQ(ReadFile(made), "");
  Exec(OpGetTempFile, {5, S(At("no-such-folder"))});
  EXPECT_EQ(Var(5), "");
  EXPECT_EQ(Errors(), 2);
}

TEST_F(FileOpsTest, DeleteFileAndRemoveDirectoryPassPathsOn) {
  MakeFolder(At("tree"));
  MakeFolder(At("tree\\sub"));
  WriteFile(At("tree\\sub\\a.log"), "x");
  WriteFile(At("b.log"), "x");
  WriteFile(At("c.txt"), "x");
  Exec(OpDeleteFile, {S(At("*.log")), 0});
  EXPECT_FALSE(FileExists(At("b.log")));
  EXPECT_TRUE(FileExists(At("c.txt")));
  // The folder path is cleaned (the trailing backslash and "|" go).
  Exec(OpRemoveDirectory, {S(At("tr|ee\\")), 1 | 2});
  EXPECT_FALSE(FileExists(At("tree")));
  EXPECT_EQ(Errors(), 0);
  Exec(OpDeleteFile, {S(At("missing.txt")), 8});
  EXPECT_EQ(Errors(), 1);
  EXPECT_EQ(Log().size(), 4u);
}

TEST_F(FileOpsTest, GetFileTime) {
  WriteFile(At("t.txt"), "x");
  // 0x01D2345687654321: the low half is negative as a signed number.
  FILETIME time = {0x87654321u, 0x01D23456u};
  HANDLE h = CreateFileA(At("t.txt").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &time));
  CloseHandle(h);

  Exec(OpGetFileTime, {6, 7, S(At("t.txt"))});
  EXPECT_EQ(Var(6), std::to_string((int32_t)0x01D23456));
  EXPECT_EQ(Var(7), std::to_string((int32_t)0x87654321));
  EXPECT_EQ(Errors(), 0);
  // One variable for both: it ends with the high half.
  Exec(OpGetFileTime, {6, 6, S(At("t.txt"))});
  EXPECT_EQ(Var(6), std::to_string((int32_t)0x01D23456));
  Exec(OpGetFileTime, {6, 7, S(At("missing.txt"))});
  EXPECT_EQ(Var(6), "");
  EXPECT_EQ(Var(7), "");
  EXPECT_EQ(Errors(), 1);
}

TEST_F(FileOpsTest, CopyFiles) {
  const int32_t quiet = FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT | FOF_NOCONFIRMMKDIR;
  MakeFolder(At("src"));
  WriteFile(At("src\\one.txt"), "one");
  WriteFile(At("src\\two.txt"), "two");
  MakeFolder(At("dst"));
  Exec(OpCopyFiles, {S(At("src\\*.txt")), S(At("dst")), quiet});
  EXPECT_EQ(ReadFile(At("dst\\one.txt")), "one");
  EXPECT_EQ(ReadFile(At("dst\\two.txt")), "two");
  EXPECT_EQ(Errors(), 0);
  EXPECT_EQ(Log(), std::vector<std::string>{kCopyTo + At("dst")});

  Exec(OpCopyFiles, {S(At("nothing-here.txt")), S(At("dst")), quiet});
  EXPECT_EQ(Errors(), 1);
  EXPECT_EQ(Log(), (std::vector<std::string>{kCopyTo + At("dst"), kCopyTo + At("dst"),
                                             kCopyFailed}));
}

TEST_F(FileOpsTest, CopyFilesRefusesATextWithNoRoomForItsListEnd) {
  // 1023 characters fill the scratch buffer: the list's second zero would
  // land in the next buffer (the destination).
  Exec(OpCopyFiles, {S(std::string(1023, 'a')), S(At("dst")), FOF_NOERRORUI | FOF_SILENT});
  EXPECT_EQ(Errors(), 1);
  EXPECT_EQ(Log(), std::vector<std::string>{kCopyFailed});
}

}  // namespace
