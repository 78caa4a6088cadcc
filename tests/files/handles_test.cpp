// File handles and searches kept by the script as decimal text in variables.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "datablock/locator.h"
#include "datablock/program_file.h"
#include "engine/state.h"
#include "tests/files/files_support.h"

using namespace kova::test;

namespace {

// These are variable numbers: kHandle holds the handle as text, and kResult receives read texts
// and found names.
constexpr int kHandle = 1;
constexpr int kResult = 2;

class HandlesTest : public ScriptTest {
 protected:
  // Opens a file for reading into the handle variable.
  void OpenForReading(const std::string& bytes) {
    WriteFile(At("in.bin"), bytes);
    Exec(OpFileOpen, {kHandle, (int32_t)GENERIC_READ, OPEN_EXISTING, S(At("in.bin"))});
    // ASSERT inside a void helper returns only from the helper, so the calling test keeps running
    // after a failure.
    ASSERT_NE(Var(kHandle), "");
  }
  // Reads until the end; each read's text, then "<error>" at the end.
  std::vector<std::string> ReadAll(int32_t max, bool byteMode = false) {
    // The 20-read cap keeps a read that never fails from hanging the test. A read counts as failed
    // when the error count goes up, and such a read must empty the result.
    std::vector<std::string> reads;
    for (int i = 0; i < 20; i++) {
      int32_t before = Errors();
      // The maximum is passed as text. Operand 1 in byte mode reads a single byte as its decimal
      // value.
      Exec(OpFileRead, {kHandle, kResult, S(std::to_string(max)), byteMode ? 1 : 0});
      if (Errors() != before) {
        EXPECT_EQ(Var(kResult), "");
        reads.push_back("<error>");
        break;
      }
      reads.push_back(Var(kResult));
    }
    // The handle is closed on every path, so the next case can reopen in.bin.
    Exec(OpFileClose, {kHandle});
    return reads;
  }
};

TEST_F(HandlesTest, LineReading) {
  // A read ends after a CR or LF and also takes one directly following byte of the other kind, but
  // not a second byte of the same kind: "\r\r" gives two reads. A zero byte ends a read and is not
  // kept. Reads stop at the maximum, which is capped at 1023, so 1030 bytes give 1023 and then 7.
  struct Case {
    const char* name;
    std::string bytes;
    int32_t max;
    std::vector<std::string> reads;
  } cases[] = {
      {"CR LF", "ab\r\nc", 1023, {"ab\r\n", "c", "<error>"}},
      {"LF CR", "ab\n\rc", 1023, {"ab\n\r", "c", "<error>"}},
      {"two CRs", "\r\r", 1023, {"\r", "\r", "<error>"}},
      {"two LFs then text", "\n\nx", 1023, {"\n", "\n", "x", "<error>"}},
      {"CR LF LF", "a\r\n\n", 1023, {"a\r\n", "\n", "<error>"}},
      {"zero byte", std::string("a\0b", 3), 1023, {"a", "b", "<error>"}},
      {"max 1", "\r\nx", 1, {"\r", "\n", "x", "<error>"}},
      {"max 3", "abcdefg\n", 3, {"abc", "def", "g\n", "<error>"}},
      {"above 1023", std::string(1030, 'z'), 5000,
       {std::string(1023, 'z'), std::string(7, 'z'), "<error>"}},
      {"empty file", "", 1023, {"<error>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenForReading(c.bytes);
    EXPECT_EQ(ReadAll(c.max), c.reads);
  }
}

TEST_F(HandlesTest, ZeroByteIsReadWithoutError) {
  OpenForReading(std::string("\0z", 2));
  // A read that starts at a zero byte returns an empty text without an error, unlike a read at the
  // end of the file.
  Exec(OpFileRead, {kHandle, kResult, S("1023"), 0});
  EXPECT_EQ(Var(kResult), "");
  EXPECT_EQ(Errors(), 0);
  Exec(OpFileClose, {kHandle});
}

TEST_F(HandlesTest, MaximumBelowOneDoesNothing) {
  OpenForReading("abc");
  // Maximums below one, including text that isn't a number, leave the variable as it was and
  // consume no bytes.
  for (const char* max : {"0", "-5", "x"}) {
    SetVar(kResult, "kept");
    Exec(OpFileRead, {kHandle, kResult, S(max), 0});
    EXPECT_EQ(Var(kResult), "kept");
  }
  EXPECT_EQ(Errors(), 0);
  // Nothing was consumed.
  Exec(OpFileRead, {kHandle, kResult, S("1023"), 0});
  EXPECT_EQ(Var(kResult), "abc");
  Exec(OpFileClose, {kHandle});
}

TEST_F(HandlesTest, ByteMode) {
  // Bytes are shown unsigned, so 0xFF reads as "255", not "-1".
  OpenForReading(std::string("\xff\x00\x41", 3));
  EXPECT_EQ(ReadAll(1023, true), (std::vector<std::string>{"255", "0", "65", "<error>"}));
}

TEST_F(HandlesTest, WriteSeekAndReadBack) {
  Exec(OpFileOpen, {kHandle, (int32_t)(GENERIC_READ | GENERIC_WRITE), CREATE_ALWAYS, S(At("out.bin"))});
  ASSERT_NE(Var(kHandle), "");
  Exec(OpFileWrite, {kHandle, S("0123456789"), 0});
  Exec(OpFileWrite, {kHandle, S(""), 0});          // nothing, no error
  // In byte mode the text is parsed as a number and only its low byte is written: 0x141 becomes
  // 0x41.
  Exec(OpFileWrite, {kHandle, S("0x141"), 1});     // the low byte: "A"
  Exec(OpFileWrite, {kHandle, S("10"), 1});        // a line feed
  EXPECT_EQ(Errors(), 0);

  SetVar(kResult, "kept");
  // Position variable -1 means no position is written back.
  Exec(OpFileSeek, {kHandle, -1, S("3"), FILE_BEGIN});  // no position wanted
  EXPECT_EQ(Var(kResult), "kept");
  Exec(OpFileRead, {kHandle, kResult, S("2"), 0});
  EXPECT_EQ(Var(kResult), "34");
  // The file is 12 bytes long, so 2 back from the end is position 10.
  Exec(OpFileSeek, {kHandle, 4, S("-2"), FILE_END});
  EXPECT_EQ(Var(4), "10");
  Exec(OpFileRead, {kHandle, kResult, S("1023"), 0});
  EXPECT_EQ(Var(kResult), "A\n");
  EXPECT_EQ(Errors(), 0);
  Exec(OpFileClose, {kHandle});
  EXPECT_EQ(ReadFile(At("out.bin")), "0123456789A\n");
  // Closing a handle does not clear its variable.
  EXPECT_NE(Var(kHandle), "");  // the closed handle's text stays
}

TEST_F(HandlesTest, EmptyHandleVariable) {
  // With an empty handle, close, find-close and seek do nothing quietly, while write, read and
  // find-next each add one error.
  SetVar(kHandle, "");
  Exec(OpFileClose, {kHandle});
  Exec(OpFindClose, {kHandle});
  Exec(OpFileSeek, {kHandle, kResult, S("0"), FILE_BEGIN});
  EXPECT_EQ(Errors(), 0);
  Exec(OpFileWrite, {kHandle, S("x"), 0});
  EXPECT_EQ(Errors(), 1);
  SetVar(kResult, "old");
  Exec(OpFileRead, {kHandle, kResult, S("10"), 0});
  EXPECT_EQ(Var(kResult), "");
  EXPECT_EQ(Errors(), 2);
  Exec(OpFindNext, {kResult, kHandle});
  EXPECT_EQ(Errors(), 3);
}

TEST_F(HandlesTest, OpenFailure) {
  SetVar(kHandle, "old");
  Exec(OpFileOpen, {kHandle, (int32_t)GENERIC_READ, OPEN_EXISTING, S(At("missing.txt"))});
  EXPECT_EQ(Var(kHandle), "");
  EXPECT_EQ(Errors(), 1);
  // The file's attributes are kept when it is replaced.
  WriteFile(At("hidden.txt"), "x");
  SetFileAttributesA(At("hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
  Exec(OpFileOpen, {kHandle, (int32_t)GENERIC_WRITE, CREATE_ALWAYS, S(At("hidden.txt"))});
  Exec(OpFileClose, {kHandle});
  EXPECT_TRUE(GetFileAttributesA(At("hidden.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(Errors(), 1);
}

TEST_F(HandlesTest, Searches) {
  WriteFile(At("a.dat"), "");
  WriteFile(At("b.dat"), "");
  WriteFile(At("c.txt"), "");
  std::vector<std::string> names;
  Exec(OpFindFirst, {kResult, kHandle, S(At("*.dat"))});
  ASSERT_EQ(Errors(), 0);
  const std::string handle = Var(kHandle);
  ASSERT_NE(handle, "");
  names.push_back(Var(kResult));
  Exec(OpFindNext, {kResult, kHandle});
  names.push_back(Var(kResult));
  EXPECT_EQ(Errors(), 0);
  // Find order is not fixed, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.dat", "b.dat"}));
  // After the last match, find-next adds an error and empties the result but leaves the handle
  // text, and find-close leaves it too.
  Exec(OpFindNext, {kResult, kHandle});
  EXPECT_EQ(Var(kResult), "");
  EXPECT_EQ(Var(kHandle), handle);
  EXPECT_EQ(Errors(), 1);
  Exec(OpFindClose, {kHandle});
  EXPECT_EQ(Var(kHandle), handle);

  SetVar(kResult, "old");
  SetVar(kHandle, "old");
  // A search with no match empties both the result and the handle variable.
  Exec(OpFindFirst, {kResult, kHandle, S(At("*.none"))});
  EXPECT_EQ(Var(kResult), "");
  EXPECT_EQ(Var(kHandle), "");
  EXPECT_EQ(Errors(), 2);
}

TEST_F(HandlesTest, InstallersOwnFilesAreNotReachable) {
  // A variable holding the number of the program file's handle neither
  // reads from nor closes it.
  SetVar(kHandle, std::to_string((long long)(INT_PTR)ProgramFile));
  Exec(OpFileRead, {kHandle, kResult, S("10"), 0});
  EXPECT_EQ(Errors(), 1);
  Exec(OpFileClose, {kHandle});
  char byte;
  // Seeking to 0 and reading one byte works only while the program file's handle is still open.
  SeekProgramFile(0);
  EXPECT_TRUE(ReadProgramFile(&byte, 1));
}

}  // namespace
