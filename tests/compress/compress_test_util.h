// Inputs and checks shared by the compressor and writer tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kova::test {

// Pseudo-random bytes (xorshift), reproducible from the seed.
std::vector<uint8_t> RandomBytes(size_t size, uint64_t seed);
// Text-like bytes: words from a small vocabulary, spaces, punctuation and
// line breaks.
std::vector<uint8_t> TextBytes(size_t size, uint64_t seed);

// Decompresses a whole stream with the stub's decompressor, feeding it in
// chunks of inChunk bytes and taking output in windows of outWindow bytes.
// Returns the decompressor's final result (4 on success) and the output.
int Decompress(const std::vector<uint8_t>& stream, std::vector<uint8_t>* out,
               size_t inChunk = 1 << 16, size_t outWindow = 1 << 16);

}  // namespace kova::test
