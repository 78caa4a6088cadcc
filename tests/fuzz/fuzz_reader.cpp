// Fuzz target for the item reader (datablock/reader.cpp) over an in-memory
// program file and unpack cache, with injected failures, held to a plain
// model of the reader that runs beside it: one decoder step per input chunk
// and output window, each window written to its cache at once, items read
// back from the cache in 16 KB pieces. Input: 8 control bytes, then the
// compressed stream.
//   [0] the cache fails at byte 512 * [0] (0: never), [1] the program-file
//   read that fails (0: none), [2] the output file fails at byte 512 * [2]
//   of all that was written to it (0: never), [3] the data area's start,
//   [4..7] seed of the item reads made.
// A write that reaches the failing byte writes the bytes before it and
// fails; the cache also fails at CacheLimit, which keeps expanding inputs
// fast. After every read the reader and the model agree on the result, the
// cache's content and, until a cache write has failed, the number of
// decoder steps made so far; the bytes
// delivered are the item's; an item copied into the file on a failed read
// has left a prefix of it there, at least what the model left. The reader
// is built with a batch of two windows (KOVA_READER_BATCH_WINDOWS), so that
// full batches are written in the middle of a read.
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
  size_t failAt = 0;  // a write that reaches this byte fails (0: none)
};

// Writes count bytes at f's position; a write that reaches the failing byte
// writes what comes before it and fails.
bool WriteFake(FakeFile* f, const void* data, size_t count) {
  size_t n = count;
  if (f->failAt && f->pos + count > f->failAt) n = f->failAt > f->pos ? f->failAt - f->pos : 0;
  if (f->data.size() < f->pos + n) f->data.resize(f->pos + n);
  if (n) memcpy(f->data.data() + f->pos, data, n);
  f->pos += n;
  return n == count;
}

bool ReadFake(FakeFile* f, void* buffer, size_t count) {
  if (f->pos + count > f->data.size()) return false;
  if (count) memcpy(buffer, f->data.data() + f->pos, count);
  f->pos += count;
  return true;
}

size_t CacheFailAt(size_t failAt) { return failAt && failAt < CacheLimit ? failAt : CacheLimit; }

FakeFile Cache, Out;
const uint8_t* Program;
size_t ProgramSize, ProgramPos;
int InputReads, InputFailAt;
int32_t DataStartValue;

// The model: the reader's algorithm in its plainest form, over files and a
// decoder of its own.
struct Model {
  UnpackState* unpack = new UnpackState();
  FakeFile cache, out;
  size_t inputPos = 0;
  int inputReads = 0;
  int32_t readPos = 0, written = 0, steps = 0;
  bool broken = false;
  uint8_t window[0x8000];

  void Start() {
    DecompressReset(unpack);
    cache = FakeFile();
    out = FakeFile();
    inputPos = 16;
    inputReads = 0;
    readPos = written = steps = 0;
    broken = false;
  }

  int32_t UnpackUpTo(int32_t need) {
    if (broken) return ReadErrorWrite;
    if ((int64_t)readPos + need - written <= 0) return 0;
    cache.pos = size_t(written);
    uint8_t input[0x4000];
    do {
      size_t n = ProgramSize - inputPos < sizeof input ? ProgramSize - inputPos : sizeof input;
      if (++inputReads == InputFailAt) return ReadErrorInput;
      memcpy(input, Program + inputPos, n);
      inputPos += n;
      unpack->nextIn = input;
      unpack->availIn = uint32_t(n);
      do {
        unpack->nextOut = window;
        unpack->availOut = sizeof window;
        int result = DecompressStep(unpack);
        steps++;
        if (result < 0) return ReadErrorData;
        int32_t produced = int32_t(sizeof window - unpack->availOut);
        if (produced == 0) {
          if (unpack->availIn || n == 0) return ReadErrorData;
          break;
        }
        if (produced > 0x7FFFFFFF - written) return ReadErrorData;
        if (!WriteFake(&cache, window, size_t(produced))) {
          broken = true;
          return ReadErrorWrite;
        }
        written += produced;
      } while (unpack->availIn);
    } while ((int64_t)readPos + need - written > 0);
    cache.pos = size_t(readPos);
    return 0;
  }

