// The item reader: decompresses the data block's stream lazily, at most once,
// into the unpack cache (a delete-on-close temporary file) and reads items
// back from the cache by data offset. Portable: the platform's part is in
// reader_io.h.
//
// Decoded windows collect in a batch (zero-filled memory of the process, not
// part of the program file) and go to the cache in large writes. An item
// copied into a file is not read back: the part of it already in the cache
// is copied from there, the rest is written to the file from the batch,
// right after the batch has gone to the cache.
// The decoder steps (input chunks, output windows) are the same whatever
// the batch size, so damaged data fails at the same point.
//
// A large LZMA stream in two parts has its second part decoded by another
// thread (part_ahead.h): decoding in order stops where that part starts,
// and from there on the cache grows as the thread's progress allows.
//
// Invariants after every successful call: ReadPos <= Written, the cache
// holds exactly the first Written bytes of the stream (and, with a second
// part ahead, the thread's bytes from its start on), the batch is empty and
// the decompressor has consumed all of the input buffer. A failed cache
// write breaks the first invariant for good (the cache may hold part of a
// batch beyond Written, and those windows are never produced again), so
// from then on every read fails.
#include "datablock/reader.h"

#include "datablock/layout.h"
#include "datablock/reader_io.h"
#include "datablock/reader_steps.h"

// ---- Codec: fixed when the stub is built (one stub per codec) ----------
#if KOVA_CODEC_LZMA
#include "datablock/part_ahead.h"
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

void* UnpackCache;  // INVALID_HANDLE_VALUE from the start of the run

namespace {

// Streams shorter than this (compressed) are decoded in order only: a few
// blocks do not pay for the threads (the fuzz targets make it small).
#ifndef KOVA_READER_AHEAD_MIN
#define KOVA_READER_AHEAD_MIN (1 << 20)
#endif
constexpr int32_t AheadMinStream = KOVA_READER_AHEAD_MIN;

StreamState Unpack;
int32_t ReadPos;      // stream position of the next read
int32_t Written;      // bytes of the stream in the cache
int32_t InputPos;     // program-file offset of the next compressed byte
int32_t InputEnd;     // program-file offset of the end of the stream
int32_t StreamStart;  // program-file offset of the start of the stream
bool AheadPending;    // decoding ahead is still to be set up
int32_t StepCount;    // decompressor calls made (for tests)
bool CacheBroken;     // a cache write failed
uint8_t InputBuffer[InputChunk];  // compressed input
// Decoded bytes not yet in the cache (they follow Written); also the buffer
// that copies cached bytes into files.
uint8_t Batch[BatchSize];
// The file that receives the stream's bytes from ReadPos up to CopyEnd as
// they reach the cache (null: none, or its write failed).
void* CopyTarget;
int32_t CopyEnd;
#if KOVA_CODEC_LZMA
PartAhead Part;
bool PartRunning;  // the second part is decoded by the other thread
#endif

// Writes the stream's bytes [ReadPos, ReadPos + n), at data, to the file
// that the copied item goes to; a failed write ends the copy, leaving
// ReadPos short of CopyEnd.
void Deliver(const uint8_t* data, int32_t n) {
  if (ReaderWriteFile(CopyTarget, data, n)) ReadPos += n;
  else CopyTarget = nullptr;
}

// Writes the batch's fill bytes to the cache, and those of them that the
// copied item needs to its file. Returns result, or ReadErrorWrite when the
// cache write fails (the earlier failure).
int32_t Flush(int32_t fill, int32_t result) {
  if (fill) {
    if (!ReaderWriteAt(UnpackCache, Written, Batch, fill)) {
      CacheBroken = true;
      return ReadErrorWrite;
    }
    int32_t from = ReadPos - Written;
    Written += fill;
    int32_t end = CopyEnd < Written ? CopyEnd : Written;
    if (CopyTarget && end > ReadPos) Deliver(Batch + from, end - ReadPos);
  }
  return result;
}

int32_t Fail(int32_t result) {
  ReaderProgressEnd(false);
  return result;
}

#if KOVA_CODEC_LZMA
// Finds the stream's second part (its first chunk after the first that
// resets the dictionary) by walking the chunk headers, and hands it to the
// other thread. Nothing happens when there is none, when the reader is past
// it already, or when a header cannot be read or makes no sense: decoding
// in order then meets whatever is wrong. Nor when there is no memory for a
// second dictionary: decoding in order goes on with its own.
void StartPart() {
  uint8_t h[6];
  ReaderSeekInput(StreamStart);
  if (!ReaderReadInput(Part.header, 2)) return;
  int64_t at = StreamStart + 2;
  int64_t position = 0;
  for (bool first = true;; first = false) {
    if (InputEnd - at < (int64_t)sizeof h || !ReaderReadInput(h, sizeof h)) return;
    int header = LzmaChunkHeaderSize(h[0]);
    if (!header) return;  // the end marker, or damage
    if (!first && LzmaChunkResetsDictionary(h[0])) break;
    at += header + LzmaChunkPackedSize(h);
    position += LzmaChunkUnpackedSize(h);
    if (position > StreamLimit) return;
    ReaderSeekInput((int32_t)at);
  }
  if (position < Written) return;
  Part.cache = UnpackCache;
  Part.input = (int32_t)at;
  Part.inputEnd = InputEnd;
  Part.start = Part.done = (int32_t)position;
  Part.result = 0;
  Part.want = Written;
  Part.stop = 0;
  if (!PartAheadPrepare(&Part)) return;
  PartRunning = ReaderStartPart(&Part);
  if (!PartRunning) PartAheadRelease();
}

// Waits until the other thread has brought the cache up to goal; its error
// when it stopped short of it.
int32_t WaitForPart(int64_t goal) {
  const int32_t from = Written;
  for (;;) {
    int32_t result = PartLoad(&Part.result);
    Written = PartLoad(&Part.done);
    if (goal <= Written) break;
    if (result) {
      if (result == ReadErrorWrite) CacheBroken = true;
      return Fail(result == PartEnded ? ReadErrorData : result);
    }
    ReaderProgressStep(Written - from);
    ReaderWaitPart();
  }
  ReaderProgressEnd(true);
  return 0;
}
#endif

}  // namespace

