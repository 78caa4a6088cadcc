// Resumable decompressor for the data block's stream: bzip2 block bodies
// with an 8-bit block marker 0x31, an 8-bit end marker 0x17, no stream header
// and no CRCs. Portable: no Win32, no C library, no allocation.
//
// API contract
// ------------
// Setting up:
//   DecompressReset(s) prepares *s for a new stream (state UnpackBlockMagic,
//   no bits buffered, no decoding ahead). To let worker threads decode blocks
//   ahead (decode_ahead.h), set s->ahead after the reset; the output is the
//   same either way.
//
// Each call:
//   Before DecompressStep(s), set s->nextIn/s->availIn to the compressed
//   bytes at hand and s->nextOut/s->availOut to the free output window.
//   DecompressStep decodes until the input is used up or the window is full,
//   and advances both cursors past what it consumed and produced. Output is
//   written only between nextOut and nextOut + availOut. Any chunking of the
//   input and any window sizes yield the same output bytes in the same calls
//   relative to the input: bits are consumed only when a read completes, so a
//   call that runs out of input resumes exactly where it stopped.
//
// Results (DecompressResult; the values are part of the format's history):
//   DecompressOk (0)        no error; call again with more input or a fresh
//                           window. The input was used up or the window is
//                           full (both may hold).
//   DecompressEnd (4)       the end marker was read; all output has been
//                           written. Bytes after the marker stay unconsumed.
//   DecompressAfterEnd (-1) called again after the end marker; nothing done.
//   DecompressDamaged (-4)  damaged data; the state is final and every later
//                           call returns -4 again.
//   A negative result is final. The output of a call that returns -4 may
//   hold the end of the previous block; callers that want only complete
//   data discard it.
//
// Memory: UnpackState is large (about 4.6 MB, dominated by the packed
// array); keep it static or allocate it, never on the stack. Nothing is
// allocated by the decoder.
// Threads: one UnpackState belongs to one thread at a time.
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

// Results of DecompressStep (see the contract above).
enum DecompressResult : int {
  DecompressOk = 0,
  DecompressEnd = 4,
  DecompressAfterEnd = -1,
  DecompressDamaged = -4,
};

// State numbers: where a resumed call continues, each named for what it
// waits for. The only place they are defined.
enum UnpackStateNumber : uint8_t {
  UnpackEnded = 1,        // end marker read: nothing; every call returns -1
  UnpackWriting = 2,      // room in the output window for the block's bytes
  UnpackFailed = 3,       // nothing: damaged data was found; every call returns -4
  UnpackSkipping = 4,     // input up to the end of a block decoded ahead
                          // (its bits are skipped, its bytes come from the slot)
  UnpackBlockMagic = 11,  // 8 bits: a block marker or the end marker
  // 12 is unused.
  UnpackOrigin1 = 13,        // 8 bits: origin pointer, high byte
  UnpackOrigin2 = 14,        // 8 bits: origin pointer, middle byte
  UnpackOrigin3 = 15,        // 8 bits: origin pointer, low byte
  UnpackGroupMap = 16,       // 16 bits: which groups of 16 byte values are used
  UnpackByteMap = 17,        // 16 bits per used group (counter i): used values
  UnpackTableCount = 18,     // 3 bits: number of tables
  UnpackSelectorCount = 19,  // 15 bits: number of selectors
  UnpackSelectorBit = 20,    // 1 bit of selector i's unary code (j ones so far)
  UnpackLengthStart = 21,    // 5 bits: starting code length of table `table`
  UnpackLengthBit = 22,      // 1 bit: does symbol i's length change?
  UnpackLengthDelta = 23,    // 1 bit: direction of the change
  // Symbol decoding, in pairs: the even state waits for the code's first
  // `groupMinLen` bits (the group switch is already done), the odd one for
  // one more bit of a partly read code (codeLen, codeValue).
  UnpackFirstSym = 24,       // the block's first symbol
  UnpackFirstSymBit = 25,
  UnpackRunSym = 26,         // the symbol after a RUNA/RUNB (a run is open)
  UnpackRunSymBit = 27,
  UnpackNextSym = 28,        // the symbol after a move-to-front symbol
  UnpackNextSymBit = 29,
};

struct DecodeAhead;
struct AheadSlot;

