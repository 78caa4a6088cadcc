// A small, slow reference decoder of the stream format, written straight
// from the format's description for tests and fuzzing: the whole stream in
// one piece, plain arrays, a bit-by-bit Huffman walk, a plain move-to-front
// list and the plain inverse-transform walk. It makes the same decisions as
// the real decoder about what counts as damage, and at the same bit, so
// that the two can be compared on any input.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace kova::test {

struct ReferenceResult {
  int result = 0;            // 4 end marker, -4 damaged, 0 the input ran out
  std::vector<uint8_t> out;  // complete blocks only, as the real decoder gives them
  bool capped = false;       // stopped after maxOut bytes
};

ReferenceResult ReferenceDecode(const uint8_t* data, size_t size, size_t maxOut);

}  // namespace kova::test