void ReaderStart(void* cache, int32_t inputPosition, int32_t inputEnd) {
#if KOVA_CODEC_LZMA
  // The thread of an earlier stream finishes before its state is reused.
  if (PartRunning) PartStore(&Part.stop, 1);
  while (PartRunning && !PartLoad(&Part.result)) ReaderWaitPart();
  PartRunning = false;
#else
  if (Unpack.ahead) ReaderAhead(0, 0);  // the old stream's workers stop
#endif
  UnpackCache = cache;
  StreamStart = InputPos = inputPosition;
  InputEnd = inputEnd;
  ReadPos = 0;
  Written = 0;
  CacheBroken = false;
#if KOVA_CODEC_LZMA
  LzmaUnpackRelease(&Unpack);  // (the dictionary of an earlier stream)
#endif
  StreamReset(&Unpack);
  // The block-sorting stream decodes ahead on other cores; the LZMA stream's
  // second part is decoded by another thread.
  AheadPending = inputEnd - inputPosition >= AheadMinStream;
}

int32_t ReaderPosition() { return ReadPos; }

int32_t ReaderDecompressCalls() { return StepCount; }

int32_t UnpackUpTo(int32_t need) {
  if (CacheBroken) return ReadErrorWrite;
  int64_t goal = (int64_t)ReadPos + need;
  int64_t deficit = goal - Written;
  if (deficit <= 0) return 0;
  if (AheadPending && Written > 0) {
    // Set up only once more than the start of the stream (the header) is
    // read: a run that stops after the header starts no threads.
    AheadPending = false;
#if KOVA_CODEC_LZMA
    StartPart();
#else
    Unpack.ahead = ReaderAhead(StreamStart, InputEnd);
#endif
  }

  ReaderProgressStart(deficit > StreamLimit ? StreamLimit : (int32_t)deficit);
#if KOVA_CODEC_LZMA
  // The other thread decodes as much of its part as the reader has asked for
  // in all, and a window more (part_ahead.h).
  if (PartRunning && goal > Part.want) PartStore(&Part.want, goal > StreamLimit ? StreamLimit : (int32_t)goal);
  // Decoding in order ends where the other thread's part starts.
  const int32_t partStart = PartRunning ? Part.start : StreamLimit;
  if (Written >= partStart) return WaitForPart(goal);
#endif
  ReaderSeekInput(InputPos);
  int32_t done = 0;  // bytes decoded in this call
  int32_t fill = 0;  // of them, bytes in the batch

  // On a failure, what was decoded before it still goes to the cache.
  do {
    int32_t n = InputEnd - InputPos;
    if (n > InputChunk) n = InputChunk;
    if (n < 0) n = 0;
    if (!ReaderReadInput(InputBuffer, n)) return Fail(Flush(fill, ReadErrorInput));
    InputPos += n;
    Unpack.nextIn = InputBuffer;
    Unpack.availIn = (uint32_t)n;
    do {
      ReaderProgressStep(done);
      if (fill > BatchSize - OutputWindowSize) {  // no room for a window
        if (Flush(fill, 0)) return Fail(ReadErrorWrite);
        fill = 0;
      }
      Unpack.nextOut = Batch + fill;
      Unpack.availOut = OutputWindowSize;
      int result = StreamStep(&Unpack);
      StepCount++;
      if (result < 0) return Fail(Flush(fill, ReadErrorData));
      int32_t produced = OutputWindowSize - (int32_t)Unpack.availOut;
      if (produced == 0) {
        // No progress is possible: input left over (after the end marker),
        // or the compressed input is exhausted.
        if (Unpack.availIn || n == 0) return Fail(Flush(fill, ReadErrorData));
        break;
      }
      if (produced > StreamLimit - Written - fill) return Fail(Flush(fill, ReadErrorData));
      fill += produced;
      done += produced;
#if KOVA_CODEC_LZMA
      if (fill >= partStart - Written) {
        // The rest is the other thread's (the same bytes, decoded there).
        if (Flush(partStart - Written, 0)) return Fail(ReadErrorWrite);
        return WaitForPart(goal);
      }
#endif
    } while (Unpack.availIn);
  } while (goal - Written - fill > 0);

  if (Flush(fill, 0)) return Fail(ReadErrorWrite);
  ReaderProgressEnd(true);
  return 0;
}

