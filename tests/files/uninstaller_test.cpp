// OpWriteUninstaller: the stub with its patches and the uninstaller's data
// block, read from the fixture installer's items.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/state.h"
#include "tests/files/files_support.h"
#include "tests/files/fixture_items.h"

using namespace kova::test;
namespace ff = kova::test;

namespace {

class UninstallerTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    stub_ = ReadFile(FixturePath()).substr(0, ff::kBlockOffset);
    ASSERT_EQ(stub_.size(), (size_t)ff::kBlockOffset);
  }
  static std::string Item(int item) {
    std::vector<uint8_t> bytes = ff::ItemBytes(item);
    return std::string(bytes.begin(), bytes.end());
  }
  int32_t Write(const std::string& name, int patches, int32_t bufferSize) {
    return Exec(OpWriteUninstaller, {S(name), ff::DataOffset(patches), bufferSize});
  }
  std::string stub_;
};

TEST_F(UninstallerTest, WritesPatchedStubAndDataBlock) {
  SetVar(VarInstallFolder, Dir());
  int32_t size = (int32_t)ff::ItemBytes(ff::kPatchesGood).size();
  EXPECT_EQ(Write("uninst.exe", ff::kPatchesGood, size + 100), 0);
  EXPECT_EQ(Errors(), 0);
  std::string expected = stub_;
  expected.replace(10, 4, "ABCD");
  expected.replace(ff::kBlockOffset - 3, 3, "xyz");  // the 256-byte record ended the list
  expected += Item(ff::kBlockGood);
  EXPECT_EQ(ReadFile(At("uninst.exe")), expected);
  EXPECT_EQ(Log(), std::vector<std::string>{kUninstallerWritten + At("uninst.exe")});

  // A full path; the install folder's trailing backslash is not doubled.
  SetVar(VarInstallFolder, Dir() + "\\");
  MakeFolder(At("other"));
  Write(At("other\\u.exe"), ff::kPatchesGood, size);
  Write("second.exe", ff::kPatchesGood, size);
  EXPECT_EQ(Errors(), 0);
  EXPECT_EQ(ReadFile(At("other\\u.exe")), expected);
  EXPECT_EQ(ReadFile(At("second.exe")), expected);
}

// A target that is no full path (an empty or relative install folder, a
// drive without its root) is neither written nor deleted: a file of that
// name on the current drive's root or in the current folder stays.
TEST_F(UninstallerTest, TargetThatIsNoFullPathIsNotWritten) {
  char before[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, before);
  SetCurrentDirectoryA(Dir().c_str());  // on drive C:
  const std::string name = "kova-refused-" + std::to_string(GetCurrentProcessId()) + ".exe";
  WriteBytes("C:\\" + name, "keep");
  WriteBytes(At(name), "keep");
  int32_t size = (int32_t)ff::ItemBytes(ff::kPatchesGood).size();
  struct Case {
    std::string installFolder, name, target;
  } cases[] = {
      {"", name, "\\" + name},
      {"relative", name, "relative\\" + name},
      {Dir(), "C:" + name, "C:" + name},
  };
  for (const Case& c : cases) {
    SendMessageA(DetailsList, 0x1009 /* LVM_DELETEALLITEMS */, 0, 0);
    ExecFlags[ErrorCount] = 0;
    SetVar(VarInstallFolder, c.installFolder);
    EXPECT_EQ(Write(c.name, ff::kPatchesGood, size), 0);
    EXPECT_EQ(Errors(), 1) << c.target;
    EXPECT_EQ(Log(), std::vector<std::string>{kUninstallerError + c.target});
  }
  EXPECT_EQ(ReadBytes("C:\\" + name), "keep");
  EXPECT_EQ(ReadBytes(At(name)), "keep");
  DeleteFileA(("C:\\" + name).c_str());
  SetCurrentDirectoryA(before);
}

TEST_F(UninstallerTest, EmptyPatchListLeavesTheStubAlone) {
  for (int32_t bufferSize : {0, 64}) {
    Write(At("u.exe"), ff::kPatchesEmpty, bufferSize);
    EXPECT_EQ(Errors(), 0);
    EXPECT_EQ(ReadFile(At("u.exe")), stub_ + Item(ff::kBlockEmpty));
  }
}

TEST_F(UninstallerTest, IncoherentItemsFailTheInstruction) {
  const int32_t longSize = ff::kPatchesLongSize;
  struct Case {
    const char* name;
    std::string target;
    int patches;
    int32_t bufferSize;
    int32_t offsetOverride;  // data offset instead of the item's, when not 0
  } cases[] = {
      {"patch outside the stub", At("u.exe"), ff::kPatchesOutside, 100, 0},
      {"buffer smaller than the item", At("u.exe"), ff::kPatchesLong, longSize - 1, 0},
      {"negative buffer size", At("u.exe"), ff::kPatchesLong, -1, 0},
      {"data offset past the stream", At("u.exe"), ff::kPatchesGood, 100, 0x7FFFFF00},
      {"target cannot be created", At("missing\\u.exe"), ff::kPatchesGood, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExecFlags[ErrorCount] = 0;
    SendMessageA(DetailsList, 0x1009 /* LVM_DELETEALLITEMS */, 0, 0);
    WriteFile(At("u.exe"), "previous");
    int32_t offset = c.offsetOverride ? c.offsetOverride : ff::DataOffset(c.patches);
    EXPECT_EQ(Exec(OpWriteUninstaller, {S(c.target), offset, c.bufferSize}), 0);
    EXPECT_EQ(Errors(), 1);
    EXPECT_FALSE(FileExists(c.target));
    EXPECT_EQ(Log(), std::vector<std::string>{kUninstallerError + c.target});
  }
  // The exact size is enough.
  ExecFlags[ErrorCount] = 0;
  Write(At("u.exe"), ff::kPatchesLong, longSize);
  EXPECT_EQ(Errors(), 0);
  std::string expected = stub_;
  expected.replace(100, longSize - 8, std::string(longSize - 8, 'L'));
  EXPECT_EQ(ReadFile(At("u.exe")), expected + Item(ff::kBlockLong));
}

}  // namespace
