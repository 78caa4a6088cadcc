// The item reader (datablock/reader.cpp) on the host, over in-memory files:
// items come back by offset, into buffers and files, whatever part of them
// is in the cache already; a failed cache write fails every later read, also
// of items that were in the cache before; a failed file write fails only
// that read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "datablock/reader.h"
#include "datablock/reader_io.h"
#include "tests/decompress/bz2_reframe.h"
#include "tests/decompress/reader_fake_platform.h"

namespace {

struct FakeFile {
  std::vector<uint8_t> data;
  size_t pos = 0;
  int writes = 0;
  int failAt = 0;  // this write fails, having written nothing
};

FakeFile Cache, Out;

}  // namespace

bool ReaderReadAt(void* file, int32_t position, void* buffer, int32_t count) {
  FakeFile* f = static_cast<FakeFile*>(file);
  if (size_t(position) + size_t(count) > f->data.size()) return false;
  if (count) std::memcpy(buffer, f->data.data() + position, size_t(count));
  return true;
}

bool ReaderWriteAt(void* file, int32_t position, const void* data, int32_t count) {
  static_cast<FakeFile*>(file)->pos = size_t(position);
  return ReaderWriteFile(file, data, count);
}

bool ReaderWriteFile(void* file, const void* data, int32_t count) {
  FakeFile* f = static_cast<FakeFile*>(file);
  if (++f->writes == f->failAt) return false;
  if (f->data.size() < f->pos + size_t(count)) f->data.resize(f->pos + size_t(count));
  std::memcpy(f->data.data() + f->pos, data, size_t(count));
  f->pos += size_t(count);
  return true;
}

namespace kova::test {
namespace {

// Items of several sizes, each behind its 4-byte length, compressed into
// several blocks; returns their data offsets. The last one spans several of
// the reader's batches (1 MB).
std::vector<int32_t> MakeProgram(std::vector<Bytes>* items) {
  Bytes stream;
  std::vector<int32_t> offsets;
  for (int i = 0; i < 7; ++i) {
    items->push_back(TextBytes(i < 6 ? size_t(1000 + 90000 * i) : size_t(2500000), uint32_t(i)));
    offsets.push_back(int32_t(stream.size()));
    int32_t n = int32_t(items->back().size());
    stream.insert(stream.end(), reinterpret_cast<uint8_t*>(&n), reinterpret_cast<uint8_t*>(&n) + 4);
    stream.insert(stream.end(), items->back().begin(), items->back().end());
  }
  FakeProgram = CompressToKova(stream, 1);
  return offsets;
}

int32_t Read(int32_t offset, Bytes* out) {
  out->assign(3000000, 0);
  int32_t got = ReadDataItem(offset, nullptr, out->data(), int32_t(out->size()));
  out->resize(got > 0 ? size_t(got) : 0);
  return got;
}

// A fresh cache, and the reader started on the whole program.
void StartReader() {
  Cache = FakeFile();
  ReaderStart(&Cache, 0, int32_t(FakeProgram.size()));
}

TEST(ItemReader, ItemsComeBackByOffsetInAnyOrder) {
  std::vector<Bytes> items;
  std::vector<int32_t> offsets = MakeProgram(&items);
  StartReader();
  Bytes got;
  for (int i : {5, 0, 3, 3, 1}) {
    ASSERT_EQ(Read(offsets[i], &got), int32_t(items[i].size())) << "item " << i;
    EXPECT_TRUE(got == items[i]) << "item " << i;
  }
}

// Copies item i into Out (emptied first); returns the result.
int32_t CopyItem(int32_t offset) {
  Out = FakeFile();
  return ReadDataItem(offset, &Out, nullptr, 0);
}

TEST(ItemReader, ItemsCopiedIntoFilesWhateverPartIsInTheCache) {
  std::vector<Bytes> items;
  std::vector<int32_t> offsets = MakeProgram(&items);
  StartReader();
  // Item 0 is small: its first window holds the start of item 1, which is
  // then partly in the cache. Item 6 is decoded across batches; item 3 is
  // wholly in the cache by then, item 4 again after a read by buffer.
  Bytes got;
  for (int i : {0, 1, 2, 6, 3}) {
    ASSERT_EQ(CopyItem(offsets[i]), int32_t(items[i].size())) << "item " << i;
    EXPECT_TRUE(Out.data == items[i]) << "item " << i;
    EXPECT_EQ(ReaderPosition(), offsets[i] + 4 + int32_t(items[i].size())) << "item " << i;
  }
  int32_t calls = ReaderDecompressCalls();
  ASSERT_EQ(Read(offsets[4], &got), int32_t(items[4].size()));
  ASSERT_EQ(CopyItem(offsets[4]), int32_t(items[4].size()));
  EXPECT_TRUE(Out.data == items[4]);
  EXPECT_EQ(ReaderDecompressCalls(), calls) << "cached items are not decoded again";
  // The read position follows a copy: -1 reads the next item.
  ASSERT_EQ(CopyItem(offsets[5]), int32_t(items[5].size()));
  ASSERT_EQ(Read(-1, &got), int32_t(items[6].size()));
  EXPECT_TRUE(got == items[6]);
}

TEST(ItemReader, FailedFileWriteFailsOnlyThatRead) {
  std::vector<Bytes> items;
  std::vector<int32_t> offsets = MakeProgram(&items);
  // A write to the file that fails: the first one (the part of the item
  // that was in the cache), or one in the middle of the decoded part.
  for (int failAt : {1, 2, 3}) {
    StartReader();
    Bytes got;
    ASSERT_EQ(Read(offsets[0], &got), int32_t(items[0].size()));
    Out = FakeFile();
    Out.failAt = failAt;
    EXPECT_EQ(ReadDataItem(offsets[6], &Out, nullptr, 0), ReadErrorWrite) << "write " << failAt;
    // The item was decoded nonetheless, and the cache still follows the
    // stream: the item and those around it come back without decoding.
    int32_t calls = ReaderDecompressCalls();
    for (int i : {6, 5, 0}) {
      ASSERT_EQ(CopyItem(offsets[i]), int32_t(items[i].size())) << "item " << i;
      EXPECT_TRUE(Out.data == items[i]) << "item " << i;
    }
    EXPECT_EQ(ReaderDecompressCalls(), calls);
  }
}

TEST(ItemReader, FailedCacheWriteFailsEveryLaterRead) {
  std::vector<Bytes> items;
  std::vector<int32_t> offsets = MakeProgram(&items);
  StartReader();
  Bytes got;
  ASSERT_EQ(Read(offsets[0], &got), int32_t(items[0].size()));
  Cache.failAt = Cache.writes + 1;  // the first batch of the next read
  EXPECT_EQ(Read(offsets[4], &got), ReadErrorWrite);
  // The cache no longer follows the stream: nothing is delivered any more,
  // neither items past the failed window nor the one read before.
  for (int i : {4, 5, 0}) EXPECT_EQ(Read(offsets[i], &got), ReadErrorWrite) << "item " << i;
  EXPECT_EQ(CopyItem(offsets[0]), ReadErrorWrite);
  EXPECT_EQ(ReadDataItem(-1, nullptr, got.data(), 10), ReadErrorWrite);
}

}  // namespace
}  // namespace kova::test
