/*
 * Drives the decompressor over a whole stream in input chunks and output windows, recording each
 * call's output and consumption so that two runs can be compared. One shared state is reset at the
 * start of every run. With workers, they are restarted on the stream unless a prefill already did
 * so, and they are stopped again before returning.
 */
#include "tests/decompress/decoder_driver.h"

#include "tests/decompress/ahead_host.h"

#include <algorithm>

namespace kova::test {

UnpackState* TestState() {
  static std::unique_ptr<UnpackState> state(new UnpackState());
  return state.get();
}

DecodeRun RunDecoder(const std::vector<uint8_t>& stream, const DecodeOptions& options) {
  UnpackState* s = TestState();
  DecompressReset(s);
  if (options.ahead) {
    if (!options.keepAhead) HostRestart(options.ahead, stream.data(), uint32_t(stream.size()));
    s->ahead = options.ahead;
  }
  s->availIn = 0;
  s->nextIn = nullptr;
  std::mt19937 rng(options.seed);
  std::vector<uint8_t> window;
  DecodeRun run;
  size_t pos = 0;
  for (;;) {
    if (s->availIn == 0 && pos < stream.size()) {
      // Sizes come from a generator seeded per run, so runs with equal seeds are chunked
      // identically.
      size_t chunk = options.inChunk ? options.inChunk : 1 + rng() % 64;
      chunk = std::min(chunk, stream.size() - pos);
      s->nextIn = stream.data() + pos;
      s->availIn = uint32_t(chunk);
      pos += chunk;
    }
    size_t size = options.window ? options.window : 1 + rng() % 300;
    window.assign(size, 0xAA);
    s->nextOut = window.data();
    s->availOut = uint32_t(size);
    const uint8_t* inBefore = s->nextIn;
    int result = DecompressStep(s);
    ++run.calls;
    size_t produced = size - s->availOut;
    run.trace.emplace_back(uint32_t(produced), uint32_t(s->nextIn - inBefore));
    if (s->nextOut != window.data() + produced) run.stalled = true;  // cursors disagree
    run.out.insert(run.out.end(), window.begin(), window.begin() + produced);
    if (result != 0) {
      run.result = result;
      break;
    }
    if (run.out.size() >= options.maxOut) {
      run.capped = true;
      run.out.resize(options.maxOut);
      break;
    }
    // Both cursors unchanged means the decoder is waiting for input.
    if (produced == 0 && s->nextIn == inBefore) {
      // No progress: correct only when every byte has been handed over.
      if (s->availIn != 0 || pos < stream.size()) run.stalled = true;
      break;
    }
  }
  // For example, a 100-byte stream with pos 64 and availIn 3 leaves 3 + 36 = 39.
  run.leftover = s->availIn + uint32_t(stream.size() - pos);
  if (options.ahead) AheadRestart(options.ahead, 0);
  return run;
}

}  // namespace kova::test
