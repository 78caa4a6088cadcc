// The item reader: decompresses the data block's stream lazily, at most once,
// into the unpack cache (a delete-on-close temporary file) and reads items
// back from the cache by data offset. Portable: the platform's part is in
// reader_io.h.
//
// Invariants after every successful call: ReadPos <= Written, the cache
// file's position is ReadPos, the cache holds exactly the first Written bytes
// of the stream, and the decompressor has consumed all of the input buffer.
// A failed cache write breaks the first invariant for good (the cache may
// hold part of a window beyond Written, and that window is never produced
// again), so from then on every read fails.
#include "datablock/reader.h"

#include "datablock/layout.h"
#include "datablock/reader_io.h"

// ---- Codec: fixed when the stub is built (one stub per codec) ----------
#if KOVA_CODEC_LZMA
#include "decompress/lzma_stream.h"
using StreamState = LzmaUnpackState;
#define StreamReset LzmaUnpackReset
#define StreamStep LzmaUnpackStep
const uint32_t ReaderCodecFlag = BlockFlagLzma;
#else
#include "decompress/decompress.h"
using StreamState = UnpackState;
#define StreamReset DecompressReset
#define StreamStep DecompressStep
const uint32_t ReaderCodecFlag = 0;
#endif
// ------------------------------------------------------------------------

void* UnpackCache = reinterpret_cast<void*>(intptr_t(-1));

namespace {

constexpr int32_t InputChunk = 0x4000;
constexpr int32_t OutputWindowSize = 0x8000;
constexpr int32_t StreamLimit = 0x7FFFFFFF;
// Streams shorter than this (compressed) are decoded in order only: a few
// blocks do not pay for the threads.
constexpr int32_t AheadMinStream = 1 << 20;

StreamState Unpack;
int32_t ReadPos;      // stream position of the next read
int32_t Written;      // bytes of the stream in the cache
int32_t InputPos;     // program-file offset of the next compressed byte
int32_t InputEnd;     // program-file offset of the end of the stream
int32_t StreamStart;  // program-file offset of the start of the stream
bool AheadPending;    // decoding ahead is still to be set up
int32_t StepCount;    // decompressor calls made (for tests)
bool CacheBroken;     // a cache write failed
uint8_t InputBuffer[InputChunk];  // compressed input; also the copy buffer
uint8_t OutputWindow[OutputWindowSize];

int32_t Fail(int32_t result) {
  ReaderProgressEnd(false);
  return result;
}

}  // namespace

void ReaderStart(void* cache, int32_t inputPosition, int32_t inputEnd) {
#if !KOVA_CODEC_LZMA
  if (Unpack.ahead) ReaderAhead(0, 0);  // the old stream's workers stop
#endif
  UnpackCache = cache;
  StreamStart = InputPos = inputPosition;
  InputEnd = inputEnd;
  ReadPos = 0;
  Written = 0;
  CacheBroken = false;
  StreamReset(&Unpack);
  // The block-sorting stream decodes ahead on other cores; the LZMA stream
  // in order.
  AheadPending = !ReaderCodecFlag && inputEnd - inputPosition >= AheadMinStream;
}

int32_t ReaderPosition() { return ReadPos; }

int32_t ReaderDecompressCalls() { return StepCount; }

int32_t UnpackUpTo(int32_t need) {
  if (CacheBroken) return ReadErrorWrite;
  int64_t deficit = (int64_t)ReadPos + need - Written;
  if (deficit <= 0) return 0;
  if (AheadPending && Written > 0) {
    // Set up only once more than the start of the stream (the header) is
    // read: a run that stops after the header starts no threads.
    AheadPending = false;
#if !KOVA_CODEC_LZMA
    Unpack.ahead = ReaderAhead(StreamStart, InputEnd);
#endif
  }

  ReaderSeekInput(InputPos);
  if (!ReaderSeekFile(UnpackCache, Written)) return ReadErrorWrite;
  ReaderProgressStart(deficit > StreamLimit ? StreamLimit : (int32_t)deficit);
  int32_t startWritten = Written;

  do {
    int32_t n = InputEnd - InputPos;
    if (n > InputChunk) n = InputChunk;
    if (n < 0) n = 0;
    if (!ReaderReadInput(InputBuffer, n)) return Fail(ReadErrorInput);
    InputPos += n;
    Unpack.nextIn = InputBuffer;
    Unpack.availIn = (uint32_t)n;
    do {
      ReaderProgressStep(Written - startWritten);
      Unpack.nextOut = OutputWindow;
      Unpack.availOut = OutputWindowSize;
      int result = StreamStep(&Unpack);
      StepCount++;
      if (result < 0) return Fail(ReadErrorData);
      int32_t produced = OutputWindowSize - (int32_t)Unpack.availOut;
      if (produced == 0) {
        // No progress is possible: input left over (after the end marker),
        // or the compressed input is exhausted.
        if (Unpack.availIn || n == 0) return Fail(ReadErrorData);
        break;
      }
      if (produced > StreamLimit - Written) return Fail(ReadErrorData);
      if (!ReaderWriteFile(UnpackCache, OutputWindow, produced)) {
        CacheBroken = true;
        return Fail(ReadErrorWrite);
      }
      Written += produced;
    } while (Unpack.availIn);
  } while ((int64_t)ReadPos + need - Written > 0);

  ReaderSeekFile(UnpackCache, ReadPos);
  ReaderProgressEnd(true);
  return 0;
}

int32_t ReadDataItem(int32_t dataOffset, void* outFile, void* buffer, int32_t bufferSize) {
  // (A broken cache fails in UnpackUpTo, which every read calls.)
  if (dataOffset >= 0) {
    int64_t position = (int64_t)ReaderDataStart() + dataOffset;
    if (position > StreamLimit) return ReadErrorData;
    ReadPos = (int32_t)position;
    if (!ReaderSeekFile(UnpackCache, ReadPos)) return ReadErrorData;
  }
  int32_t result = UnpackUpTo(4);
  if (result < 0) return result;

  int32_t length = 0;
  int32_t got = 0;
  if (!ReaderReadFile(UnpackCache, &length, 4, &got) || got != 4) return ReadErrorData;
  ReadPos += 4;
  // A negative length can only come from damage; it is never a read size.
  if (length < 0) return ReadErrorData;
  result = UnpackUpTo(length);
  if (result < 0) return result;

  if (!buffer) {
    int32_t total = 0;
    while (length > 0) {
      int32_t n = length < InputChunk ? length : InputChunk;
      if (!ReaderReadFile(UnpackCache, InputBuffer, n, &got) || got != n) return ReadErrorData;
      if (!ReaderWriteFile(outFile, InputBuffer, n)) return ReadErrorWrite;
      total += n;
      length -= n;
      ReadPos += n;
    }
    return total;
  }

  int32_t n = length < bufferSize ? length : bufferSize;
  if (n < 0) n = 0;
  if (!ReaderReadFile(UnpackCache, buffer, n, &got)) return ReadErrorData;
  ReadPos += got;
  return got;
}
