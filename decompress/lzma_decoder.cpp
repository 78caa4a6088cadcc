// LZMA chunk sequence decoder. Chunks are decoded into the dictionary ring
// and copied from there into the caller's window. The range-coded data of
// an LZMA chunk is gathered whole (at most 64 KB) before its symbols are
// decoded, so the symbol decoder never runs out of input in the middle of a
// symbol; it can only stop between symbols or inside a match, when the
// window is full.
#include "decompress/lzma_decoder.h"

#include "datablock/layout.h"

#define LZMA_INLINE inline __attribute__((always_inline))
// The literal loops run unrolled: literals are the most frequent symbols,
// and the end of a loop over their bits is often mispredicted. The 32-bit
// stub has no room for the longer code.
#if defined(__i386__)
#define LZMA_UNROLL_LITERAL
#else
#define LZMA_UNROLL_LITERAL _Pragma("GCC unroll 8")
#endif

namespace {

enum Phase : uint8_t {
  PhaseControl,  // waiting for a chunk's control byte
  PhaseHeader,   // reading the rest of the chunk header
  PhaseStored,   // copying a stored chunk
  PhasePacked,   // gathering an LZMA chunk's range-coded bytes
  PhaseSymbols,  // decoding an LZMA chunk
  PhaseEnded,
  PhaseFailed,
};

constexpr uint32_t RangeTop = 1u << 24;
constexpr int ProbBits = 11;
constexpr uint32_t ProbOne = 1u << ProbBits;
constexpr uint16_t ProbHalf = 1 << (ProbBits - 1);
constexpr int AdaptShift = 5;
constexpr uint32_t LiteralStates = 7;  // states below this follow a literal
constexpr uint32_t PropertyLimit = 9 * 5 * 5;  // (pb * 5 + lp) * 9 + lc with pb, lp < 5, lc < 9

struct RangeDecoder {
  uint32_t range;
  uint32_t code;
  const uint8_t* in;
};

LZMA_INLINE void Normalize(RangeDecoder& rc) {
  if (rc.range < RangeTop) {
    rc.range <<= 8;
    rc.code = (rc.code << 8) | *rc.in++;
  }
}

LZMA_INLINE uint32_t DecodeBit(RangeDecoder& rc, uint16_t* prob) {
  Normalize(rc);
  uint32_t p = *prob;
  uint32_t bound = (rc.range >> ProbBits) * p;
  if (rc.code < bound) {
    rc.range = bound;
    *prob = (uint16_t)(p + ((ProbOne - p) >> AdaptShift));
    return 0;
  }
  rc.range -= bound;
  rc.code -= bound;
  *prob = (uint16_t)(p - (p >> AdaptShift));
  return 1;
}

// A tree of `bits` levels, high bit first; nodes p[1 .. 2^bits - 1].
LZMA_INLINE uint32_t DecodeTree(RangeDecoder& rc, uint16_t* p, int bits) {
  uint32_t node = 1;
  for (int i = 0; i < bits; i++) node = (node << 1) | DecodeBit(rc, p + node);
  return node - (1u << bits);
}

// A literal: a tree of eight levels.
LZMA_INLINE uint32_t DecodeLiteral(RangeDecoder& rc, uint16_t* lit) {
  uint32_t node = 1;
  LZMA_UNROLL_LITERAL
  for (int i = 0; i < 8; i++) node = (node << 1) | DecodeBit(rc, lit + node);
  return node & 0xFF;
}

// A literal after a match: the byte at rep0 predicts it bit by bit, with
// probabilities of their own (lit[0x100 ..]) until the first bit that
// differs, and the plain ones (lit[1 .. 0xFF]) after it. `offset` is 0x100
// while they agree and 0 after, so that the loop needs no branch for it.
LZMA_INLINE uint32_t DecodeMatchedLiteral(RangeDecoder& rc, uint16_t* lit, uint32_t matchByte) {
  uint32_t symbol = 1;
  uint32_t offset = 0x100;
  LZMA_UNROLL_LITERAL
  for (int i = 0; i < 8; i++) {
    matchByte <<= 1;
    uint32_t matchBit = matchByte & offset;
    uint32_t bit = DecodeBit(rc, &lit[offset + matchBit + symbol]);
    symbol = (symbol << 1) | bit;
    offset &= ~(matchBit ^ ((0u - bit) & offset));
  }
  return symbol & 0xFF;
}

// State after a literal, a match, a repeated match and a single byte.
constexpr uint8_t AfterLiteral[LzmaStateCount] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};
constexpr uint8_t AfterMatch[LzmaStateCount] = {7, 7, 7, 7, 7, 7, 7, 10, 10, 10, 10, 10};
constexpr uint8_t AfterRep[LzmaStateCount] = {8, 8, 8, 8, 8, 8, 8, 11, 11, 11, 11, 11};
constexpr uint8_t AfterShortRep[LzmaStateCount] = {9, 9, 9, 9, 9, 9, 9, 11, 11, 11, 11, 11};

