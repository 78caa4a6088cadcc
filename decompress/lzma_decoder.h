// Decoder of an LZMA chunk sequence: the chunk framing (stored chunks, LZMA
// chunks, dictionary, state and property resets, end marker) and the
// range-coded LZMA symbols inside LZMA chunks. The framing is laid down in
// datablock/layout.h. Portable: no Win32, no C library, no allocation; the
// caller hands over the dictionary.
//
// Contract:
//  - LzmaDecoderReset once with memory for a dictionary of dictSize bytes
//    (a multiple of 16, at least LzmaMinDictionary; the memory holds
//    LzmaRingExtra bytes more), then LzmaDecode repeatedly with
//    nextIn/availIn and nextOut/availOut set. Any split of the input and any
//    window sizes give the same output.
//  - LzmaDecode returns when the input is used up or the window is full
//    (LzmaMore), when the end marker has been read (LzmaEnd), when a chunk
//    that resets the dictionary begins after earlier output (LzmaNewSegment;
//    no byte of the new segment has been written yet, call again), or on
//    damaged data (LzmaDamaged, final).
//  - Every length, distance, size and property is checked against the
//    format and the dictionary: damaged input never makes the decoder read
//    or write outside its buffers.
#pragma once

#include <stdint.h>

constexpr uint32_t LzmaMinDictionary = 4096;
// The ring that holds the dictionary is this much longer than the
// dictionary, so that a match may be copied in whole 8-byte blocks: the few
// bytes written past its end lie beyond every distance from there on.
constexpr uint32_t LzmaRingExtra = 16;
constexpr uint32_t LzmaMaxPacked = 1u << 16;    // bytes of range-coded data per chunk
constexpr uint32_t LzmaMaxUnpacked = 1u << 21;  // bytes an LZMA chunk decodes to
constexpr uint32_t LzmaMaxStored = 1u << 16;    // bytes of a stored chunk
constexpr int LzmaStateCount = 12;
constexpr int LzmaMaxPosBits = 4;               // pb
constexpr int LzmaMaxLiteralBits = 4;           // lc + lp
constexpr int LzmaLiteralCoderSize = 0x300;
constexpr int LzmaDistanceStates = 4;           // length classes of the slot coder
constexpr int LzmaSlotBits = 6;
constexpr int LzmaFirstTreeSlot = 4;            // slots from here carry extra bits
constexpr int LzmaFirstDirectSlot = 14;         // slots from here use direct bits
constexpr int LzmaAlignBits = 4;
constexpr int LzmaSpecialDistances = 114;       // reverse-tree probabilities of slots 4..13
constexpr int LzmaMinMatch = 2;
// Bytes after the buffered chunk that a symbol may read before the decoder
// notices that damaged data ran past the chunk's end.
constexpr int LzmaChunkSlack = 64;

enum LzmaDecodeResult : int {
  LzmaMore = 0,
  LzmaEnd = 1,
  LzmaNewSegment = 2,
  LzmaDamaged = -1,
};

struct LzmaLengthProbs {
  uint16_t choice;   // 0: low lengths 2..9
  uint16_t choice2;  // 0: middle lengths 10..17, 1: high lengths 18..273
  uint16_t low[1 << LzmaMaxPosBits][8];
  uint16_t mid[1 << LzmaMaxPosBits][8];
  uint16_t high[256];
};

// Adaptive bit probabilities (11-bit, 1024 = even odds).
struct LzmaProbs {
  uint16_t isMatch[LzmaStateCount][1 << LzmaMaxPosBits];
  uint16_t isRep[LzmaStateCount];
  uint16_t isRepG0[LzmaStateCount];
  uint16_t isRepG1[LzmaStateCount];
  uint16_t isRepG2[LzmaStateCount];
  uint16_t isRep0Long[LzmaStateCount][1 << LzmaMaxPosBits];
  uint16_t slot[LzmaDistanceStates][1 << LzmaSlotBits];
  uint16_t special[LzmaSpecialDistances];
  uint16_t align[1 << LzmaAlignBits];
  LzmaLengthProbs matchLength;
  LzmaLengthProbs repLength;
  uint16_t literal[1 << LzmaMaxLiteralBits][LzmaLiteralCoderSize];
};

struct LzmaDecoder {
  const uint8_t* nextIn;
  uint32_t availIn;
  uint8_t* nextOut;
  uint32_t availOut;

  // Dictionary: a ring of ringSize bytes; pos is where the next byte goes,
  // filled counts the bytes behind it that distances may reach (at most
  // dictSize).
  uint8_t* dict;
  uint32_t dictSize;
  uint32_t ringSize;
  uint32_t pos;
  uint32_t filled;
  uint32_t total;  // bytes written since the start (wraps at 2^32)

  // Chunk framing.
  uint8_t phase;
  uint8_t control;
  uint8_t headerHave;
  uint8_t headerNeed;
  uint8_t header[5];
  uint8_t started;         // a chunk has been read
  uint8_t needProps;       // the next LZMA chunk must set properties
  uint8_t needStateReset;  // the next LZMA chunk must reset the state
  uint32_t chunkLeft;      // bytes the current chunk still decodes to
  uint32_t packedSize;
  uint32_t packedHave;

  // LZMA coder.
  uint32_t lc, lpMask, pbMask;
  uint32_t state;
  uint32_t rep0, rep1, rep2, rep3;
  uint32_t matchLeft;  // bytes of the current match not yet copied
  uint32_t range, code;
  uint32_t chunkPos;   // next byte of chunk[] for the range decoder
  LzmaProbs probs;
  uint8_t chunk[LzmaMaxPacked + LzmaChunkSlack];
};

// Copies n bytes between buffers that do not overlap, eight at a time.
inline void LzmaCopy(uint8_t* to, const uint8_t* from, uint32_t n) {
  for (; n >= 8; n -= 8, to += 8, from += 8) {
    uint64_t v;
    __builtin_memcpy(&v, from, 8);
    __builtin_memcpy(to, &v, 8);
  }
  while (n--) *to++ = *from++;
}

// Starts a new sequence with the given dictionary (dictSize bytes, a
// multiple of 16, in memory of dictSize + LzmaRingExtra bytes). The cursors
// are not touched.
void LzmaDecoderReset(LzmaDecoder* d, uint8_t* dictionary, uint32_t dictSize);
// Decodes until the input is used up, the window is full, a new segment
// begins, the end marker is read or damage is found; see the contract above.
int LzmaDecode(LzmaDecoder* d);
