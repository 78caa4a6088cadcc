// Finding, verifying and reading data blocks under Wine, on installers the
// real writer produced (see make_fixtures.cpp) and on damaged copies.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "datablock/header_load.h"
#include "datablock/layout.h"
#include "datablock/loaded_script.h"
#include "datablock/locator.h"
#include "datablock/program_file.h"
#include "datablock/reader.h"
#include "engine/state.h"
#include "startup/fatal_texts.h"

namespace {

// Maps a host path onto drive Z: with every slash turned into a backslash, so "/tmp/f" becomes
// "Z:\tmp\f".
std::string WinPath(const std::string& unixPath) {
  std::string out = "Z:";
  for (char c : unixPath) out += c == '/' ? '\\' : c;
  return out;
}

const std::string kFixtures = WinPath(KOVA_FIXTURES);

// Reads the whole file in 64 KiB chunks; a file that cannot be opened gives an empty vector, which
// SetUp's check on items.bin catches.
std::vector<uint8_t> Slurp(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

// The ASSERT returns from this function early when the file cannot be created, so nothing is
// written and the current test fails.
void Spit(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// The items make_fixtures.cpp wrote, in order.
const size_t kItemSizes[] = {100, 2500000, 0, 50000};
// The data block's file offset in the fixture installers, a multiple of 512; the damage cases
// below reach its header item size at +20 and its total length at +24 from here.
constexpr int kBlockOffset = 1536;

// Each test gets a scratch folder named after the process, set as the engine's temp folder, and
// the reference item bytes from items.bin; TearDown undoes the globals an Open left behind and
// empties the folder.
class DataBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    scratch_ = std::string(temp) + "kova-datablock-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(scratch_.c_str(), nullptr);
    lstrcpyA(Var(VarTempFolder), (scratch_ + "\\").c_str());
    items_ = Slurp(kFixtures + "\\items.bin");
    ASSERT_FALSE(items_.empty());
  }
  void TearDown() override {
    // Closes the handles first, since an open handle into a scratch file could keep DeleteFileA
    // from removing it.
    Close();
    std::string pattern = scratch_ + "\\*";
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(pattern.c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
      // Only files are deleted here; the tests create no subfolders, so the folder is empty when
      // RemoveDirectoryA runs.
      do DeleteFileA((scratch_ + "\\" + found.cFileName).c_str());
      while (FindNextFileA(h, &found));
      FindClose(h);
    }
    RemoveDirectoryA(scratch_.c_str());
  }
  // Puts every global that OpenDataBlockFile and the reader set back to a fresh start: both
  // handles closed and invalid, no header, not uninstaller mode, not silent.
  static void Close() {
    if (ProgramFile != INVALID_HANDLE_VALUE) CloseHandle(ProgramFile);
    if (UnpackCache != INVALID_HANDLE_VALUE) CloseHandle(UnpackCache);
    ProgramFile = UnpackCache = INVALID_HANDLE_VALUE;
    Header = nullptr;
    UninstallerMode = 0;
    ExecFlags[SilentRun] = 0;
  }
  // Treats path as the running program. Flags stand in for command-line switches (BlockFlagSilent
  // for /S, BlockFlagNoCrc for /NCRC). The result is nullptr on success, otherwise the fatal text.
  const char* Open(const std::string& path, uint32_t flags = 0) {
    Close();
    lstrcpyA(Var(VarProgramFolder), path.c_str());
    return OpenDataBlockFile(flags);
  }
  // Each damaged case gets its own numbered file, so no case opens a file an earlier one left
  // behind.
  std::string Copy(const std::vector<uint8_t>& bytes) {
    std::string path = scratch_ + "\\case" + std::to_string(counter_++) + ".exe";
    Spit(path, bytes);
    return path;
  }
  // Offset of an item within the data stream: every earlier item takes a 4-byte length and its
  // bytes, so item 2 sits at (4+100)+(4+2500000) = 2500108.
  static int32_t DataOffset(int item) {
    int32_t offset = 0;
    for (int i = 0; i < item; i++) offset += 4 + (int32_t)kItemSizes[i];
    return offset;
  }
  // items.bin holds the items back to back without length words, so item 3 starts at 100+2500000+0
  // = 2500100.
  std::vector<uint8_t> Expected(int item) const {
    size_t start = 0;
    for (int i = 0; i < item; i++) start += kItemSizes[i];
    return std::vector<uint8_t>(items_.begin() + start, items_.begin() + start + kItemSizes[item]);
  }

  std::string scratch_;
  std::vector<uint8_t> items_;
  int counter_ = 0;
};

TEST_F(DataBlock, FindsVerifiesAndLoadsTheHeader) {
  std::vector<uint8_t> file = Slurp(kFixtures + "\\good.exe");
  DataBlockHeader stored;
  memcpy(&stored, file.data() + kBlockOffset, sizeof stored);

  ASSERT_EQ(Open(kFixtures + "\\good.exe"), nullptr);
  EXPECT_EQ(BlockOffset, kBlockOffset);
  ASSERT_NE(Header, nullptr);
  EXPECT_EQ(HeaderItemSize, stored.headerItemSize);
  // The stream opens with the header item's 4-byte length and its bytes, so data offsets count
  // from just after them.
  EXPECT_EQ(DataStart, 4 + stored.headerItemSize);
  // The fixture writes this entry as {0, 0}, so a match shows that loading filled it in.
  EXPECT_EQ(Header->blocks[BlockData].offset, 4 + stored.headerItemSize);
  EXPECT_EQ(Blocks[BlockPages].data, (uint8_t*)Header + 288);
  EXPECT_EQ(ExecFlags[SilentRun], 0);
  EXPECT_EQ(UninstallerMode, 0);
  // Opening cuts the file name off, leaving only the folder in the program-folder variable.
  EXPECT_STREQ(Var(VarProgramFolder), kFixtures.c_str());
}

TEST_F(DataBlock, CommandLineSilentFlagSetsTheHeaderBit) {
  // "/S" sets the silent bit in a header whose own flags lack it.
  ASSERT_EQ(Open(kFixtures + "\\good.exe", BlockFlagSilent), nullptr);
  EXPECT_TRUE(Header->flags & HeaderFlagSilent);
  EXPECT_NE(ExecFlags[SilentRun], 0);
}

TEST_F(DataBlock, ReadsEveryItemInAnyOrderDecompressingOnce) {
  ASSERT_EQ(Open(kFixtures + "\\good.exe"), nullptr);
  std::vector<uint8_t> buffer(60000);
  // Reading the last item first makes the reader decode the stream up to its end; the call count
  // after it is the baseline for the reads below.
  ASSERT_EQ(ReadDataItem(DataOffset(3), nullptr, buffer.data(), (int32_t)buffer.size()), 50000);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 50000), Expected(3));
  int32_t calls = ReaderDecompressCalls();

  ASSERT_EQ(ReadDataItem(DataOffset(0), nullptr, buffer.data(), (int32_t)buffer.size()), 100);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 100), Expected(0));
  EXPECT_EQ(ReaderDecompressCalls(), calls) << "the first item came from the cache";

  // -1 continues right after a complete read: item 1 follows item 0.
  std::vector<uint8_t> big(kItemSizes[1]);
  // After item 0 was read in full, -1 picks up at item 1's length word.
  ASSERT_EQ(ReadDataItem(-1, nullptr, big.data(), (int32_t)big.size()), (int32_t)big.size());
  EXPECT_EQ(big, Expected(1));
  // Item 2's length is 0, so nothing is copied and the reader moves on to item 3's length word,
  // which the next check confirms.
  EXPECT_EQ(ReadDataItem(-1, nullptr, buffer.data(), 10), 0) << "item 2 is empty";
  EXPECT_EQ(ReaderPosition(), DataStart + DataOffset(3));
  EXPECT_EQ(ReaderDecompressCalls(), calls);
}

