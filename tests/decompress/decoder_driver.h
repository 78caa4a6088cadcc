// Drives DecompressStep over a whole stream the way the item reader does:
// input in chunks, output through a window, until a result other than 0.
#pragma once

#include <stdint.h>

#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "decompress/decode_ahead.h"
#include "decompress/decompress.h"

namespace kova::test {

struct DecodeRun {
  int result = 0;          // last DecompressStep result; 0 if it needed input
  std::vector<uint8_t> out;
  bool capped = false;     // stopped after maxOut bytes
  bool stalled = false;    // a call neither consumed, produced nor ended
  uint32_t leftover = 0;   // input bytes not consumed (in the chunk and after)
  int64_t calls = 0;
  // Per call: output bytes produced and input bytes consumed, so that two
  // runs can be shown to have met the caller in exactly the same way.
  std::vector<std::pair<uint32_t, uint32_t>> trace;
};

struct DecodeOptions {
  size_t inChunk = SIZE_MAX;  // bytes per input chunk (0: random 1..64)
  size_t window = 1 << 20;    // output window (0: random 1..300)
  size_t maxOut = SIZE_MAX;
  uint32_t seed = 1;
  DecodeAhead* ahead = nullptr;  // decode ahead with these workers
  bool keepAhead = false;        // ahead was already restarted on this stream
};

// One state per thread of tests; 3.6 MB, so not on the stack.
UnpackState* TestState();

// With options.ahead, the workers are stopped (their stream set to none)
// before it returns, so that the stream may go away.
DecodeRun RunDecoder(const std::vector<uint8_t>& stream, const DecodeOptions& options = {});

}  // namespace kova::test