int32_t ReadDataItem(int32_t dataOffset, void* outFile, void* buffer, int32_t bufferSize) {
  CopyTarget = nullptr;  // (left set by the previous copy)
  // (A broken cache fails in UnpackUpTo, which every read calls.)
  if (dataOffset >= 0) {
    int64_t position = (int64_t)ReaderDataStart() + dataOffset;
    if (position > StreamLimit) return ReadErrorData;
    ReadPos = (int32_t)position;
  }
  int32_t result = UnpackUpTo(4);
  if (result < 0) return result;

  int32_t length = 0;
  if (!ReaderReadAt(UnpackCache, ReadPos, &length, 4)) return ReadErrorData;
  ReadPos += 4;
  // A negative length can only come from damage; it is never a read size.
  if (length < 0) return ReadErrorData;

  if (!buffer) {
    // The part of the item in the cache is copied from there, the rest is
    // written as it is decoded (or, when another thread decoded it, copied
    // from the cache once it is all there). The decoding goes on after a
    // failed write to the file, so that its errors come first, as they
    // would if the whole item were decoded before being copied.
    int64_t end = (int64_t)ReadPos + length;
    CopyTarget = outFile;
    // (An end past the stream limit is never reached: the decoding fails.)
    CopyEnd = (int32_t)end;
    for (;;) {
      while (CopyTarget && ReadPos < Written && ReadPos < end) {
        int32_t n = (end < Written ? (int32_t)end : Written) - ReadPos;
        if (n > BatchSize) n = BatchSize;
        if (!ReaderReadAt(UnpackCache, ReadPos, Batch, n)) return ReadErrorData;
        Deliver(Batch, n);
      }
      if (Written >= end) break;
      result = UnpackUpTo((int32_t)(end - ReadPos));
      if (result < 0) return result;
    }
    return ReadPos == end ? length : ReadErrorWrite;  // else a file write failed
  }

  result = UnpackUpTo(length);
  if (result < 0) return result;
  int32_t n = length < bufferSize ? length : bufferSize;
  if (n < 0) n = 0;
  if (!ReaderReadAt(UnpackCache, ReadPos, buffer, n)) return ReadErrorData;
  ReadPos += n;
  return n;
}
