// Fuzz target for the item reader on LZMA streams (datablock/reader.cpp built
// for the LZMA codec) with the second part of the stream decoded by the part
// thread's body (datablock/part_ahead.cpp), run to its end where the
// platform would start the thread. Every input is read twice, with and
// without the part thread, over in-memory files:
//  - without an injected cache failure, a read that succeeds without the
//    thread succeeds with it and delivers the same bytes, and a read that
//    fails without it fails the same way or succeeds (decoding in order
//    fails a whole input chunk that holds damage); the two caches agree
//    where both have bytes;
//  - with one, every read after a read that failed on the cache fails too.
// Input: [0] the cache fails at byte 4096 * [0] (0: never), [1] seed of the
// reads made, then the stream (two header bytes and chunks). Dictionaries
// above 1 MB are lowered to 1 MB, which keeps runs fast.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "datablock/part_ahead.h"
#include "datablock/reader.h"
#include "datablock/reader_io.h"
#include "datablock/reader_steps.h"
#include "tests/decompress/reader_fake_platform.h"

namespace {

constexpr uint8_t LargestDictionaryCode = 16;  // 1 MB
constexpr int MaxReads = 12;

struct FakeFile {
  std::vector<uint8_t> data;
  size_t pos = 0;
  size_t failAt = 0;  // a write that reaches this byte fails, writing nothing (0: none)
};

FakeFile Cache, Out;
bool PartAllowed;

bool WriteAtFake(FakeFile* f, size_t at, const void* data, int32_t count) {
  if (count < 0 || (f->failAt && at + size_t(count) > f->failAt)) return false;
  if (f->data.size() < at + size_t(count)) f->data.resize(at + size_t(count));
  if (count) memcpy(f->data.data() + at, data, size_t(count));
  f->pos = at + size_t(count);
  return true;
}

}  // namespace

bool ReaderReadAt(void* file, int32_t position, void* buffer, int32_t count) {
  FakeFile* f = static_cast<FakeFile*>(file);
  if (position < 0 || count < 0 || size_t(position) + size_t(count) > f->data.size()) return false;
  if (count) memcpy(buffer, f->data.data() + position, size_t(count));
  return true;
}

bool ReaderWriteAt(void* file, int32_t position, const void* data, int32_t count) {
  return position >= 0 && WriteAtFake(static_cast<FakeFile*>(file), size_t(position), data, count);
}

bool ReaderWriteFile(void* file, const void* data, int32_t count) {
  FakeFile* f = static_cast<FakeFile*>(file);
  return WriteAtFake(f, f->pos, data, count);
}

// The part is decoded whole, at once, on the calling thread: as if the
// reader had already asked for the whole stream (so the thread never waits
// for it; the window is the unit tests' concern).
bool ReaderStartPart(PartAhead* part) {
  if (!PartAllowed) return false;
  part->want = StreamLimit;
  PartAheadRun(part);
  return true;
}

// (Never called: the part is finished before the reader goes on.)
void ReaderWaitPart() { abort(); }

namespace {

struct Outcome {
  std::vector<int32_t> results;
  std::vector<std::vector<uint8_t>> data;
  std::vector<uint8_t> cache;
};

// The reads: the first at offset 0 (the header item), then mostly the next
// item, sometimes one read before or offset 0 again; into a buffer or the
// output file.
Outcome ReadAll(uint8_t seed, bool partAllowed, size_t cacheFailAt) {
  Outcome o;
  Cache = FakeFile();
  Cache.failAt = cacheFailAt;
  PartAllowed = partAllowed;
  ReaderStart(&Cache, 0, int32_t(FakeProgram.size()));
  std::vector<int32_t> seen = {0};
  uint32_t rng = seed * 2654435761u + 1;
  for (int i = 0; i < MaxReads; i++) {
    rng = rng * 1103515245u + 12345u;
    const uint32_t r = rng >> 16;
    // (After a failed read the position is undefined: the next one names
    // its item.)
    const bool named = i == 0 || (r & 7) == 0 || o.results.back() < 0;
    int32_t offset = i == 0 ? 0 : named ? seen[(r >> 3) % seen.size()] : -1;
    const bool toFile = (r >> 8) & 1;
    std::vector<uint8_t> got;
    int32_t result;
    if (toFile) {
      Out = FakeFile();
      result = ReadDataItem(offset, &Out, nullptr, 0);
      got = Out.data;
    } else {
      got.assign(1 << 16, 0);
      result = ReadDataItem(offset, nullptr, got.data(), int32_t(got.size()));
      got.resize(result > 0 ? size_t(result) : 0);
    }
    o.results.push_back(result);
    o.data.push_back(got);
    if (result >= 0) seen.push_back(ReaderPosition());
  }
  o.cache = Cache.data;
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  FakeProgram.assign(data + 2, data + size);
  if (FakeProgram[1] > LargestDictionaryCode && FakeProgram[1] <= 32) FakeProgram[1] = LargestDictionaryCode;
  const size_t cacheFailAt = size_t(data[0]) * 4096;

  Outcome parallel = ReadAll(data[1], true, cacheFailAt);
  if (cacheFailAt) {
    bool broken = false;
    for (int32_t r : parallel.results) {
      if (broken && r >= 0) abort();
      broken |= r == ReadErrorWrite;
    }
    return 0;
  }
  Outcome single = ReadAll(data[1], false, 0);
  for (size_t i = 0; i < single.results.size(); i++) {
    if (single.results[i] >= 0) {
      if (parallel.results[i] != single.results[i] || parallel.data[i] != single.data[i]) abort();
    } else if (parallel.results[i] < 0 && parallel.results[i] != single.results[i]) {
      abort();
    }
    // (After the reads part ways, where the next read starts differs.)
    if (parallel.results[i] != single.results[i]) break;
  }
  const size_t common = parallel.cache.size() < single.cache.size() ? parallel.cache.size() : single.cache.size();
  if (common && memcmp(parallel.cache.data(), single.cache.data(), common) != 0) abort();
  return 0;
}