// A tree of `bits` levels, low bit first; nodes p[0 .. 2^bits - 2].
LZMA_INLINE uint32_t DecodeReverse(RangeDecoder& rc, uint16_t* p, int bits) {
  uint32_t node = 1;
  uint32_t value = 0;
  for (int i = 0; i < bits; i++) {
    uint32_t bit = DecodeBit(rc, p + node - 1);
    node = (node << 1) | bit;
    value |= bit << i;
  }
  return value;
}

// Bits of even odds, high bit first (bits >= 1).
LZMA_INLINE uint32_t DecodeDirect(RangeDecoder& rc, int bits) {
  uint32_t value = 0;
  do {
    Normalize(rc);
    rc.range >>= 1;
    uint32_t bit = rc.code >= rc.range;
    rc.code -= rc.range & (0u - bit);
    value = (value << 1) | bit;
  } while (--bits);
  return value;
}

// Match lengths minus the shortest match: 0..271.
LZMA_INLINE uint32_t DecodeLength(RangeDecoder& rc, LzmaLengthProbs& l, uint32_t posState) {
  if (!DecodeBit(rc, &l.choice)) return DecodeTree(rc, l.low[posState], 3);
  if (!DecodeBit(rc, &l.choice2)) return 8 + DecodeTree(rc, l.mid[posState], 3);
  return 16 + DecodeTree(rc, l.high, 8);
}

// Copies n bytes from dist + 1 bytes back to dict[pos]; pos + n stays
// within the ring, the source may wrap around its end. Returns the new pos.
LZMA_INLINE uint32_t CopyMatch(uint8_t* dict, uint32_t ring, uint32_t pos, uint32_t dist, uint32_t n) {
  uint32_t from = pos > dist ? pos - dist - 1 : pos + ring - dist - 1;
  uint8_t* out = dict + pos;
  const uint32_t blocks = (n + 7) & ~7u;
  if (dist >= 7 && from + blocks <= ring && pos + blocks <= ring) {
    // Whole 8-byte blocks: the source is at least one block away, neither
    // side wraps, and the bytes written past the match are out of reach.
    const uint8_t* src = dict + from;
    for (uint32_t i = 0; i < blocks; i += 8) {
      uint64_t v;
      __builtin_memcpy(&v, src + i, 8);
      __builtin_memcpy(out + i, &v, 8);
    }
    return pos + n;
  }
  pos += n;
  while (n--) {
    *out++ = dict[from];
    if (++from == ring) from = 0;
  }
  return pos;
}

void ResetState(LzmaDecoder* d) {
  uint16_t* p = (uint16_t*)&d->probs;
  for (uint32_t i = 0; i < sizeof(LzmaProbs) / sizeof(uint16_t); i++) p[i] = ProbHalf;
  d->state = 0;
  d->rep0 = d->rep1 = d->rep2 = d->rep3 = 0;
  d->matchLeft = 0;
}

void ResetDictionary(LzmaDecoder* d) {
  d->pos = 0;
  d->filled = 0;
  // The byte before the first is read as 0 by the literal coder.
  d->dict[d->ringSize - 1] = 0;
  d->needProps = 1;
}