TEST_F(DataBlock, BufferLimitsFilesAndErrors) {
  ASSERT_EQ(Open(kFixtures + "\\good.exe"), nullptr);
  uint8_t small[10];
  // A buffer smaller than the item gets the item's first bytes, and the result is the buffer size,
  // not the item's length.
  EXPECT_EQ(ReadDataItem(DataOffset(0), nullptr, small, sizeof small), 10);
  const std::vector<uint8_t> first = Expected(0);
  EXPECT_EQ(std::vector<uint8_t>(small, small + 10), std::vector<uint8_t>(first.begin(), first.begin() + 10));
  EXPECT_EQ(ReadDataItem(DataOffset(0), nullptr, small, -5), 0) << "negative size reads nothing";

  // The whole item into a file.
  std::string out = scratch_ + "\\item1.bin";
  HANDLE file = CreateFileA(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // With a file handle and no buffer, the whole item goes to the file and the result is its full
  // length.
  EXPECT_EQ(ReadDataItem(DataOffset(1), file, nullptr, 0), (int32_t)kItemSizes[1]);
  CloseHandle(file);
  EXPECT_EQ(Slurp(out), Expected(1));

  // A handle that refuses writes gives -2.
  HANDLE readOnly = CreateFileA(out.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(ReadDataItem(DataOffset(0), readOnly, nullptr, 0), ReadErrorWrite);
  CloseHandle(readOnly);

  // Past the end of the stream: -3, also for a huge offset.
  int32_t end = DataOffset(4);
  // DataOffset(4) lies just past item 3, where there is no length word left to read.
  EXPECT_EQ(ReadDataItem(end, nullptr, small, sizeof small), ReadErrorData);
  EXPECT_EQ(ReadDataItem(0x7FFFFFF0, nullptr, small, sizeof small), ReadErrorData);
  // An offset inside an item reads garbage as a length: never past buffers.
  int32_t r = ReadDataItem(DataOffset(1) + 7, nullptr, small, sizeof small);
  // Bytes inside item 1 are taken as a length; the only outcomes allowed are the data error or at
  // most the 10 bytes the buffer holds.
  EXPECT_TRUE(r == ReadErrorData || (r >= 0 && r <= 10)) << r;
}

TEST_F(DataBlock, DamagedFilesAreRefused) {
  const std::vector<uint8_t> good = Slurp(kFixtures + "\\good.exe");
  // The flip positions below, up to n - 5, need a file of more than 2000 bytes.
  ASSERT_GT(good.size(), 2000u);
  const size_t n = good.size();
  struct Damage {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Damage> cases;
  auto flipped = [&](size_t at) {
    std::vector<uint8_t> b = good;
    b[at] ^= 0x40;
    return b;
  };
  cases.push_back({"truncated by one byte", std::vector<uint8_t>(good.begin(), good.end() - 1)});
  cases.push_back({"truncated inside the stream", std::vector<uint8_t>(good.begin(), good.begin() + kBlockOffset + 300)});
  // Keeping 20 bytes of the block cuts it before its header item size field.
  cases.push_back({"truncated inside the header", std::vector<uint8_t>(good.begin(), good.begin() + kBlockOffset + 20)});
  cases.push_back({"empty file", {}});
  // Flips at the first checked byte, in the stub past it, inside the block past its header, in the
  // middle, just before the 4-byte trailer and in the trailer itself.
  for (size_t at : {size_t(512), size_t(900), size_t(kBlockOffset + 30), n / 2, n - 5, n - 1})
    cases.push_back({"flipped byte", flipped(at)});
  {
    std::vector<uint8_t> b = good;
    b.insert(b.begin() + kBlockOffset, 100, 0);  // block no longer 512-aligned
    cases.push_back({"misaligned block", b});
  }
  {
    std::vector<uint8_t> b = good;
    // One more than the bytes from the block to the end of the file.
    int32_t huge = (int32_t)(n - kBlockOffset + 1);
    memcpy(&b[kBlockOffset + 24], &huge, 4);
    cases.push_back({"total length beyond the file", b});
  }
  // Each total is too small to hold the block header and its trailer.
  for (int32_t total : {0, 27, 31, -1}) {
    std::vector<uint8_t> b = good;
    memcpy(&b[kBlockOffset + 24], &total, 4);
    cases.push_back({"total length too small", b});
  }
  for (int32_t size : {0, -1, INT32_MAX}) {
    std::vector<uint8_t> b = good;
    memcpy(&b[kBlockOffset + 20], &size, 4);
    cases.push_back({"bad header item size", b});
  }
  {
    std::vector<uint8_t> b(20000);
    uint32_t x = 99;
    // Pseudo-random bytes with no data block anywhere in them.
    for (auto& c : b) c = (uint8_t)(x = x * 1103515245 + 12345) >> 3;
    cases.push_back({"garbage", b});
  }
  for (const Damage& d : cases) {
    std::string path = Copy(d.bytes);
    const char* r = Open(path);
    ASSERT_NE(r, nullptr) << d.what;
    EXPECT_STREQ(r, TEXT_DAMAGED) << d.what;
  }
}

TEST_F(DataBlock, DamageOutsideTheCheckedRangeIsHarmless) {
  const std::vector<uint8_t> good = Slurp(kFixtures + "\\good.exe");
  std::vector<uint8_t> first = good;
  first[100] ^= 0xFF;  // the first 512 bytes are never covered
  EXPECT_EQ(Open(Copy(first)), nullptr);
  std::vector<uint8_t> appended = good;
  // Bytes after the block's declared total length are ignored.
  appended.insert(appended.end(), 5000, 0xAB);
  EXPECT_EQ(Open(Copy(appended)), nullptr);
}

TEST_F(DataBlock, NoCrcSwitchAndForceCrc) {
  const std::vector<uint8_t> good = Slurp(kFixtures + "\\good.exe");
  // Damage late in the stream, inside the last item's compressed data.
  std::vector<uint8_t> late = good;
  // 400 bytes from the end lies inside item 3's compressed data, well before the trailer.
  late[good.size() - 400] ^= 0x10;
  std::string path = Copy(late);
  EXPECT_STREQ(Open(path), TEXT_DAMAGED);
  EXPECT_EQ(Open(path, BlockFlagNoCrc), nullptr) << "/NCRC skips the check";

  // forcecrc.exe was written with the force flag, which makes the check run even when /NCRC is
  // given.
  std::vector<uint8_t> forced = Slurp(kFixtures + "\\forcecrc.exe");
  forced[forced.size() - 400] ^= 0x10;
  EXPECT_STREQ(Open(Copy(forced), BlockFlagNoCrc), TEXT_DAMAGED) << "force wins over /NCRC";

  // A block without trailer reaching exactly the end of the file.
  ASSERT_EQ(Open(kFixtures + "\\nocrc.exe"), nullptr);
  std::vector<uint8_t> buffer(60000);
  // Reading the last item in full shows that the block without a trailer still runs to the file's
  // end.
  ASSERT_EQ(ReadDataItem(DataOffset(3), nullptr, buffer.data(), (int32_t)buffer.size()), 50000);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 50000), Expected(3));
}

}  // namespace
