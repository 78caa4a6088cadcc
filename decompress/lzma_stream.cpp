// The data block's LZMA stream: header, dictionary, chunk decoder, and the
// x86 filter stage when the stream asks for it.
#include "decompress/lzma_stream.h"

#include "datablock/layout.h"

namespace {

enum Phase : uint8_t {
  PhaseHeader,    // reading the two header bytes
  PhaseRunning,
  PhaseDraining,  // end marker read; the stage still holds output
  PhaseEnded,
  PhaseFailed,
};

int Fail(LzmaUnpackState* s) {
  s->phase = PhaseFailed;
  return -4;
}

// Without a filter the decoder writes straight into the window.
int StepPlain(LzmaUnpackState* s) {
  LzmaDecoder* d = &s->decoder;
  for (;;) {
    d->nextOut = s->nextOut;
    d->availOut = s->availOut;
    int r = LzmaDecode(d);
    s->nextOut = d->nextOut;
    s->availOut = d->availOut;
    if (r == LzmaNewSegment) continue;
    if (r == LzmaDamaged) return Fail(s);
    if (r == LzmaEnd) {
      s->phase = PhaseEnded;
      return 4;
    }
    return 0;
  }
}

// With the x86 filter the decoder writes into the stage, the filter
// converts there, and final bytes move on into the window.
int StepFiltered(LzmaUnpackState* s) {
  LzmaDecoder* d = &s->decoder;
  for (;;) {
    uint32_t n = s->stageDone - s->stageBegin;
    if (n > s->availOut) n = s->availOut;
    const uint8_t* from = s->stage + s->stageBegin;
    LzmaCopy(s->nextOut, from, n);
    s->nextOut += n;
    s->availOut -= n;
    s->stageBegin += n;
    if (s->stageBegin < s->stageDone) return 0;  // the window is full
    if (s->phase == PhaseDraining) {
      s->phase = PhaseEnded;
      return 4;
    }

    // Bytes that are not final yet move to the front; decode behind them.
    uint32_t keep = s->stageEnd - s->stageDone;
    for (uint32_t i = 0; i < keep; i++) s->stage[i] = s->stage[s->stageDone + i];
    s->stageBegin = s->stageDone = 0;
    d->nextOut = s->stage + keep;
    d->availOut = LzmaStageSize - keep;
    int r = LzmaDecode(d);
    s->stageEnd = LzmaStageSize - d->availOut;
    if (r == LzmaDamaged) return Fail(s);
    s->stageDone = X86FilterDecode(&s->x86, s->stage, s->stageEnd);
    if (r == LzmaNewSegment || r == LzmaEnd) {
      // The segment's last bytes stay as they are; the next segment starts
      // the filter afresh at its own position.
      s->stageDone = s->stageEnd;
      X86FilterReset(&s->x86, d->total);
      if (r == LzmaEnd) s->phase = PhaseDraining;
      continue;
    }
    if (s->stageEnd == keep) return 0;  // the input is used up
  }
}

}  // namespace

bool LzmaStreamSettings(const uint8_t* header, uint8_t* filter, uint32_t* dictionarySize) {
  if (header[0] >= LzmaFilterCount || header[1] > LzmaMaxDictionaryCode) return false;
  *filter = header[0];
  *dictionarySize = LzmaDictionarySize(header[1]);
  return true;
}

void LzmaUnpackReset(LzmaUnpackState* s) { LzmaUnpackResetAt(s, 0); }

void LzmaUnpackResetAt(LzmaUnpackState* s, uint32_t origin) {
  s->origin = origin;
  s->phase = PhaseHeader;
  s->headerHave = 0;
  s->dictionary = nullptr;
  s->stageBegin = s->stageDone = s->stageEnd = 0;
}

void LzmaUnpackRelease(LzmaUnpackState* s) {
  if (s->dictionary) LzmaFree(s->dictionary);
  s->dictionary = nullptr;
  s->phase = PhaseFailed;
}

int LzmaUnpackStep(LzmaUnpackState* s) {
  if (s->phase == PhaseEnded) return -1;
  if (s->phase == PhaseFailed) return -4;
  if (s->phase == PhaseHeader) {
    while (s->headerHave < LzmaStreamHeaderSize) {
      if (!s->availIn) return 0;
      s->header[s->headerHave++] = *s->nextIn++;
      s->availIn--;
    }
    uint8_t filter;
    uint32_t size;
    if (!LzmaStreamSettings(s->header, &filter, &size)) return Fail(s);
    s->dictionary = (uint8_t*)LzmaAllocate(size + LzmaRingExtra);
    if (!s->dictionary) return Fail(s);
    LzmaDecoderReset(&s->decoder, s->dictionary, size);
    s->decoder.total = s->origin;
    X86FilterReset(&s->x86, s->origin);
    s->phase = PhaseRunning;
  }
  LzmaDecoder* d = &s->decoder;
  d->nextIn = s->nextIn;
  d->availIn = s->availIn;
  int r = s->header[0] == LzmaFilterX86 ? StepFiltered(s) : StepPlain(s);
  s->nextIn = d->nextIn;
  s->availIn = d->availIn;
  return r;
}
