// The thread that decodes an LZMA stream's second part into the unpack
// cache (contract in part_ahead.h). It takes the same steps as the reader
// (reader_steps.h) with a decoder, input and batch of its own, so damaged
// data fails at the point where decoding in order would fail.
#include "datablock/part_ahead.h"

#include "datablock/reader.h"
#include "datablock/reader_io.h"
#include "datablock/reader_steps.h"
#include "decompress/lzma_stream.h"

namespace {

LzmaUnpackState Unpack;
uint8_t Input[InputChunk];
uint8_t Batch[BatchSize];

// Writes the batch to the cache at `done` and publishes it.
bool Flush(PartAhead* p, int32_t fill) {
  int32_t done = p->done;  // (only this thread writes it)
  if (fill && !ReaderWriteAt(p->cache, done, Batch, fill)) return false;
  PartStore(&p->done, done + fill);
  return true;
}

// Ends the part with `result`, having written what was decoded before it
// (ReadErrorWrite when that write fails).
int32_t Stop(PartAhead* p, int32_t fill, int32_t result) {
  return Flush(p, fill) ? result : ReadErrorWrite;
}

// Waits while the thread has decoded PartWindow more of its part than the
// reader wants in all, having written its batch for the reader first; 0
// when it may decode more, else the part's result (PartStopped, or
// ReadErrorWrite when that write fails).
int32_t Hold(PartAhead* p, int32_t* fill) {
  for (;;) {
    if (PartLoad(&p->stop)) return PartStopped;
    if (p->done + *fill - p->start - PartLoad(&p->want) < PartWindow) return 0;
    if (*fill) {
      if (!Flush(p, *fill)) return ReadErrorWrite;
      *fill = 0;
    }
    ReaderWaitPart();
  }
}

int32_t Decode(PartAhead* p) {
  int32_t at = p->input;
  int32_t fill = 0;
  for (;;) {
    if (int32_t held = Hold(p, &fill)) return held;
    int32_t n = p->inputEnd - at;
    if (n > InputChunk) n = InputChunk;
    if (n < 0) n = 0;
    if (!ReaderReadInputAt(at, Input, n)) return Stop(p, fill, ReadErrorInput);
    at += n;
    Unpack.nextIn = Input;
    Unpack.availIn = (uint32_t)n;
    do {
      if (fill > BatchSize - OutputWindowSize) {
        if (!Flush(p, fill)) return ReadErrorWrite;
        fill = 0;
      }
      Unpack.nextOut = Batch + fill;
      Unpack.availOut = OutputWindowSize;
      int result = LzmaUnpackStep(&Unpack);
      if (result < 0) return Stop(p, fill, ReadErrorData);
      int32_t produced = OutputWindowSize - (int32_t)Unpack.availOut;
      if (produced > StreamLimit - p->done - fill) return Stop(p, fill, ReadErrorData);
      fill += produced;
      if (result == PartEnded) return Stop(p, fill, PartEnded);
      if (produced == 0) {
        if (Unpack.availIn || n == 0) return Stop(p, fill, ReadErrorData);
        break;
      }
    } while (Unpack.availIn);
  }
}

}  // namespace

bool PartAheadPrepare(PartAhead* p) {
  LzmaUnpackRelease(&Unpack);  // (the dictionary of an earlier stream's part)
  LzmaUnpackResetAt(&Unpack, (uint32_t)p->start);
  Unpack.nextIn = p->header;
  Unpack.availIn = 2;
  Unpack.nextOut = Batch;
  Unpack.availOut = 0;
  // (The header has been read by decoding in order already: only the
  // dictionary's memory can be missing.)
  return LzmaUnpackStep(&Unpack) >= 0;
}

void PartAheadRelease() { LzmaUnpackRelease(&Unpack); }

void PartAheadRun(PartAhead* p) { PartStore(&p->result, Decode(p)); }