int Fail(LzmaDecoder* d) {
  d->phase = PhaseFailed;
  return LzmaDamaged;
}

void Emit(LzmaDecoder* d, const uint8_t* from, uint32_t n) {
  LzmaCopy(d->nextOut, from, n);
  d->nextOut += n;
  d->availOut -= n;
}

// Bytes written this run and before it count towards the reachable
// distance, up to the size of the dictionary.
LZMA_INLINE uint32_t Reach(uint32_t filledAtStart, uint32_t written, uint32_t size) {
  uint32_t reach = filledAtStart + written;
  return reach < size ? reach : size;
}

// Decodes symbols of the current LZMA chunk into the ring until `room`
// bytes have been written (room never passes the chunk's end or the ring's
// end). False on damage.
bool DecodeSymbols(LzmaDecoder* d, uint32_t room) {
  uint8_t* const dict = d->dict;
  const uint32_t size = d->ringSize;
  const uint32_t dictSize = d->dictSize;
  const uint32_t start = d->pos;
  const uint32_t stop = start + room;
  const uint32_t chunkEnd = start + d->chunkLeft;  // may lie past the ring's end
  const uint32_t filled = d->filled;
  const uint32_t lc = d->lc;
  const uint32_t lpMask = d->lpMask;
  const uint32_t pbMask = d->pbMask;
  const uint8_t* const inEnd = d->chunk + d->packedSize;
  LzmaProbs& pr = d->probs;
  uint32_t pos = start;
  uint32_t state = d->state;
  uint32_t rep0 = d->rep0, rep1 = d->rep1, rep2 = d->rep2, rep3 = d->rep3;
  RangeDecoder rc = {d->range, d->code, d->chunk + d->chunkPos};
  bool ok = true;

  if (d->matchLeft) {
    uint32_t n = d->matchLeft < room ? d->matchLeft : room;
    pos = CopyMatch(dict, size, pos, rep0, n);
    d->matchLeft -= n;
  }

  while (pos < stop) {
    const uint32_t posState = pos & pbMask;
    if (!DecodeBit(rc, &pr.isMatch[state][posState])) {
      uint32_t previous = dict[(pos ? pos : size) - 1];
      uint16_t* lit = pr.literal[((pos & lpMask) << lc) + (previous >> (8 - lc))];
      uint32_t symbol;
      if (state >= LiteralStates)
        symbol = DecodeMatchedLiteral(rc, lit, dict[pos > rep0 ? pos - rep0 - 1 : pos + size - rep0 - 1]);
      else
        symbol = DecodeLiteral(rc, lit);
      dict[pos++] = (uint8_t)symbol;
      state = AfterLiteral[state];
    } else {
      uint32_t length;
      if (!DecodeBit(rc, &pr.isRep[state])) {
        length = DecodeLength(rc, pr.matchLength, posState);
        uint32_t lengthState = length < LzmaDistanceStates - 1 ? length : LzmaDistanceStates - 1;
        uint32_t slot = DecodeTree(rc, pr.slot[lengthState], LzmaSlotBits);
        uint32_t dist = slot;
        if (slot >= LzmaFirstTreeSlot) {
          int bits = (int)(slot >> 1) - 1;
          dist = (2 | (slot & 1)) << bits;
          if (slot < LzmaFirstDirectSlot) {
            dist += DecodeReverse(rc, pr.special + dist - slot, bits);
          } else {
            dist += DecodeDirect(rc, bits - LzmaAlignBits) << LzmaAlignBits;
            dist += DecodeReverse(rc, pr.align, LzmaAlignBits);
          }
        }
        rep3 = rep2;
        rep2 = rep1;
        rep1 = rep0;
        rep0 = dist;
        state = AfterMatch[state];
      } else {
        if (!DecodeBit(rc, &pr.isRepG0[state])) {
          if (!DecodeBit(rc, &pr.isRep0Long[state][posState])) {
            // A single byte from rep0.
            if (rep0 >= Reach(filled, pos - start, dictSize)) {
              ok = false;
              break;
            }
            dict[pos] = dict[pos > rep0 ? pos - rep0 - 1 : pos + size - rep0 - 1];
            pos++;
            state = AfterShortRep[state];
            if (rc.in > inEnd) {
              ok = false;
              break;
            }
            continue;
          }
        } else {
          uint32_t dist;
          if (!DecodeBit(rc, &pr.isRepG1[state])) {
            dist = rep1;
          } else {
            if (!DecodeBit(rc, &pr.isRepG2[state])) {
              dist = rep2;
            } else {
              dist = rep3;
              rep3 = rep2;
            }
            rep2 = rep1;
          }
          rep1 = rep0;
          rep0 = dist;
        }
        length = DecodeLength(rc, pr.repLength, posState);
        state = AfterRep[state];
      }
      length += LzmaMinMatch;
      // The distance must reach written bytes only (this also refuses the
      // end-of-data mark, distance 2^32 - 1), and a match must end inside
      // its chunk.
      if (rep0 >= Reach(filled, pos - start, dictSize) || length > chunkEnd - pos) {
        ok = false;
        break;
      }
      uint32_t n = stop - pos;
      if (n > length) n = length;
      pos = CopyMatch(dict, size, pos, rep0, n);
      d->matchLeft = length - n;
    }
    if (rc.in > inEnd) {
      ok = false;
      break;
    }
  }

  uint32_t written = pos - start;
  d->pos = pos;
  d->filled = Reach(filled, written, dictSize);
  d->total += written;
  d->chunkLeft -= written;
  d->state = state;
  d->rep0 = rep0;
  d->rep1 = rep1;
  d->rep2 = rep2;
  d->rep3 = rep3;
  d->range = rc.range;
  d->code = rc.code;
  d->chunkPos = (uint32_t)(rc.in - d->chunk);
  return ok;
}

