// Fuzz target for the decompressor. Input: one control byte, then the
// compressed stream. The stream is decoded
//  - in one piece, and in chunks and windows whose sizes follow from the
//    control byte: same result and bytes;
//  - by the reference decoder in the tests (plain arrays, bit-by-bit
//    Huffman walk): same result and bytes;
//  - with a worker thread decoding blocks ahead: same result, bytes and, call
//    by call, the same bytes produced and consumed as the run in one piece.
// Output is bounded so that each run stays fast. The decoder's arrays are
// separated by poisoned gaps (KOVA_ARRAY_GUARDS), so that the sanitizer sees
// a run from one array into the next; a disagreement aborts.
#include <sanitizer/asan_interface.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <utility>
#include <vector>

#include "decompress/decode_ahead.h"
#include "decompress/decompress.h"
#include "tests/decompress/ahead_host.h"
#include "tests/decompress/reference_decoder.h"

namespace {

constexpr size_t MaxOutput = 1 << 16;

struct Outcome {
  int result = 0;
  std::vector<uint8_t> out;
  bool capped = false;
  std::vector<std::pair<uint32_t, uint32_t>> trace;  // produced, consumed per call
};

#define POISON(s, field) ASAN_POISON_MEMORY_REGION((s)->field, sizeof((s)->field))

UnpackState* State() {
  static UnpackState* s = [] {
    UnpackState* s = new UnpackState();
    POISON(s, guard0), POISON(s, guard1), POISON(s, guard2), POISON(s, guard3);
    POISON(s, guard4), POISON(s, guard5), POISON(s, guard6), POISON(s, guard7);
    POISON(s, guard8), POISON(s, guard9), POISON(s, guard10), POISON(s, guard11);
    POISON(s, guard12), POISON(s, guard13), POISON(s, guard14), POISON(s, guard15);
    POISON(s, guard16), POISON(s, guard17), POISON(s, guard18);
    return s;
  }();
  return s;
}

// The worker's state comes from AheadAllocate, unpoisoned; the in-order
// state above is poisoned and also runs jobs while it waits.
DecodeAhead* Ahead() {
  static DecodeAhead* a = kova::test::HostAhead(1);
  return a;
}

Outcome Decode(const uint8_t* data, size_t size, uint32_t seed, bool ahead) {
  UnpackState* s = State();
  DecompressReset(s);
  if (ahead) {
    kova::test::HostRestart(Ahead(), data, uint32_t(size));
    s->ahead = Ahead();
  }
  uint32_t rng = seed * 2654435761u + 1;
  auto next = [&rng](uint32_t bound) {
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    return 1 + rng % bound;
  };
  Outcome o;
  std::vector<uint8_t> buffer(MaxOutput);
  size_t pos = 0;
  s->nextIn = data;
  s->availIn = 0;
  for (;;) {
    if (s->availIn == 0 && pos < size) {
      size_t n = seed ? next(97) : size;
      if (n > size - pos) n = size - pos;
      s->nextIn = data + pos;
      s->availIn = uint32_t(n);
      pos += n;
    }
    size_t w = seed ? next(seed & 1 ? 7 : 5000) : MaxOutput;
    // The window ends where its allocation ends, so that the sanitizer
    // catches any write past it.
    uint8_t* window = buffer.data() + buffer.size() - w;
    s->nextOut = window;
    s->availOut = uint32_t(w);
    const uint8_t* inBefore = s->nextIn;
    int r = DecompressStep(s);
    size_t produced = w - s->availOut;
    if (s->nextOut != window + produced) abort();
    if (s->availIn > size || s->nextIn < data || s->nextIn + s->availIn > data + size) abort();
    o.trace.emplace_back(uint32_t(produced), uint32_t(s->nextIn - inBefore));
    o.out.insert(o.out.end(), window, window + produced);
    if (r != DecompressOk) {
      if (r != DecompressEnd && r != DecompressAfterEnd && r != DecompressDamaged) abort();
      o.result = r;
      break;
    }
    if (o.out.size() >= MaxOutput) {
      o.out.resize(MaxOutput);
      o.capped = true;
      break;
    }
    if (produced == 0 && s->nextIn == inBefore) {
      if (s->availIn != 0 || pos < size) abort();  // stuck with input left
      break;
    }
  }
  if (ahead) AheadRestart(Ahead(), 0);  // no job reads the input any more
  return o;
}

// a and b agree on every byte both have, and on all when neither was capped.
void ExpectSame(const std::vector<uint8_t>& a, bool aCapped, int aResult,
                const std::vector<uint8_t>& b, bool bCapped, int bResult) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) abort();
  if (!aCapped && !bCapped && (aResult != bResult || a.size() != b.size())) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t seed = data[0] | 1u << 8;
  Outcome whole = Decode(data + 1, size - 1, 0, false);
  Outcome pieces = Decode(data + 1, size - 1, seed, false);
  ExpectSame(whole.out, whole.capped, whole.result, pieces.out, pieces.capped, pieces.result);

  kova::test::ReferenceResult ref = kova::test::ReferenceDecode(data + 1, size - 1, MaxOutput);
  ExpectSame(whole.out, whole.capped, whole.result, ref.out, ref.capped, ref.result);

  Outcome ahead = Decode(data + 1, size - 1, 0, true);
  if (ahead.out != whole.out || ahead.result != whole.result || ahead.trace != whole.trace)
    abort();
  return 0;
}
