// The item reader over an LZMA stream in two parts (datablock/reader.cpp
// built for the LZMA codec, datablock/part_ahead.cpp), with the second part
// decoded by a real second thread: every read gives what the same read
// gives when the reader decodes the whole stream itself, also on damaged
// streams, and the cache ends up the same. The platform side (files, the
// thread) is faked over memory here.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "builder/compress/lzma_compressor.h"
#include "datablock/part_ahead.h"
#include "datablock/reader.h"
#include "datablock/reader_io.h"
#include "decompress/lzma_stream.h"
#include "tests/decompress/reader_fake_platform.h"
#include "tests/lzma/lzma_oracle.h"

namespace {

using lzma_oracle::Bytes;

// Both threads reach the cache, so every file operation holds the lock.
std::mutex FileLock;

struct FakeFile {
  Bytes data;
  size_t pos = 0;
  size_t failAt = 0;  // a write that reaches this byte fails, writing nothing (0: none)
};

FakeFile Cache, Out;
bool PartAllowed;                 // the platform has a second thread
std::atomic<int> PartsStarted;
std::atomic<int> PartWaits;  // the second thread waited for the reader
const std::thread::id MainThread = std::this_thread::get_id();
std::vector<std::thread> Threads;

bool WriteLocked(FakeFile* f, size_t at, const void* data, int32_t count) {
  if (f->failAt && at + size_t(count) > f->failAt) return false;
  if (f->data.size() < at + size_t(count)) f->data.resize(at + size_t(count));
  if (count) std::memcpy(f->data.data() + at, data, size_t(count));
  f->pos = at + size_t(count);
  return true;
}

std::atomic<int> AllocationsLeft{-1};  // dictionaries that may still be allocated (-1: any)

}  // namespace

// Dictionary memory (in place of the host tools' plain heap), which a test
// can make run out.
void* LzmaAllocate(uint32_t bytes) {
  if (AllocationsLeft == 0) return nullptr;
  if (AllocationsLeft > 0) AllocationsLeft--;
  return std::malloc(bytes);
}

void LzmaFree(void* block) { std::free(block); }

bool ReaderReadAt(void* file, int32_t position, void* buffer, int32_t count) {
  std::lock_guard<std::mutex> lock(FileLock);
  FakeFile* f = static_cast<FakeFile*>(file);
  if (size_t(position) + size_t(count) > f->data.size()) return false;
  if (count) std::memcpy(buffer, f->data.data() + position, size_t(count));
  return true;
}

bool ReaderWriteAt(void* file, int32_t position, const void* data, int32_t count) {
  std::lock_guard<std::mutex> lock(FileLock);
  return WriteLocked(static_cast<FakeFile*>(file), size_t(position), data, count);
}

bool ReaderWriteFile(void* file, const void* data, int32_t count) {
  std::lock_guard<std::mutex> lock(FileLock);
  FakeFile* f = static_cast<FakeFile*>(file);
  return WriteLocked(f, f->pos, data, count);
}

bool ReaderStartPart(PartAhead* part) {
  if (!PartAllowed) return false;
  PartsStarted++;
  Threads.emplace_back([part] { PartAheadRun(part); });
  return true;
}

void ReaderWaitPart() {
  if (std::this_thread::get_id() != MainThread) PartWaits++;
  std::this_thread::yield();
}

namespace {

constexpr uint32_t Dictionary = 1 << 20;

struct Payload {
  Bytes stream;                 // the compressed stream
  std::vector<int32_t> offsets; // each item's data offset
  std::vector<Bytes> items;
  std::vector<size_t> controls; // compressed offsets of the chunks' control bytes
  size_t secondPart = 0;        // index of the second part's first chunk
};

// Items of random bytes (so that the stream is large enough to be worth a
// second thread) and text, behind their 4-byte lengths, compressed the way
// kovac does it, cut into two parts.
const Payload& MakePayload() {
  static Payload p;
  if (!p.stream.empty()) return p;
  std::mt19937 random(7);
  Bytes stream;
  const size_t sizes[] = {100, 700000, 5000, 1100000, 3, 900000, 0, 600000, 40000};
  for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; i++) {
    Bytes item(sizes[i]);
    for (uint8_t& b : item) b = i % 2 ? (uint8_t)random() : (uint8_t)"parts of a stream "[random() % 18];
    p.offsets.push_back(int32_t(stream.size()));
    int32_t n = int32_t(item.size());
    stream.insert(stream.end(), reinterpret_cast<uint8_t*>(&n), reinterpret_cast<uint8_t*>(&n) + 4);
    stream.insert(stream.end(), item.begin(), item.end());
    p.items.push_back(item);
  }
  kovac::LzmaSettings settings;
  settings.dictionary = Dictionary;
  settings.x86 = true;
  kovac::LzmaStreamCompressor c(
      settings, 2, [&](const uint8_t* d, size_t n) { p.stream.insert(p.stream.end(), d, d + n); },
      stream.size());
  c.Write(stream.data(), stream.size());
  c.Finish();
  for (const lzma_oracle::Chunk& k : lzma_oracle::Chunks(p.stream)) {
    if (k.position && lzma_oracle::ResetsDictionary(k.control)) p.secondPart = p.controls.size();
    p.controls.push_back(k.offset);
  }
  return p;
}