// After the last symbol of a chunk the range decoder must have used up
// exactly the chunk's bytes and come to rest at zero.
bool ChunkEndsCleanly(LzmaDecoder* d) {
  RangeDecoder rc = {d->range, d->code, d->chunk + d->chunkPos};
  Normalize(rc);
  return rc.in == d->chunk + d->packedSize && rc.code == 0;
}

bool ReadChunkHeader(LzmaDecoder* d) {
  const uint8_t* h = d->header;
  uint32_t c = d->control;
  if (c < LzmaChunkLzma) {
    d->chunkLeft = ((uint32_t)h[0] << 8 | h[1]) + 1;
    d->needStateReset = 1;
    d->phase = PhaseStored;
    return true;
  }
  d->chunkLeft = ((c & 0x1F) << 16 | (uint32_t)h[0] << 8 | h[1]) + 1;
  d->packedSize = ((uint32_t)h[2] << 8 | h[3]) + 1;
  if (d->packedSize < 5) return false;
  uint32_t reset = (c >> 5) & 3;
  if (reset >= 2) {
    uint32_t props = h[4];
    if (props >= PropertyLimit) return false;
    uint32_t lc = props % 9;
    props /= 9;
    uint32_t lp = props % 5;
    uint32_t pb = props / 5;
    if (lc + lp > LzmaMaxLiteralBits) return false;
    d->lc = lc;
    d->lpMask = (1u << lp) - 1;
    d->pbMask = (1u << pb) - 1;
    d->needProps = 0;
  }
  if (reset >= 1) {
    ResetState(d);
    d->needStateReset = 0;
  }
  d->packedHave = 0;
  d->phase = PhasePacked;
  return true;
}

}  // namespace

void LzmaDecoderReset(LzmaDecoder* d, uint8_t* dictionary, uint32_t dictSize) {
  d->dict = dictionary;
  d->dictSize = dictSize;
  d->ringSize = dictSize + LzmaRingExtra;
  d->total = 0;
  d->phase = PhaseControl;
  d->started = 0;
  d->needStateReset = 1;
  d->matchLeft = 0;
  d->lc = 0;
  d->lpMask = d->pbMask = 0;
  ResetDictionary(d);
}

