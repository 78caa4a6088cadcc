// Block sorting: the last column of the sorted rotations of a block, and the
// origin pointer (the row that holds the block's own rotation), as the
// inverse transform of the decompressor expects them.
#pragma once

#include <cstdint>

#include "builder/compress/scratch.h"

namespace kovac {

struct BlockSortWorkspace {
  ScratchArray<uint8_t> rotated;
  ScratchArray<int32_t> suffixes;
};

// Writes the last column of the sorted rotations of block[0..length) to
// lastColumn[0..length) and returns the origin pointer. length >= 1.
int32_t SortBlock(const uint8_t* block, int32_t length, uint8_t* lastColumn,
                  BlockSortWorkspace* workspace);

}  // namespace kovac
