// Resumable decompressor for the data block's stream: bzip2 block bodies
// with an 8-bit block marker 0x31, an 8-bit end marker 0x17, no stream header
// and no CRCs. Portable: no Win32, no C library, no allocation.
//
// Contract for callers:
//  - Call DecompressReset once, then DecompressStep repeatedly. Before each
//    call set nextIn/availIn to the compressed bytes at hand and
//    nextOut/availOut to the free output window. Any chunking of the input
//    and any window size yield the same output bytes.
//  - DecompressStep returns when the input is used up or the window is full:
//      0  no error; call again with more input or a fresh window
//      4  the end marker was read; all output has been written
//     -1  called again after the end marker (nothing written)
//     -4  damaged data; the state is final and every later call fails
//    The input and output cursors are advanced past what was consumed and
//    produced. Output is written only between nextOut and nextOut+availOut.
//  - Bits are consumed only when a read completes, so a call that runs out of
//    input resumes exactly where it stopped.
#pragma once

#include <stdint.h>

constexpr int MaxBlockSize = 900000;
constexpr int MaxGroups = 6;        // Huffman tables
constexpr int MaxAlphabet = 258;
constexpr int MaxSelectors = 18002;
constexpr int MaxCodeLength = 20;
constexpr int GroupSize = 50;      // symbols coded with one table
constexpr int RunA = 0;            // zero-run symbols of the MTF output
constexpr int RunB = 1;
constexpr uint8_t BlockMarker = 0x31;
constexpr uint8_t EndMarker = 0x17;

// State numbers: where a resumed call continues.
enum UnpackStateNumber : uint8_t {
  UnpackEnded = 1,        // end marker read; every further call fails
  UnpackWriting = 2,      // writing the current block's output
  UnpackBlockMagic = 11,  // waiting for a block or end marker byte
  // 13..29: inside a block header or the symbol data; see decompress.cpp
};

// Entries of each table's fast decode table: the symbol of the code that the
// next FastBits bits start with, and its length.
constexpr int FastBits = 10;
constexpr int LengthTableSize = MaxCodeLength + 3;  // limit and base entries
// The inverse transform's walkers write their segments of the block into
// chunks of a pool (see decompress.cpp).
constexpr int MaxWalkSegments = 64;
constexpr int WalkChunkSize = 512;
constexpr int WalkChunks = (MaxBlockSize + WalkChunkSize - 1) / WalkChunkSize + MaxWalkSegments + 1;

// The whole decoder state; the stub keeps one static instance (its size is
// dominated by the packed array). Callers touch only the four cursor fields
// and read `state`; everything after them is the decoder's own.
struct UnpackState {
  const uint8_t* nextIn;
  uint32_t availIn;
  uint8_t* nextOut;
  uint32_t availOut;
  uint8_t state;
  // Output stage: the final run-length stage over the block's bytes.
  uint8_t outByte;
  int32_t outCount;
  int32_t bytesTaken;
  int32_t readAhead;
  uint32_t linkPos;    // next byte of the block's sequence
  int32_t seqLength;   // bytes in the block's sequence
  // Bit reader: bitCount valid bits in the low end of bitBuffer, the oldest
  // highest. Bytes move in here only as they are consumed from the input.
  uint64_t bitBuffer;
  int32_t bitCount;
  int32_t origPtr;
  int32_t byteCount[256];
  int32_t cumCount[257];
  // Low 8 bits: byte; upper 24 bits: link. After the walk, the block's
  // bytes in order (as uint8_t).
  uint32_t tt[MaxBlockSize];
  int32_t inUseCount;
  uint8_t inUse[256];
  uint8_t inUse16[16];
  uint8_t seqToUnseq[256];
  uint8_t mtfStorage[4096];
  int32_t mtfSegStart[16];
  uint8_t selector[MaxSelectors];
  uint8_t selectorMtf[MaxSelectors];
  uint8_t len[MaxGroups][MaxAlphabet];
  int32_t limit[MaxGroups][LengthTableSize];
  int32_t base[MaxGroups][LengthTableSize];
  int32_t perm[MaxGroups][MaxAlphabet];
  int32_t minLens[MaxGroups];
  uint16_t fastTable[MaxGroups][1 << FastBits];
  uint8_t walkPool[WalkChunks * WalkChunkSize];
  uint16_t chunkNext[WalkChunks];
  // Working variables of the block decoder, kept between calls.
  int32_t i, j;           // loop counters of the header states
  int32_t table;          // table whose code lengths are being read
  int32_t alphaSize;      // used byte values + 2
  int32_t nGroups;        // number of tables
  int32_t nSelectors;
  int32_t endSymbol;      // alphaSize - 1
  int32_t groupNo;        // selector of the current 50-symbol group
  int32_t groupPos;       // symbols left in the current group
  int32_t blockLength;    // symbols stored in the packed array so far
  int32_t runAcc;         // run accumulator (-1 before the first run symbol)
  int32_t runWeight;      // weight of the next run symbol
  int32_t curLen;         // current code length while reading lengths
  int32_t codeLen;        // length of a partly read code
  int32_t codeValue;      // value of a partly read code
  int32_t groupTable;     // table of the current group
  int32_t groupMinLen;    // its minimum code length
};

// Prepares for a new stream: state 11, no bits buffered.
void DecompressReset(UnpackState* s);
// Decodes and writes output until the input is used up or the window is
// full; see the contract above.
int DecompressStep(UnpackState* s);