  int32_t Read(int32_t offset, bool toFile, uint8_t* buffer, int32_t bufferSize) {
    if (offset >= 0) {
      if ((int64_t)DataStartValue + offset > 0x7FFFFFFF) return ReadErrorData;
      readPos = DataStartValue + offset;
      cache.pos = size_t(readPos);
    }
    int32_t result = UnpackUpTo(4);
    if (result < 0) return result;
    int32_t length;
    if (!ReadFake(&cache, &length, 4)) return ReadErrorData;
    readPos += 4;
    if (length < 0) return ReadErrorData;
    result = UnpackUpTo(length);
    if (result < 0) return result;
    if (!toFile) {
      int32_t n = length < bufferSize ? length : bufferSize;
      if (n < 0) n = 0;
      if (!ReadFake(&cache, buffer, size_t(n))) return ReadErrorData;
      readPos += n;
      return n;
    }
    uint8_t piece[0x4000];
    for (int32_t left = length; left > 0;) {
      int32_t n = left < 0x4000 ? left : 0x4000;
      if (!ReadFake(&cache, piece, size_t(n))) return ReadErrorData;
      if (!WriteFake(&out, piece, size_t(n))) return ReadErrorWrite;
      left -= n;
      readPos += n;
    }
    return length;
  }
};

}  // namespace

bool ReaderReadAt(void* file, int32_t position, void* buffer, int32_t count) {
  if (position < 0 || count < 0) return false;
  FakeFile* f = static_cast<FakeFile*>(file);
  f->pos = size_t(position);
  return ReadFake(f, buffer, size_t(count));
}

bool ReaderWriteAt(void* file, int32_t position, const void* data, int32_t count) {
  if (position < 0 || count < 0) return false;
  FakeFile* f = static_cast<FakeFile*>(file);
  f->pos = size_t(position);
  return WriteFake(f, data, size_t(count));
}

bool ReaderWriteFile(void* file, const void* data, int32_t count) {
  return count >= 0 && WriteFake(static_cast<FakeFile*>(file), data, size_t(count));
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
  static Model* model = new Model();
  model->Start();
  Cache = FakeFile();
  Out = FakeFile();
  Cache.failAt = model->cache.failAt = CacheFailAt(size_t(data[0]) * 512);
  InputFailAt = data[1];
  InputReads = 0;
  Out.failAt = model->out.failAt = size_t(data[2]) * 512;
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
  stream.resize(stream.size() - whole->availOut);

  ReaderStart(&Cache, 16, int32_t(ProgramSize));
  int32_t stepsBefore = ReaderDecompressCalls();
  std::vector<uint8_t> buffer, modelBuffer;
  bool failedBefore = false;
  for (int i = 0; i < 8; ++i) {
    // After a failed read the read position is undefined: the next read
    // names its item.
    int32_t offset = next(4) == 0 && !failedBefore ? -1 : int32_t(next(uint32_t(stream.size()) + 64));
    bool toFile = next(3) == 0;
    int32_t bufferSize = int32_t(next(3000));
    buffer.assign(size_t(bufferSize) + 1, 0);
    modelBuffer.assign(size_t(bufferSize) + 1, 0);
    int32_t position = offset < 0 ? ReaderPosition() : DataStartValue + offset;
    size_t outBefore = Out.data.size();
    Out.pos = outBefore;
    model->out.pos = model->out.data.size();
    int32_t got = ReadDataItem(offset, toFile ? &Out : nullptr, toFile ? nullptr : buffer.data(),
                               bufferSize);
    int32_t expected = model->Read(offset, toFile, modelBuffer.data(), bufferSize);
    if (got != expected) abort();
    // Until a cache write fails (the reader finds out a batch later).
    if (!model->broken && ReaderDecompressCalls() - stepsBefore != model->steps) abort();
    if (Cache.data != model->cache.data) abort();
    // The cache always holds a prefix of the stream.
    size_t n = Cache.data.size() < stream.size() ? Cache.data.size() : stream.size();
    if (n && memcmp(Cache.data.data(), stream.data(), n) != 0) abort();
    failedBefore = got < 0;
    if (got < 0) {
      // A failed copy leaves a prefix of the item in the file, at least as
      // much as the model did.
      size_t left = Out.data.size() - outBefore;
      if (left < model->out.data.size() - outBefore) abort();
      if (left && size_t(position) + 4 + left > stream.size()) abort();
      if (left && memcmp(Out.data.data() + outBefore, stream.data() + position + 4, left) != 0)
        abort();
      Out.data.resize(outBefore);
      model->out.data.resize(outBefore);
      continue;
    }
    if (ReaderPosition() != model->readPos) abort();
    // Delivered bytes are the item's.
    size_t at = size_t(position) + 4;
    if (at + size_t(got) > stream.size()) abort();
    const uint8_t* item = stream.data() + at;
    if (toFile) {
      if (Out.data.size() != outBefore + size_t(got)) abort();
      if (got && memcmp(Out.data.data() + outBefore, item, size_t(got)) != 0) abort();
      if (model->out.data != Out.data) abort();
    } else if (got && memcmp(buffer.data(), item, size_t(got)) != 0) {
      abort();
    }
  }
  return 0;
}
