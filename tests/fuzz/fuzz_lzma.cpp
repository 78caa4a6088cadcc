// Fuzz target for the LZMA stream decoder. Input: one control byte, then
// the stream. The stream is decoded twice, in one piece and in input
// pieces and windows whose sizes follow from the control byte; both runs
// must end alike, their bytes must agree as far as both go, and on success
// be the same (up to an output bound that keeps each run fast; on damage a
// run gives up with bytes of the current chunk still unwritten, so the
// lengths may differ). When a run succeeds and liblzma decodes the stream as well,
// both must give the same bytes. Anything out of bounds is caught by the
// sanitizers; a disagreement aborts. Dictionaries above 1 MB are stated as
// 1 MB, so that no input makes every run allocate hundreds of megabytes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "decompress/lzma_stream.h"
#include "tests/lzma/lzma_oracle.h"

namespace {

constexpr size_t MaxOutput = 1 << 18;
constexpr uint8_t LargestDictionaryCode = 16;  // 1 MB

struct Outcome {
  int result = 0;
  std::vector<uint8_t> out;
  bool capped = false;
};

Outcome Decode(const uint8_t* data, size_t size, uint32_t seed) {
  LzmaUnpackState* s = new LzmaUnpackState();
  LzmaUnpackReset(s);
  uint32_t rng = seed * 2654435761u + 1;
  auto next = [&rng](uint32_t bound) {
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    return 1 + rng % bound;
  };
  Outcome o;
  std::vector<uint8_t> buffer(1 << 16);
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
    size_t w = seed ? next(seed & 1 ? 7 : 5000) : buffer.size();
    // The window ends where its allocation ends, so that the sanitizer
    // catches any write past it.
    uint8_t* window = buffer.data() + buffer.size() - w;
    s->nextOut = window;
    s->availOut = uint32_t(w);
    const uint8_t* inBefore = s->nextIn;
    int r = LzmaUnpackStep(s);
    size_t produced = w - s->availOut;
    if (s->nextOut != window + produced) abort();
    if (s->availIn > size || s->nextIn < data || s->nextIn + s->availIn > data + size) abort();
    o.out.insert(o.out.end(), window, window + produced);
    if (r != 0) {
      if (r != 4 && r != -1 && r != -4) abort();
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
  LzmaUnpackRelease(s);
  delete s;
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t seed = data[0] | 1u << 8;
  std::vector<uint8_t> stream(data + 1, data + size);
  if (stream.size() > 1 && stream[1] > LargestDictionaryCode && stream[1] <= 32) stream[1] = LargestDictionaryCode;
  Outcome whole = Decode(stream.data(), stream.size(), 0);
  Outcome pieces = Decode(stream.data(), stream.size(), seed);
  size_t n = whole.out.size() < pieces.out.size() ? whole.out.size() : pieces.out.size();
  for (size_t i = 0; i < n; ++i)
    if (whole.out[i] != pieces.out[i]) abort();
  if (!whole.capped && !pieces.capped) {
    if (whole.result != pieces.result) abort();
    if (whole.result == 4 && whole.out.size() != pieces.out.size()) abort();
    std::vector<uint8_t> reference;
    if (whole.result == 4 && lzma_oracle::DecodeStream(stream, &reference) && reference != whole.out) abort();
  }
  return 0;
}
