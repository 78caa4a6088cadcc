// Test oracle for the data block's compressed stream: compresses with libbz2
// and re-frames the bzip2 stream into KOVA's format (no stream header, an
// 8-bit 0x31 in place of each block's magic, CRC and randomised flag, an
// 8-bit 0x17 in place of the end-of-stream magic and CRC). The block bodies
// are copied bit for bit, so libbz2's encoder stays an independent source
// of valid streams for the decoder.
//
// Also: a bit writer and a small block builder for hand-made blocks (edge
// cases that libbz2 never writes, and damaged headers).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace kova::test {

using Bytes = std::vector<uint8_t>;

// libbz2's BZ2_bzBuffToBuffCompress at the given level (1..9, block size
// level x 100000); aborts the test program on failure.
Bytes Bz2Compress(const Bytes& data, int level = 9);

// Re-frames a complete bzip2 stream. Returns false (with a reason in *error
// when given) if the stream is not a well-formed, non-randomised bzip2
// stream.
bool ReframeBz2(const Bytes& bz2, Bytes* out, std::string* error = nullptr);

// Bz2Compress followed by ReframeBz2; aborts on failure.
Bytes CompressToKova(const Bytes& data, int level = 9);

// The other way: writes a stream of the data block's format as a bzip2
// stream of the same blocks (stream header "BZh9", each block's 48-bit magic,
// its CRC and a cleared randomised bit, the end-of-stream magic and combined
// CRC). Block boundaries and CRCs come from decoding each block with the
// decoder under test; a bzip2 decoder checks the CRCs, so a wrong boundary
// or byte shows there. False if the stream does not decode completely.
bool KovaToBz2(const Bytes& kova, Bytes* bz2);

// Number of blocks in a re-framed stream produced by CompressToKova (counted
// while re-framing); -1 if the stream is not understood.
int CountBz2Blocks(const Bytes& bz2);

// Writes bits most significant first, as the format reads them.
class BitWriter {
 public:
  void Put(uint32_t value, int bits);  // bits 0..32
  void PutBytes(const Bytes& bytes);   // 8 bits each
  int64_t bitCount() const { return bits_; }
  // The bytes so far, the last one padded with zero bits.
  Bytes Finish() const;

 private:
  Bytes bytes_;
  int64_t bits_ = 0;
};

// A block described by its decoded symbols, written with fixed-length codes.
// Every field can be set to something invalid on purpose.
struct BlockPlan {
  int32_t origPtr = 0;
  bool inUse[256] = {};
  int nGroups = 2;
  // Symbols in order, end symbol included: 0 RUNA, 1 RUNB, 2.. move-to-front
  // positions + 1, alphaSize - 1 end.
  std::vector<int> symbols;
  // When >= 0: the selector count written (else enough for the symbols).
  int nSelectorsOverride = -1;
  // When >= 0: the 5-bit starting length of every table (else the fixed
  // length used for the codes).
  int startLengthOverride = -1;
};

// Appends 0x31 and the block body of plan to w.
void WriteBlock(BitWriter& w, const BlockPlan& plan);

// Turns the bytes that the inverse transform must yield into a block:
// forward block-sorting transform (origin pointer), move-to-front and
// RUNA/RUNB coding, end symbol. The input must not be empty.
BlockPlan BlockForWalk(const Bytes& walk);

// A block whose packed array (the transform's last column) is exactly
// column, with the given origin pointer; column need not come from a real
// transform (the walk may then close before the block's end).
BlockPlan BlockForColumn(const Bytes& column, int32_t origPtr);

// A complete stream: each walk as one block, then the end marker.
Bytes StreamForWalks(const std::vector<Bytes>& walks);

// Deterministic test data.
Bytes RandomBytes(size_t n, uint32_t seed);
Bytes TextBytes(size_t n, uint32_t seed);

}  // namespace kova::test
