// Encoding one block of the data block's stream: block sorting, move-to-
// front with RUNA/RUNB coding of zero runs, two to six Huffman tables chosen
// per 50-symbol group, and the bits of the block body (origin pointer,
// symbol map, tables, selectors, coded symbols; the 0x31 marker is not part
// of the body).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "builder/compress/block_sort.h"
#include "builder/compress/scratch.h"

#include "decompress/decompress.h"  // the format's limits and markers

namespace kovac {

// Longest Huffman code the encoder makes. The format allows 20.
constexpr int EncoderMaxCodeLength = 17;

// The bits of one block body, MSB-first; the last byte's unused low bits
// are zero.
struct EncodedBlock {
  std::unique_ptr<uint8_t[]> bytes;
  size_t capacity = 0;
  uint64_t bitCount = 0;
};

// Buffers reused from block to block by one encoding thread.
struct BlockEncoderWorkspace {
  BlockSortWorkspace sort;
  ScratchArray<uint8_t> lastColumn;
  ScratchArray<uint16_t> symbols;
};

// For tests: with true, the encoder keeps to the baseline instruction set
// even where a faster path (AVX2) is available. The output is the same.
void UseBaselineInstructionsOnly(bool baseline);

// Encodes block[0..length), 1 <= length <= MaxBlockSize.
void EncodeBlock(const uint8_t* block, int32_t length, EncodedBlock* out,
                 BlockEncoderWorkspace* workspace);

}  // namespace kovac
