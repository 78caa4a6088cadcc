/*
 * Deterministic test inputs, and a driver that runs the stub's decompressor over a whole stream.
 * RandomBytes and TextBytes each run their own 64-bit xorshift generator whose state comes from
 * the seed, so equal sizes and seeds always give equal bytes. Decompress resets an UnpackState and
 * feeds the stream in chunks. It drains output through one reused window, appending each window's
 * bytes, until the decompressor returns a nonzero result or the input runs out.
 */
#include "tests/compress/compress_test_util.h"

#include <algorithm>
#include <memory>

#include "decompress/decompress.h"

namespace kova::test {

std::vector<uint8_t> RandomBytes(size_t size, uint64_t seed) {
  std::vector<uint8_t> out(size);
  // The odd multiplier spreads nearby seeds apart, and the added one keeps seed 0 from starting at
  // state zero, where xorshift would only ever produce zeros.
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Each output byte is bits 24 to 31 of the current state.
    out[i] = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

std::vector<uint8_t> TextBytes(size_t size, uint64_t seed) {
  static const char* const words[] = {
      "the", "installer", "writes", "files", "into", "a", "folder", "and", "registry",
      "values", "of", "program", "setup", "when", "user", "chooses", "components",
      "uninstall", "data", "block", "is", "compressed", "with", "sorting", "Windows"};
  constexpr size_t wordCount = sizeof(words) / sizeof(words[0]);
  std::vector<uint8_t> out;
  out.reserve(size + 16);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 7;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  while (out.size() < size) {
    // Skewed word choice, as in real text.
    uint64_t r = next();
    // Multiplying two indices below wordCount and dividing by wordCount biases the choice toward
    // the front of the list. For example, 10 and 5 give 50 / 25 = 2, which is "a". The result
    // always stays below wordCount.
    size_t w = static_cast<size_t>((r % wordCount) * ((r >> 20) % wordCount) / wordCount);
    for (const char* p = words[w]; *p; ++p) out.push_back(static_cast<uint8_t>(*p));
    // One value in sixteen each gives a period, a comma or a line break; the other thirteen give a
    // space.
    uint64_t s = next() % 16;
    out.push_back(s == 0 ? '.' : s == 1 ? ',' : s == 2 ? '\n' : ' ');
  }
  // The last word and separator can overshoot; resizing trims them. The reserve of size + 16
  // leaves room for that overshoot.
  out.resize(size);
  return out;
}

int Decompress(const std::vector<uint8_t>& stream, std::vector<uint8_t>* out, size_t inChunk,
               size_t outWindow) {
  std::unique_ptr<UnpackState> state(new UnpackState);
  DecompressReset(state.get());
  out->clear();
  std::vector<uint8_t> window(outWindow);
  size_t pos = 0;
  for (;;) {
    // The last chunk is whatever remains; for an empty stream it is zero bytes.
    const size_t chunk = std::min(inChunk, stream.size() - pos);
    state->nextIn = stream.data() + pos;
    state->availIn = static_cast<uint32_t>(chunk);
    for (;;) {
      state->nextOut = window.data();
      state->availOut = static_cast<uint32_t>(window.size());
      int r = DecompressStep(state.get());
      // Output produced by this step is kept even when the step ends the stream.
      out->insert(out->end(), window.data(), state->nextOut);
      // Any nonzero result ends decoding and is returned as it is; the callers expect 4 for a
      // complete stream.
      if (r != 0) return r;
      // Space left in the window while all input is used means the decompressor stopped for lack
      // of input. A full window means it may have more output, so it is drained again.
      if (state->availIn == 0 && state->availOut != 0) break;  // needs input
    }
    pos += chunk;
    // Input was exhausted without a final result, which is reported as 0.
    if (pos >= stream.size()) return 0;  // ran out of input before the end
  }
}

}  // namespace kova::test