int LzmaDecode(LzmaDecoder* d) {
  for (;;) {
    switch (d->phase) {
      case PhaseControl: {
        if (!d->availIn) return LzmaMore;
        uint32_t c = *d->nextIn;
        if (c == LzmaChunkEnd) {
          d->nextIn++;
          d->availIn--;
          d->phase = PhaseEnded;
          return LzmaEnd;
        }
        bool dictReset = LzmaChunkResetsDictionary((uint8_t)c);
        if (c > LzmaChunkStored && c < LzmaChunkLzma) return Fail(d);
        if (!d->started && !dictReset) return Fail(d);
        uint32_t reset = c >= LzmaChunkLzma ? (c >> 5) & 3 : 0;
        // A chunk after a dictionary reset must bring its properties; one
        // after a stored chunk must reset the coder's state.
        if (c >= LzmaChunkLzma && ((d->needProps && reset < 2) || (d->needStateReset && reset == 0)))
          return Fail(d);
        d->nextIn++;
        d->availIn--;
        d->control = (uint8_t)c;
        d->headerHave = 0;
        d->headerNeed = c < LzmaChunkLzma ? 2 : reset >= 2 ? 5 : 4;
        d->phase = PhaseHeader;
        if (dictReset) {
          bool newSegment = d->started;
          d->started = 1;
          ResetDictionary(d);
          if (newSegment) return LzmaNewSegment;
        }
        break;
      }
      case PhaseHeader:
        while (d->headerHave < d->headerNeed) {
          if (!d->availIn) return LzmaMore;
          d->header[d->headerHave++] = *d->nextIn++;
          d->availIn--;
        }
        if (!ReadChunkHeader(d)) return Fail(d);
        break;
      case PhaseStored: {
        if (!d->availIn || !d->availOut) return LzmaMore;
        uint32_t n = d->chunkLeft;
        if (n > d->availIn) n = d->availIn;
        if (n > d->availOut) n = d->availOut;
        if (n > d->ringSize - d->pos) n = d->ringSize - d->pos;
        uint8_t* to = d->dict + d->pos;
        LzmaCopy(to, d->nextIn, n);
        d->nextIn += n;
        d->availIn -= n;
        Emit(d, to, n);
        d->pos += n;
        if (d->pos == d->ringSize) d->pos = 0;
        d->filled = Reach(d->filled, n, d->dictSize);
        d->total += n;
        d->chunkLeft -= n;
        if (!d->chunkLeft) d->phase = PhaseControl;
        break;
      }
      case PhasePacked: {
        uint32_t n = d->packedSize - d->packedHave;
        if (n > d->availIn) n = d->availIn;
        uint8_t* to = d->chunk + d->packedHave;
        LzmaCopy(to, d->nextIn, n);
        d->nextIn += n;
        d->availIn -= n;
        d->packedHave += n;
        if (d->packedHave < d->packedSize) return LzmaMore;
        for (int i = 0; i < LzmaChunkSlack; i++) d->chunk[d->packedSize + i] = 0;
        const uint8_t* c = d->chunk;
        d->code = (uint32_t)c[1] << 24 | (uint32_t)c[2] << 16 | (uint32_t)c[3] << 8 | c[4];
        d->range = 0xFFFFFFFFu;
        d->chunkPos = 5;
        if (c[0] != 0 || d->code == d->range) return Fail(d);
        d->phase = PhaseSymbols;
        break;
      }
      case PhaseSymbols: {
        if (!d->availOut) return LzmaMore;
        uint32_t room = d->chunkLeft;
        if (room > d->availOut) room = d->availOut;
        if (room > d->ringSize - d->pos) room = d->ringSize - d->pos;
        uint32_t start = d->pos;
        if (!DecodeSymbols(d, room)) return Fail(d);
        Emit(d, d->dict + start, d->pos - start);
        if (d->pos == d->ringSize) d->pos = 0;
        if (!d->chunkLeft) {
          if (!ChunkEndsCleanly(d)) return Fail(d);
          d->phase = PhaseControl;
        }
        break;
      }
      case PhaseEnded:
        return LzmaEnd;
      default:
        return LzmaDamaged;
    }
  }
}