struct Outcome {
  std::vector<int32_t> results;
  std::vector<Bytes> data;
  Bytes cache;
  int partsStarted = 0;
};

// Reads the items in the given order, odd ones into the output file and
// even ones into a buffer, with or without the second thread.
Outcome ReadItems(const Bytes& program, const std::vector<int>& order, bool partAllowed, size_t cacheFailAt = 0) {
  Outcome o;
  FakeProgram = program;
  Cache = FakeFile();
  Cache.failAt = cacheFailAt;
  PartAllowed = partAllowed;
  PartsStarted = 0;
  ReaderStart(&Cache, 0, int32_t(FakeProgram.size()));
  for (int i : order) {
    const Bytes& item = MakePayload().items[size_t(i)];
    Bytes got;
    int32_t r;
    if (i % 2) {
      Out = FakeFile();
      r = ReadDataItem(MakePayload().offsets[size_t(i)], &Out, nullptr, 0);
      got = Out.data;
    } else {
      got.assign(item.size() + 1, 0);
      r = ReadDataItem(MakePayload().offsets[size_t(i)], nullptr, got.data(), int32_t(got.size()));
      got.resize(r > 0 ? size_t(r) : 0);
    }
    o.results.push_back(r);
    o.data.push_back(got);
  }
  // The thread finishes before its cache is looked at (and before the next
  // run reuses its state).
  ReaderStart(&Cache, 0, 0);
  for (std::thread& t : Threads) t.join();
  Threads.clear();
  o.cache = Cache.data;
  o.partsStarted = PartsStarted;
  return o;
}

TEST(LzmaReaderParts, TheSecondThreadGivesWhatDecodingInOrderGives) {
  const Payload& p = MakePayload();
  ASSERT_GT(p.secondPart, 0u) << "the stream was not cut into two parts";
  Bytes program = p.stream;
  const std::vector<int> inOrder = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  // (The stub always reads its header item, the first one, first.)
  const std::vector<int> jumps = {0, 8, 5, 1, 7, 7, 2, 6, 3, 4};
  for (const std::vector<int>& order : {inOrder, jumps}) {
    Outcome parallel = ReadItems(program, order, true);
    Outcome single = ReadItems(program, order, false);
    EXPECT_EQ(parallel.partsStarted, 1);
    EXPECT_EQ(single.partsStarted, 0);
    EXPECT_EQ(parallel.results, single.results);
    for (size_t k = 0; k < order.size(); k++) {
      EXPECT_EQ(parallel.results[k], int32_t(p.items[size_t(order[k])].size())) << k;
      EXPECT_TRUE(parallel.data[k] == p.items[size_t(order[k])]) << k;
    }
    EXPECT_TRUE(parallel.cache == single.cache);
  }
}

TEST(LzmaReaderParts, DamageFailsOnlyReadsThatNeedWhatCouldNotBeDecoded) {
  // Decoding in order fails a read when the input chunk (16 KB) that it
  // decodes holds damage, even if the read's own bytes came before it; the
  // second thread's reads fail only when they need bytes beyond the damage.
  // So every read that succeeds in order succeeds with the thread, with the
  // same bytes, and a read that fails in order either fails the same way
  // or comes back whole.
  const Payload& p = MakePayload();
  ASSERT_GT(p.secondPart, 0u);
  const std::vector<int> inOrder = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  // (The second thread starts only when the chunk headers up to the second
  // part make sense.)
  auto compare = [&](const Bytes& program, int partsStarted) {
    Outcome parallel = ReadItems(program, inOrder, true);
    Outcome single = ReadItems(program, inOrder, false);
    EXPECT_EQ(parallel.partsStarted, partsStarted);
    bool failed = false;
    for (size_t k = 0; k < inOrder.size(); k++) {
      const Bytes& item = p.items[size_t(inOrder[k])];
      failed |= single.results[k] < 0;
      if (single.results[k] >= 0) {
        EXPECT_EQ(parallel.results[k], single.results[k]) << k;
        EXPECT_TRUE(parallel.data[k] == single.data[k]) << k;
      } else if (parallel.results[k] >= 0) {
        EXPECT_EQ(parallel.results[k], int32_t(item.size())) << k;
        EXPECT_TRUE(parallel.data[k] == item) << k;
      } else {
        EXPECT_EQ(parallel.results[k], single.results[k]) << k;
      }
    }
    EXPECT_TRUE(failed);
  };
  // A chunk that is not one (control byte 0x10) in the middle of the first
  // part, as the second part's first chunk, in the middle of the second
  // part and as its last chunk, and a damaged end marker.
  const size_t n = p.controls.size();
  const size_t damaged[] = {p.controls[p.secondPart / 2], p.controls[p.secondPart],
                            p.controls[(p.secondPart + n) / 2], p.controls[n - 1], p.stream.size() - 1};
  for (size_t at : damaged) {
    SCOPED_TRACE(at);
    Bytes program = p.stream;
    program[at] = 0x10;
    compare(program, at > p.controls[p.secondPart]);
  }
  // A stream cut short inside the second part.
  SCOPED_TRACE("cut short");
  compare(Bytes(p.stream.begin(), p.stream.begin() + long(p.stream.size() - 5000)), 1);
}

