// The item reader's platform (datablock/reader_io.h) over memory, for host
// tests and fuzz targets: the program file is FakeProgram, read in order or
// at offsets; the data area starts at stream position 0; the progress
// pop-up does nothing; no workers decode ahead of the block-sorting stream.
// The cache and output files, and the part thread of the LZMA stream, stay
// with each test, which fakes them to suit it.
#pragma once

#include <cstdint>
#include <vector>

extern std::vector<uint8_t> FakeProgram;
