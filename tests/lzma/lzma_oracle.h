// liblzma as the independent implementation for the LZMA stream tests:
// it writes streams (raw LZMA2 segments behind the two-byte stream header)
// and decodes them, so that our decoder's output can be compared with
// liblzma's. The segment walker here reads the chunk framing only; it is
// the tests' own, small and separate from the decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lzma_oracle {

using Bytes = std::vector<uint8_t>;

struct Settings {
  uint32_t dictionary = 1 << 20;
  bool x86 = false;
  uint32_t preset = 6;
  uint32_t segment = 0;  // bytes per segment; 0: one segment
  // Segments that continue the dictionary (each encoder starts with the
  // dictionary's worth of data before its segment as preset dictionary),
  // with the x86 filter over the whole stream; otherwise independent
  // segments, each filtered on its own from its stream position.
  bool continued = false;
  int lc = -1, lp = -1, pb = -1;  // -1: the preset's
};

// One segment as liblzma's raw LZMA2 encoder writes it (with the x86
// filter starting at `position`; with `preset` bytes of the data before it
// as the encoder's preset dictionary), without its end marker.
Bytes EncodeSegment(const uint8_t* data, size_t size, const Settings& settings, uint32_t position,
                    size_t preset = 0);
// A whole stream: header, the segments in order, the end marker.
Bytes EncodeStream(const Bytes& data, const Settings& settings);
// Decodes a stream with liblzma, one segment (from one dictionary reset
// to the next) at a time, each through liblzma's x86 filter starting at
// the segment's stream position when the stream asks for the filter;
// false (and a reason) when liblzma refuses it.
bool DecodeStream(const Bytes& stream, Bytes* out, std::string* why = nullptr);
// The bytes liblzma's x86 filter makes of `data` (its encoder's output
// before LZMA2), with the filter starting at `position`.
Bytes X86Encoded(const Bytes& data, uint32_t position);

// The chunks of a well-formed stream in order, without the end marker:
// each one's control byte, the stream position of its first byte and the
// offset of its control byte in the compressed stream.
struct Chunk {
  uint8_t control;
  size_t position;
  size_t offset;
};
std::vector<Chunk> Chunks(const Bytes& stream);
bool ResetsDictionary(uint8_t control);

// Chunk framing helpers for building odd streams by hand.
Bytes StreamHeader(uint8_t filter, uint8_t dictionaryCode);
Bytes StoredChunk(const Bytes& data, bool resetDictionary);

// Our decoder over a whole stream, fed in input pieces of `inStep` bytes
// with output windows of `outStep` bytes; returns the last result (4 on
// success) and the output.
int DecodeWithKova(const Bytes& stream, Bytes* out, size_t inStep = 0x4000, size_t outStep = 0x8000);

}  // namespace lzma_oracle