TEST(LzmaReaderParts, TheSecondThreadDecodesNoMoreThanTheReadsNeedAndAWindow) {
  // (This test program's window is 256 KB.) After reads of the first two
  // items only, the thread has decoded as much of its part as those reads
  // needed in all, and the window, and waits, instead of decoding the whole
  // part into the cache.
  static_assert(PartWindow == 256 << 10, "the window these tests are built with");
  const Payload& p = MakePayload();
  size_t partStart = lzma_oracle::Chunks(p.stream)[p.secondPart].position;
  FakeProgram = p.stream;
  Cache = FakeFile();
  PartAllowed = true;
  PartsStarted = 0;
  PartWaits = 0;
  ReaderStart(&Cache, 0, int32_t(FakeProgram.size()));
  size_t farthest = 0;
  for (int i : {0, 1}) {
    Bytes got(p.items[size_t(i)].size() + 1);
    ASSERT_EQ(ReadDataItem(p.offsets[size_t(i)], nullptr, got.data(), int32_t(got.size())),
              int32_t(p.items[size_t(i)].size()));
    farthest = size_t(p.offsets[size_t(i)]) + 4 + p.items[size_t(i)].size();
  }
  ASSERT_LT(farthest, partStart);
  ASSERT_EQ(PartsStarted, 1);
  for (int k = 0; k < 10000 && PartWaits == 0; k++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GT(PartWaits, 0) << "the second thread never waited";
  {
    std::lock_guard<std::mutex> lock(FileLock);
    // (What one input chunk decodes to may go past the window.)
    EXPECT_GE(Cache.data.size(), partStart + farthest + (256 << 10));
    EXPECT_LE(Cache.data.size(), partStart + farthest + (256 << 10) + (64 << 10));
  }
  // The rest reads as before; leaving the stream ends the thread.
  for (int i : {8, 4, 3}) {
    Bytes got(p.items[size_t(i)].size() + 1);
    EXPECT_EQ(ReadDataItem(p.offsets[size_t(i)], nullptr, got.data(), int32_t(got.size())),
              int32_t(p.items[size_t(i)].size()));
    got.resize(p.items[size_t(i)].size());
    EXPECT_TRUE(got == p.items[size_t(i)]) << i;
  }
  ReaderStart(&Cache, 0, 0);
  for (std::thread& t : Threads) t.join();
  Threads.clear();
}

TEST(LzmaReaderParts, WithoutMemoryForASecondDictionaryTheReaderDecodesInOrder) {
  // A 32-bit process may have room for the reader's dictionary (allocated
  // when it reads the stream header) and not for the second thread's: the
  // thread is then not started, and every read still succeeds.
  const Payload& p = MakePayload();
  const std::vector<int> order = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  AllocationsLeft = 1;
  Outcome o = ReadItems(p.stream, order, true);
  AllocationsLeft = -1;
  EXPECT_EQ(o.partsStarted, 0);
  for (size_t k = 0; k < order.size(); k++) {
    EXPECT_EQ(o.results[k], int32_t(p.items[k].size())) << k;
    EXPECT_TRUE(o.data[k] == p.items[k]) << k;
  }
  EXPECT_TRUE(o.cache == ReadItems(p.stream, order, false).cache);
}

TEST(LzmaReaderParts, FailedCacheWriteOfTheSecondThreadFailsEveryLaterRead) {
  const Payload& p = MakePayload();
  // The cache cannot grow past 3 MB: the second thread's write there
  // fails. Items that lie wholly before it come back; the first read that
  // needs more fails as a failed write, and so does every read after it,
  // also of items read before.
  const std::vector<int> order = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0};
  Outcome o = ReadItems(p.stream, order, true, 3 << 20);
  size_t firstFailure = order.size();
  for (size_t k = 0; k < order.size(); k++) {
    if (o.results[k] < 0) {
      if (firstFailure == order.size()) firstFailure = k;
      EXPECT_EQ(o.results[k], ReadErrorWrite) << k;
    } else {
      EXPECT_EQ(firstFailure, order.size()) << "a read succeeded after a failed one: " << k;
      EXPECT_TRUE(o.data[k] == p.items[size_t(order[k])]) << k;
    }
  }
  EXPECT_LT(firstFailure, order.size());
  EXPECT_GT(firstFailure, 0u);
}

}  // namespace
