// Fuzz target for the decompressor. Input: one control byte, then the
// compressed stream. The stream is decoded twice, once in one piece and once
// in chunks and windows whose sizes follow from the control byte; both runs
// must end with the same result and the same bytes (up to an output bound
// that keeps each run fast). Anything out of bounds is caught by the
// sanitizers; a disagreement aborts.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "decompress/decompress.h"

namespace {

constexpr size_t MaxOutput = 1 << 16;

struct Outcome {
  int result = 0;
  std::vector<uint8_t> out;
  bool capped = false;
};

UnpackState* State() {
  static UnpackState* s = new UnpackState();
  return s;
}

Outcome Decode(const uint8_t* data, size_t size, uint32_t seed) {
  UnpackState* s = State();
  DecompressReset(s);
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
    o.out.insert(o.out.end(), window, window + produced);
    if (r != 0) {
      if (r != 4 && r != -1 && r != -4) abort();
      o.result = r;
      return o;
    }
    if (o.out.size() >= MaxOutput) {
      o.out.resize(MaxOutput);
      o.capped = true;
      return o;
    }
    if (produced == 0 && s->nextIn == inBefore) {
      if (s->availIn != 0 || pos < size) abort();  // stuck with input left
      return o;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t seed = data[0] | 1u << 8;
  Outcome whole = Decode(data + 1, size - 1, 0);
  Outcome pieces = Decode(data + 1, size - 1, seed);
  size_t n = whole.out.size() < pieces.out.size() ? whole.out.size() : pieces.out.size();
  for (size_t i = 0; i < n; ++i)
    if (whole.out[i] != pieces.out[i]) abort();
  if (!whole.capped && !pieces.capped) {
    if (whole.result != pieces.result || whole.out.size() != pieces.out.size()) abort();
  }
  return 0;
}