// Entries of each table's fast decode table: the symbol of the code that the
// next FastBits bits start with, and its length.
constexpr int FastBits = 10;
constexpr int LengthTableSize = MaxCodeLength + 3;  // limit and base entries
// The inverse transform's walkers write their segments of the block into
// chunks of a pool (see decompress.cpp).
constexpr int MaxWalkSegments = 256;
constexpr int WalkChunkSize = 256;
constexpr int WalkChunks = (MaxBlockSize + WalkChunkSize - 1) / WalkChunkSize + MaxWalkSegments + 1;

// The fuzz build (KOVA_ARRAY_GUARDS) puts a gap after each array, which the
// fuzz target poisons, so that the address sanitizer sees a read or write
// that runs from one array into the next.
#ifdef KOVA_ARRAY_GUARDS
#define KOVA_GUARD(name) uint8_t name[64];
#else
#define KOVA_GUARD(name)
#endif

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
  const uint8_t* seq;  // the block's bytes in order: tt, or a slot decoded ahead
  // Bit reader: bitCount valid bits in the low end of bitBuffer, the oldest
  // highest. Bytes move in here only as they are consumed from the input.
  uint64_t bitBuffer;
  int32_t bitCount;
  // Decoding ahead (decode_ahead.h; null: every block is decoded here).
  DecodeAhead* ahead;
  uint32_t consumed;   // input bytes consumed since the reset, modulo 2^32:
                       // the bit position is 8 * consumed - bitCount
  uint32_t blockStart; // bit position of the current block's marker
  uint32_t skipTo;     // UnpackSkipping: bit position after the block
  AheadSlot* slot;     // the slot whose bytes are being written
  uint8_t speculative; // decoding ahead: also reject incomplete codes
  int32_t origPtr;
  int32_t byteCount[256];
  KOVA_GUARD(guard0)
  int32_t cumCount[257];
  KOVA_GUARD(guard1)
  // The inverse transform's table: entry r holds the row that follows row
  // r in the walk (bits 8..27) and that row's byte (low 8 bits). After the
  // walk, the block's bytes in order (as uint8_t).
  uint32_t tt[MaxBlockSize];
  KOVA_GUARD(guard2)
  uint8_t inUse[256];
  KOVA_GUARD(guard3)
  uint8_t inUse16[16];
  KOVA_GUARD(guard4)
  // Move-to-front list of the used byte values (see decompress.cpp).
  uint8_t mtfList[256];
  KOVA_GUARD(guard5)
  uint8_t selector[MaxSelectors];
  KOVA_GUARD(guard6)
  uint8_t selectorMtf[MaxSelectors];
  KOVA_GUARD(guard7)
  uint8_t len[MaxGroups][MaxAlphabet];
  KOVA_GUARD(guard8)
  int32_t limit[MaxGroups][LengthTableSize];
  KOVA_GUARD(guard9)
  int32_t base[MaxGroups][LengthTableSize];
  KOVA_GUARD(guard10)
  int32_t perm[MaxGroups][MaxAlphabet];
  KOVA_GUARD(guard11)
  int32_t minLens[MaxGroups];
  KOVA_GUARD(guard12)
  uint16_t fastTable[MaxGroups][1 << FastBits];
  KOVA_GUARD(guard13)
  union {
    uint8_t blockBytes[MaxBlockSize];  // the block's bytes as decoded, in row order
    uint8_t walkPool[WalkChunks * WalkChunkSize];  // then the walk's chunks
  };
  KOVA_GUARD(guard14)
  uint16_t chunkNext[WalkChunks];
  KOVA_GUARD(guard15)
  // The walk's segments: first chunk, bytes in the last chunk, next segment.
  uint16_t segFirstChunk[MaxWalkSegments];
  KOVA_GUARD(guard16)
  uint16_t segLastFill[MaxWalkSegments];
  KOVA_GUARD(guard17)
  uint16_t segNext[MaxWalkSegments];
  KOVA_GUARD(guard18)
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

// Prepares for a new stream: state UnpackBlockMagic, no bits buffered, no
// decoding ahead.
void DecompressReset(UnpackState* s);
// Decodes and writes output until the input is used up or the window is
// full; returns a DecompressResult (see the contract above).
int DecompressStep(UnpackState* s);

// For decoding ahead: decodes the one block whose marker starts at bit `bit`
// of data[0, size), rejecting incomplete Huffman codes as well (a guessed
// position must look like an encoder's block). True when the block decoded
// completely: its bytes are then the first s->seqLength bytes of s->tt (as
// uint8_t), and *end is the bit position just after it. s's cursors and
// state are overwritten; it is left unusable for DecompressStep until reset.
bool DecodeBlockAt(UnpackState* s, const uint8_t* data, uint32_t size, uint32_t bit, uint32_t* end);
