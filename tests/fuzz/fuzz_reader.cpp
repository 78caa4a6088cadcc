// Fuzz target for the item reader (datablock/reader.cpp) over an in-memory
// program file and unpack cache, with injected failures. Input: 8 control
// bytes, then the compressed stream.
//   [0] the cache write that fails (0: none), [1] the program-file read that
//   fails (0: none), [2] the output-file write that fails (0: none), [3] the
//   data area's start, [4..7] seed of the item reads made.
// After every read: the cache holds a prefix of the stream (as the decoder
// gives it in one piece; fuzz_decompress holds the decoder to the reference
// decoder), bytes delivered are the item's bytes, and
// once a cache write has failed every later read fails. The cache is also
// refused past CacheLimit bytes, which keeps expanding inputs fast.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "datablock/reader.h"
#include "datablock/reader_io.h"
#include "decompress/decompress.h"

namespace {

constexpr size_t CacheLimit = 1 << 16;

struct FakeFile {
  std::vector<uint8_t> data;
  size_t pos = 0;
  int writes = 0;
  int failAt = 0;  // this write fails (after writing half of it)
};

FakeFile Cache, Out;
bool CacheFailed;  // a cache write has failed
const uint8_t* Program;
size_t ProgramSize, ProgramPos;
int InputReads, InputFailAt;
int32_t DataStartValue;

}  // namespace

bool ReaderSeekFile(void* file, int32_t position) {
  if (position < 0) return false;
  static_cast<FakeFile*>(file)->pos = size_t(position);
  return true;
}

bool ReaderReadFile(void* file, void* buffer, int32_t count, int32_t* got) {
  FakeFile* f = static_cast<FakeFile*>(file);
  size_t n = f->pos < f->data.size() ? f->data.size() - f->pos : 0;
  if (n > size_t(count)) n = size_t(count);
  if (n) memcpy(buffer, f->data.data() + f->pos, n);
  f->pos += n;
  *got = int32_t(n);
  return true;
}

bool ReaderWriteFile(void* file, const void* data, int32_t count) {
  FakeFile* f = static_cast<FakeFile*>(file);
  bool fail = ++f->writes == f->failAt || (f == &Cache && f->pos + size_t(count) > CacheLimit);
  size_t n = fail ? size_t(count) / 2 : size_t(count);
  if (fail && f == &Cache) CacheFailed = true;
  if (f->data.size() < f->pos + n) f->data.resize(f->pos + n);
  if (n) memcpy(f->data.data() + f->pos, data, n);
  f->pos += n;
  return !fail;
}

void ReaderSeekInput(int32_t position) { ProgramPos = size_t(position); }

bool ReaderReadInput(void* buffer, int32_t count) {
  if (++InputReads == InputFailAt || ProgramPos + size_t(count) > ProgramSize) return false;
  if (count) memcpy(buffer, Program + ProgramPos, size_t(count));
  ProgramPos += size_t(count);
  return true;
}

int32_t ReaderDataStart() { return DataStartValue; }
void ReaderProgressStart(int32_t) {}
void ReaderProgressStep(int32_t) {}
void ReaderProgressEnd(bool) {}
DecodeAhead* ReaderAhead(int32_t, int32_t) { return nullptr; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  Cache = FakeFile();
  Out = FakeFile();
  CacheFailed = false;
  Cache.failAt = data[0];
  InputFailAt = data[1];
  InputReads = 0;
  Out.failAt = data[2];
  DataStartValue = data[3];
  uint32_t rng = (uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 |
                  uint32_t(data[7]) << 24) | 1;
  auto next = [&rng](uint32_t bound) {
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    return rng % bound;
  };
  // The stream sits behind a few bytes of "stub" in the program file.
  std::vector<uint8_t> program(16, 0xCC);
  program.insert(program.end(), data + 8, data + size);
  Program = program.data();
  ProgramSize = program.size();
  // The stream in one piece, up to a little more than the cache may hold.
  static UnpackState* whole = new UnpackState();
  std::vector<uint8_t> stream(CacheLimit + (1 << 16));
  DecompressReset(whole);
  whole->nextIn = data + 8;
  whole->availIn = uint32_t(size - 8);
  whole->nextOut = stream.data();
  whole->availOut = uint32_t(stream.size());
  DecompressStep(whole);
  bool capped = whole->availOut == 0;
  stream.resize(stream.size() - whole->availOut);

  ReaderStart(&Cache, 16, int32_t(ProgramSize));
  std::vector<uint8_t> buffer;
  for (int i = 0; i < 8; ++i) {
    int32_t offset = next(4) == 0 ? -1 : int32_t(next(uint32_t(stream.size()) + 64));
    bool toFile = next(3) == 0;
    int32_t bufferSize = int32_t(next(3000));
    buffer.assign(size_t(bufferSize) + 1, 0);
    int32_t position = offset < 0 ? ReaderPosition() : DataStartValue + offset;
    size_t outBefore = Out.data.size();
    Out.pos = outBefore;
    int32_t got = ReadDataItem(offset, toFile ? &Out : nullptr, toFile ? nullptr : buffer.data(),
                               bufferSize);
    if (got < -3) abort();
    // From the read whose cache write failed on, every read fails.
    if (CacheFailed && got >= 0) abort();
    // The cache always holds a prefix of the stream.
    size_t n = Cache.data.size() < stream.size() ? Cache.data.size() : stream.size();
    if (n && memcmp(Cache.data.data(), stream.data(), n) != 0) abort();
    if (!capped && Cache.data.size() > stream.size()) abort();
    if (got < 0) continue;
    // Delivered bytes are the item's.
    size_t at = size_t(position) + 4;
    if (at + size_t(got) > stream.size()) abort();
    int32_t length;
    memcpy(&length, stream.data() + at - 4, 4);
    if (got != (toFile || length < bufferSize ? length : bufferSize)) abort();
    const uint8_t* item = stream.data() + at;
    if (toFile) {
      if (Out.data.size() != outBefore + size_t(got)) abort();
      if (got && memcmp(Out.data.data() + outBefore, item, size_t(got)) != 0) abort();
    } else if (got && memcmp(buffer.data(), item, size_t(got)) != 0) {
      abort();
    }
  }
  return 0;
}
