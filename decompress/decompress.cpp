// Resumable decompressor of the data block's stream (see decompress.h for
// the contract). Two stages share one UnpackState:
//
//  - DecodeBlock reads one block from the bit stream into the packed array
//    (symbol map, Huffman tables, selectors, RUNA/RUNB runs, move-to-front),
//    then runs the inverse block-sorting transform: it links the array and
//    walks it into the block's bytes, in order (StartInverseTransform).
//  - OutputRun expands the final run-length stage of those bytes into the
//    caller's output window.
//
// DecompressStep alternates between the two until the input is used up or
// the window is full. Every place where DecodeBlock may have to wait for
// input has a state number (below); the decoder stores it with its working
// variables on its single exit path and resumes there on the next call.
// A read consumes bits only when it completes, so the output never depends
// on how the caller splits the input or sizes its windows.
//
// Speed: bits come from a 64-bit buffer that takes up to 8 bytes at a time
// while symbols are decoded; a symbol is looked up on its next FastBits bits
// (the limit/base walk finishes the rare longer codes); the transform's walk
// runs several independent walkers (see BlockWalk).
//
// Portable: no Win32, no C library, no allocation; nothing is read or
// written outside the state's own arrays, the input and the output window,
// whatever the input holds.
#include "decompress/decompress.h"

#include "decompress/decode_ahead.h"

namespace {

constexpr int MaxOriginPointer = MaxBlockSize + 10;

// Fast decode table entries: symbol << 5 | length for codes of at most
// FastBits bits; FastEscape when the code is longer (continue the walk from
// FastBits bits); FastInvalid when the bits lead to no symbol at all.
constexpr uint16_t FastEscape = 0;
constexpr uint16_t FastInvalid = 31;
constexpr uint16_t FastLengthMask = 31;
constexpr int FastSymbolShift = 5;

// Bits that guarantee a complete code walk without more input.
constexpr int WalkBits = MaxCodeLength;

// Builds the limit, base and permutation tables of one Huffman table from
// its code lengths (canonical codes ordered by length, then symbol).
void MakeDecodeTables(int32_t* limit, int32_t* base, int32_t* perm, const uint8_t* length,
                      int minLen, int maxLen, int alphaSize) {
  int pp = 0;
  for (int l = minLen; l <= maxLen; ++l)
    for (int sym = 0; sym < alphaSize; ++sym)
      if (length[sym] == l) perm[pp++] = sym;
  for (; pp < MaxAlphabet; ++pp) perm[pp] = 0;
  for (int i = 0; i < LengthTableSize; ++i) base[i] = 0;
  for (int sym = 0; sym < alphaSize; ++sym) base[length[sym] + 1]++;
  for (int i = 1; i < LengthTableSize; ++i) base[i] += base[i - 1];
  for (int i = 0; i < LengthTableSize; ++i) limit[i] = 0;
  int32_t code = 0;
  for (int l = minLen; l <= maxLen; ++l) {
    code += base[l + 1] - base[l];
    limit[l] = code - 1;
    code <<= 1;
  }
  for (int l = minLen + 1; l <= maxLen; ++l) base[l] = ((limit[l - 1] + 1) << 1) - base[l];
}

// Fills a fast table by running the limit walk on every FastBits-bit
// prefix, so that a table lookup decides exactly as the walk would.
void MakeFastTable(uint16_t* fast, const int32_t* limit, const int32_t* base, const int32_t* perm,
                   int minLen, int alphaSize) {
  for (int x = 0; x < (1 << FastBits); ++x) {
    uint16_t entry = FastEscape;
    if (minLen <= FastBits) {
      int l = minLen;
      int32_t v = x >> (FastBits - l);
      while (v > limit[l] && l < FastBits) {
        ++l;
        v = x >> (FastBits - l);
      }
      if (v <= limit[l]) {
        int32_t index = v - base[l];
        entry = (index < 0 || index >= alphaSize)
                    ? FastInvalid
                    : uint16_t(perm[index] << FastSymbolShift | l);
      }
    }
    fast[x] = entry;
  }
}

// Shifts list[0..count-1] up by one place (list[count] is overwritten).
// Written with a carried byte rather than as a plain copy so that the
// compiler does not turn it into a memmove call, which the stub lacks.
inline void ShiftUp(uint8_t* list, int count) {
  uint8_t carry = list[0];
  for (int i = 1; i <= count; ++i) {
    uint8_t next = list[i];
    list[i] = carry;
    carry = next;
  }
}

// Move-to-front list of the block's byte values (UnpackState::mtfList).
// While symbols are decoded, its first WordBytes entries live in a register
// (`front`, entry k in bits 8k..8k+7) and the list in memory holds only the
// entries after them. Words are machine words, little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the list's words are little-endian");
using Word = uintptr_t;
constexpr uint32_t WordBytes = sizeof(Word);
constexpr uint32_t TopShift = 8 * (WordBytes - 1);

inline Word LoadWord(const uint8_t* p) {
  Word w;
  __builtin_memcpy(&w, p, sizeof w);
  return w;
}

inline void StoreWord(uint8_t* p, Word w) { __builtin_memcpy(p, &w, sizeof w); }

// The entries 0..top (top below WordBytes) of `shifted`, the others of `word`.
inline Word MergeFront(Word shifted, Word word, uint32_t top) {
  Word moved = ~Word(0) >> (TopShift - 8 * top);
  return (shifted & moved) | (word & ~moved);
}

// Takes entry p (WordBytes..255) of the list, whose first WordBytes entries
// are in front: moves the entries from WordBytes to p - 1 up by one, the
// last one in front (`carry`) to place WordBytes, and returns the entry
// taken (the caller puts it in front). Two words at a time, from the top
// down; the lowest two words are read first and written last.
uint8_t MoveToFrontTail(uint8_t* list, uint32_t p, uint8_t carry) {
  constexpr uint32_t W = WordBytes;
  uint8_t* base = list + W;
  uint32_t q = p - W;  // entries 0..q of base move
  uint8_t taken = base[q];
  Word low = LoadWord(base), high = LoadWord(base + W);
  for (uint32_t i = q; i >= 2 * W; i -= 2 * W) {
    Word a = LoadWord(base + i - 2 * W), b = LoadWord(base + i - W);
    StoreWord(base + i - 2 * W + 1, a);
    StoreWord(base + i - W + 1, b);
  }
  if (q >= W)
    StoreWord(base + W, MergeFront((high << 8) | (low >> TopShift), high, q - W < W ? q - W : W - 1));
  StoreWord(base, MergeFront((low << 8) | carry, low, q < W ? q : W - 1));
  return taken;
}

// Inverse transform. The linking pass turns the block's bytes (in row
// order) into the walk of the block: taking entry r of tt yields its low
// byte and continues at its link, starting at the origin row. That walk is
// one long chain of dependent loads scattered over 3.6 MB, so it is bound
// by memory latency. To overlap the loads it is run by several walkers at
// once, each prefetching its next row: one starts where the block's walk
// starts, the others at the lowest rows not yet taken. Each walker
// marks the row it starts at; a walker that arrives at a marked row stops
// there, and its segment of the walk continues with that row's segment.
// Walkers that stop are restarted at fresh rows while much of the walk is
// left, so the chain is cut into pieces that are walked side by side.
// Every row is taken exactly once, so the work is bounded by the block
// length even for damaged data. The segments, chained from the first, are
// then copied in order over the (no longer needed) table, giving the
// block's bytes as a plain sequence for the run-length stage.
constexpr uint32_t LinkMask = 0xFFFFF;      // links are below 2^20
constexpr uint32_t RowTaken = 1u << 30;     // the row has been taken
constexpr uint32_t RowMarked = 1u << 31;    // a segment starts here; low 16 bits: its number
constexpr int Walkers = 24;
constexpr int32_t MinRowsForRestart = 2048;  // fewer rows left: let walkers run out
constexpr uint16_t NoChunk = 0xFFFF;

struct Walker {
  uint32_t pos;     // next row to take
  uint8_t* out;     // next byte of the current chunk
  uint8_t* outEnd;  // end of the current chunk
  uint16_t chunk;
  uint16_t segment;
};

class BlockWalk {
 public:
  explicit BlockWalk(UnpackState* s) : s_(s), tt_(s->tt), n_(s->blockLength) {
  }

  // Walks the whole block; leaves its bytes at the start of the packed
  // array and returns how many there are (the length of the walk's cycle,
  // which is the block length unless the block is damaged).
  int32_t Run() {
    Start(walkers_[0], uint32_t(s_->origPtr));
    int active = 1;
    while (active < Walkers && CanRestart()) {
      uint32_t row;
      if (!PickFreeRow(&row)) break;
      Start(walkers_[active++], row);
    }
    while (active > 0) {
      for (int k = 0; k < active; ++k) {
        Walker& w = walkers_[k];
        uint32_t e = tt_[w.pos];
        if (e & RowMarked) {
          // Reached another segment's start: this segment is complete.
          Finish(w, uint16_t(e));
          uint32_t row;
          if (CanRestart() && PickFreeRow(&row)) {
            Start(w, row);
          } else {
            walkers_[k--] = walkers_[--active];
          }
          continue;
        }
        tt_[w.pos] = e | RowTaken;
        *w.out++ = uint8_t(e);
        --left_;
        if (w.out == w.outEnd) NextChunk(w);
        w.pos = (e >> 8) & LinkMask;
        // Start fetching the walker's next row now: its load comes only
        // after the other walkers' steps, and it is most likely a miss.
        __builtin_prefetch(tt_ + w.pos);
      }
    }
    return Linearize();
  }

 private:
  bool CanRestart() const { return left_ >= MinRowsForRestart && segments_ < MaxWalkSegments; }

  // The next row not taken yet, from a cursor that only moves up (the walk
  // visits rows in an order unrelated to their numbers, so any free row
  // cuts the chain at an arbitrary place); false when none is left.
  bool PickFreeRow(uint32_t* row) {
    while (cursor_ < n_ && (tt_[cursor_] & RowTaken)) ++cursor_;
    if (cursor_ >= n_) return false;
    *row = uint32_t(cursor_);
    return true;
  }

  // Starts a segment at row (not taken yet): takes the row at once and marks it.
  void Start(Walker& w, uint32_t row) {
    uint16_t seg = uint16_t(segments_++);
    w.segment = seg;
    w.chunk = uint16_t(chunksUsed_++);
    s_->chunkNext[w.chunk] = NoChunk;
    s_->segFirstChunk[seg] = w.chunk;
    s_->segNext[seg] = 0;
    w.out = s_->walkPool + uint32_t(w.chunk) * WalkChunkSize;
    w.outEnd = w.out + WalkChunkSize;
    uint32_t e = tt_[row];
    *w.out++ = uint8_t(e);
    --left_;
    tt_[row] = RowTaken | RowMarked | seg;
    w.pos = (e >> 8) & LinkMask;
    if (w.out == w.outEnd) NextChunk(w);
  }

  void NextChunk(Walker& w) {
    uint16_t c = uint16_t(chunksUsed_++);
    s_->chunkNext[w.chunk] = c;
    s_->chunkNext[c] = NoChunk;
    w.chunk = c;
    w.out = s_->walkPool + uint32_t(c) * WalkChunkSize;
    w.outEnd = w.out + WalkChunkSize;
  }

  void Finish(Walker& w, uint16_t next) {
    s_->segNext[w.segment] = next;
    s_->segLastFill[w.segment] = uint16_t(WalkChunkSize - (w.outEnd - w.out));
  }

  // Copies the segments, chained from segment 0, over the table.
  int32_t Linearize() {
    uint8_t* seq = reinterpret_cast<uint8_t*>(tt_);
    int32_t length = 0;
    int seg = 0;
    for (int guard = 0; guard < segments_; ++guard) {
      for (uint16_t c = s_->segFirstChunk[seg]; c != NoChunk; c = s_->chunkNext[c]) {
        int fill = s_->chunkNext[c] == NoChunk ? s_->segLastFill[seg] : WalkChunkSize;
        const uint8_t* from = s_->walkPool + uint32_t(c) * WalkChunkSize;
        for (int i = 0; i < fill; ++i) seq[length + i] = from[i];
        length += fill;
      }
      seg = s_->segNext[seg];
      if (seg == 0) break;
    }
    return length;
  }

  UnpackState* s_;
  uint32_t* tt_;
  int32_t n_;
  int32_t left_ = n_;  // rows not taken yet
  int32_t cursor_ = 0;  // rows below it are taken
  int segments_ = 0;
  int chunksUsed_ = 0;
  Walker walkers_[Walkers];
};

// Starts the run-length stage on a block's byte sequence (seqLength and
// blockLength already set) by taking its first byte; leaves the state at
// UnpackWriting.
void BeginOutput(UnpackState* s, const uint8_t* seq) {
  s->seq = seq;
  s->readAhead = seq[0];
  s->linkPos = s->seqLength > 1 ? 1 : 0;
  s->bytesTaken = 1;
  s->outCount = 0;
  s->outByte = 0;
  s->state = UnpackWriting;
}

// Links the block's bytes for the inverse transform, walks them into the
// block's byte sequence and takes its first byte; leaves the state at
// UnpackWriting. Row i's byte c goes to the first free row of c's range:
// that row is followed by row i, whose byte is c.
void StartInverseTransform(UnpackState* s) {
  uint32_t* tt = s->tt;
  const uint8_t* bytes = s->blockBytes;
  int32_t* cum = s->cumCount;
  cum[0] = 0;
  for (int i = 1; i <= 256; ++i) cum[i] = cum[i - 1] + s->byteCount[i - 1];
  int32_t n = s->blockLength;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t c = bytes[i];
    tt[cum[c]++] = uint32_t(i) << 8 | c;
  }
  s->seqLength = BlockWalk(s).Run();
  BeginOutput(s, reinterpret_cast<const uint8_t*>(tt));
}

// Decodes one block header and its symbols. Results: DecompressOk with state
// UnpackWriting (a block is ready) or with a decoding state (input used up),
// DecompressEnd (end marker read), DecompressDamaged.
int DecodeBlock(UnpackState* s) {
  const uint8_t* in = s->nextIn;
  const uint8_t* const inStart = in;
  uint32_t avail = s->availIn;
  uint64_t buf = s->bitBuffer;
  int32_t cnt = s->bitCount;
  int result = DecompressOk;
  bool keepInput = false;  // exit for lack of input: keep every byte read

  // NEED(n): make n bits available or leave for more input (the pending
  // read is then redone from the start on the next call).
#define NEED(n)                                   \
  do {                                            \
    while (cnt < (n)) {                           \
      if (avail == 0) goto needInput;             \
      buf = (buf << 8) | *in++;                   \
      --avail;                                    \
      cnt += 8;                                   \
    }                                             \
  } while (0)
#define PEEK(n) (uint32_t(buf >> (cnt - (n))) & ((1u << (n)) - 1))
#define FAIL() goto dataError

  for (;;) {
    switch (s->state) {
      case UnpackBlockMagic: {
        NEED(8);
        uint32_t v = PEEK(8);
        cnt -= 8;
        if (v == EndMarker) {
          s->state = UnpackEnded;
          result = DecompressEnd;
          goto done;
        }
        if (v != BlockMarker) FAIL();
        s->state = UnpackOrigin1;
        break;
      }
      case UnpackOrigin1:
        NEED(8);
        s->origPtr = int32_t(PEEK(8));
        cnt -= 8;
        s->state = UnpackOrigin2;
        break;
      case UnpackOrigin2:
        NEED(8);
        s->origPtr = s->origPtr << 8 | int32_t(PEEK(8));
        cnt -= 8;
        s->state = UnpackOrigin3;
        break;
      case UnpackOrigin3:
        NEED(8);
        s->origPtr = s->origPtr << 8 | int32_t(PEEK(8));
        cnt -= 8;
        if (s->origPtr < 0 || s->origPtr > MaxOriginPointer) FAIL();
        s->state = UnpackGroupMap;
        break;
      case UnpackGroupMap: {
        NEED(16);
        uint32_t v = PEEK(16);
        cnt -= 16;
        for (int g = 0; g < 16; ++g) s->inUse16[g] = uint8_t((v >> (15 - g)) & 1);
        for (int b = 0; b < 256; ++b) s->inUse[b] = 0;
        s->i = 0;
        s->state = UnpackByteMap;
        break;
      }
      case UnpackByteMap: {
        for (; s->i < 16; ++s->i) {
          if (!s->inUse16[s->i]) continue;
          NEED(16);
          uint32_t v = PEEK(16);
          cnt -= 16;
          for (int b = 0; b < 16; ++b) s->inUse[s->i * 16 + b] = uint8_t((v >> (15 - b)) & 1);
        }
        // The move-to-front list starts with the used values in order.
        int used = 0;
        for (int b = 0; b < 256; ++b)
          if (s->inUse[b]) s->mtfList[used++] = uint8_t(b);
        if (used == 0) FAIL();
        s->alphaSize = used + 2;
        s->state = UnpackTableCount;
        break;
      }
      case UnpackTableCount:
        NEED(3);
        s->nGroups = int32_t(PEEK(3));
        cnt -= 3;
        if (s->nGroups < 2 || s->nGroups > MaxGroups) FAIL();
        s->state = UnpackSelectorCount;
        break;
      case UnpackSelectorCount:
        NEED(15);
        s->nSelectors = int32_t(PEEK(15));
        cnt -= 15;
        // More selectors than the tables hold cannot belong to a valid block.
        if (s->nSelectors < 1 || s->nSelectors > MaxSelectors) FAIL();
        s->i = 0;
        s->j = 0;
        s->state = UnpackSelectorBit;
        break;
      case UnpackSelectorBit: {
        while (s->i < s->nSelectors) {
          NEED(1);
          uint32_t bit = PEEK(1);
          cnt -= 1;
          if (bit == 0) {
            s->selectorMtf[s->i++] = uint8_t(s->j);
            s->j = 0;
          } else if (++s->j >= s->nGroups) {
            FAIL();
          }
        }
        uint8_t order[MaxGroups];
        for (int t = 0; t < s->nGroups; ++t) order[t] = uint8_t(t);
        for (int k = 0; k < s->nSelectors; ++k) {
          int v = s->selectorMtf[k];
          uint8_t taken = order[v];
          ShiftUp(order, v);
          order[0] = taken;
          s->selector[k] = taken;
        }
        s->table = 0;
        s->state = UnpackLengthStart;
        break;
      }
      case UnpackLengthStart:
        NEED(5);
        s->curLen = int32_t(PEEK(5));
        cnt -= 5;
        s->i = 0;
        s->state = UnpackLengthBit;
        break;
      case UnpackLengthBit:
      case UnpackLengthDelta: {
        uint8_t* lengths = s->len[s->table];
        while (s->i < s->alphaSize) {
          if (s->state == UnpackLengthBit) {
            if (s->curLen < 1 || s->curLen > MaxCodeLength) FAIL();
            NEED(1);
            uint32_t bit = PEEK(1);
            cnt -= 1;
            if (bit == 0) {
              lengths[s->i++] = uint8_t(s->curLen);
              continue;
            }
            s->state = UnpackLengthDelta;
          }
          NEED(1);
          uint32_t bit = PEEK(1);
          cnt -= 1;
          s->curLen += bit ? -1 : 1;
          s->state = UnpackLengthBit;
        }
        if (++s->table < s->nGroups) {
          s->state = UnpackLengthStart;
          break;
        }
        // All lengths read: build the decode tables and prepare the block.
        for (int t = 0; t < s->nGroups; ++t) {
          int minLen = 32, maxLen = 0;
          uint32_t kraft = 0;  // sum of 2^(20 - length): 2^20 for a complete code
          for (int sym = 0; sym < s->alphaSize; ++sym) {
            int l = s->len[t][sym];
            if (l > maxLen) maxLen = l;
            if (l < minLen) minLen = l;
            kraft += 1u << (MaxCodeLength - l);
          }
          // An encoder always writes complete codes. The sequential decoder
          // accepts others as it always has; a block decoded ahead at a
          // guessed position must show this too.
          if (s->speculative && kraft != 1u << MaxCodeLength) FAIL();
          MakeDecodeTables(s->limit[t], s->base[t], s->perm[t], s->len[t], minLen, maxLen,
                           s->alphaSize);
          MakeFastTable(s->fastTable[t], s->limit[t], s->base[t], s->perm[t], minLen,
                        s->alphaSize);
          s->minLens[t] = minLen;
        }
        s->endSymbol = s->alphaSize - 1;
        s->groupNo = 0;
        s->groupPos = GroupSize - 1;  // the first group starts with this symbol
        s->groupTable = s->selector[0];
        s->groupMinLen = s->minLens[s->groupTable];
        for (int b = 0; b < 256; ++b) s->byteCount[b] = 0;
        s->blockLength = 0;
        s->state = UnpackFirstSym;
        break;
      }
      case UnpackFirstSym:
      case UnpackFirstSymBit:
      case UnpackRunSym:
      case UnpackRunSymBit:
      case UnpackNextSym:
      case UnpackNextSymBit: {
        // The symbol loop keeps its variables in locals and stores them
        // back on every way out.
        uint8_t state = s->state;
        int32_t nblock = s->blockLength;
        int32_t groupNo = s->groupNo;
        int32_t groupPos = s->groupPos;
        int32_t table = s->groupTable;
        int32_t minLen = s->groupMinLen;
        int32_t runAcc = s->runAcc;
        int32_t runWeight = s->runWeight;
        const int32_t endSymbol = s->endSymbol;
        const int32_t alphaSize = s->alphaSize;
        uint8_t* const blockBytes = s->blockBytes;
        int32_t* const byteCount = s->byteCount;
        uint8_t* const mtfList = s->mtfList;
        Word front = LoadWord(mtfList);
        const int32_t* limit = s->limit[table];
        const int32_t* base = s->base[table];
        const int32_t* perm = s->perm[table];
        const uint16_t* fast = s->fastTable[table];
        bool blockDone = false;
        bool symbolFailed = false;

        for (;;) {
          // Decode one symbol with the current group's table.
          int32_t sym;
          int32_t l, v;
          if ((state & 1) == 0) {
            if (cnt < WalkBits) {
              if (avail >= 8) {
                // Top up to 56..63 bits with one 8-byte load.
                uint64_t w = uint64_t(in[0]) << 56 | uint64_t(in[1]) << 48 |
                             uint64_t(in[2]) << 40 | uint64_t(in[3]) << 32 |
                             uint64_t(in[4]) << 24 | uint64_t(in[5]) << 16 |
                             uint64_t(in[6]) << 8 | uint64_t(in[7]);
                int k = (63 - cnt) >> 3;  // 5..7 bytes
                buf = (buf << (8 * k)) | (w >> (64 - 8 * k));
                in += k;
                avail -= uint32_t(k);
                cnt += 8 * k;
              } else {
                while (cnt < 56 && avail > 0) {  // at most 63 bits
                  buf = (buf << 8) | *in++;
                  --avail;
                  cnt += 8;
                }
              }
            }
            if (cnt >= WalkBits) {
              // Every code is complete within the buffered bits.
              uint16_t e = fast[PEEK(FastBits)];
              uint16_t elen = e & FastLengthMask;
              if (elen != FastEscape && elen != FastInvalid) {
                cnt -= elen;
                sym = e >> FastSymbolShift;
              } else {
                if (elen == FastInvalid) {
                  symbolFailed = true;
                  break;
                }
                l = minLen > FastBits ? minLen : FastBits;
                v = int32_t(uint32_t(buf >> (cnt - l)) & ((1u << l) - 1));
                while (v > limit[l]) {
                  // A code that has not ended after 20 bits never does.
                  if (l >= MaxCodeLength) {
                    symbolFailed = true;
                    break;
                  }
                  ++l;
                  v = int32_t(uint32_t(buf >> (cnt - l)) & ((1u << l) - 1));
                }
                if (symbolFailed) break;
                int32_t index = v - base[l];
                if (index < 0 || index >= alphaSize) {
                  symbolFailed = true;
                  break;
                }
                cnt -= l;
                sym = perm[index];
              }
              goto haveSymbol;
            }
            // Few bits left: read the code as the walk does, bit by bit.
            if (cnt < minLen) {
              s->codeLen = 0;
              goto symbolNeedInput;
            }
            l = minLen;
            v = int32_t(PEEK(minLen));  // minLen is 1..20
            cnt -= minLen;
          } else {
            l = s->codeLen;
            v = s->codeValue;
          }
          while (v > limit[l]) {
            if (l >= MaxCodeLength) {
              symbolFailed = true;
              break;
            }
            if (cnt < 1) {
              if (avail == 0) {
                s->codeLen = l;
                s->codeValue = v;
                state |= 1;
                goto symbolNeedInput;
              }
              buf = (buf << 8) | *in++;
              --avail;
              cnt += 8;
            }
            ++l;
            v = (v << 1) | int32_t(PEEK(1));
            cnt -= 1;
          }
          if (symbolFailed) break;
          {
            int32_t index = v - base[l];
            if (index < 0 || index >= alphaSize) {
              symbolFailed = true;
              break;
            }
            sym = perm[index];
          }

        haveSymbol:
          state &= uint8_t(~1);
          if (state == UnpackRunSym) {
            if (sym <= RunB) {
              runAcc += sym == RunA ? runWeight : 2 * runWeight;
              runWeight <<= 1;
              // A run longer than the room left in the block is damage; the
              // check also keeps the accumulator far from overflowing.
              if (runAcc >= MaxBlockSize - nblock) {
                symbolFailed = true;
                break;
              }
              goto nextGroup;
            }
            // The run ends: store it with the byte at the list's front.
            int32_t run = runAcc + 1;
            uint8_t b = uint8_t(front);
            byteCount[b] += run;
            uint8_t* p = blockBytes + nblock;
            nblock += run;
            for (int32_t k = 0; k < run; ++k) p[k] = b;
          }
          if (sym == endSymbol) {
            blockDone = true;
            break;
          }
          if (sym <= RunB) {
            runAcc = sym == RunA ? 0 : 1;  // -1 plus the first weight
            runWeight = 2;
            if (runAcc >= MaxBlockSize - nblock) {
              symbolFailed = true;
              break;
            }
            state = UnpackRunSym;
            goto nextGroup;
          }
          {
            if (nblock >= MaxBlockSize) {
              symbolFailed = true;
              break;
            }
            // sym is 2..alphaSize-2, so the position lies among the list's
            // used values.
            uint32_t p = uint32_t(sym - 1);
            uint8_t b;
            if (p < WordBytes) {
              b = uint8_t(front >> (8 * p));
              front = MergeFront((front << 8) | b, front, p);
            } else {
              b = MoveToFrontTail(mtfList, p, uint8_t(front >> TopShift));
              front = (front << 8) | b;
            }
            byteCount[b]++;
            blockBytes[nblock++] = b;
            state = UnpackNextSym;
          }

        nextGroup:
          if (groupPos == 0) {
            if (++groupNo >= s->nSelectors) {
              symbolFailed = true;
              break;
            }
            groupPos = GroupSize;
            table = s->selector[groupNo];
            minLen = s->minLens[table];
            limit = s->limit[table];
            base = s->base[table];
            perm = s->perm[table];
            fast = s->fastTable[table];
          }
          --groupPos;
          continue;

        symbolNeedInput:
          keepInput = true;
          break;
        }

        StoreWord(mtfList, front);
        s->state = state;
        s->blockLength = nblock;
        s->groupNo = groupNo;
        s->groupPos = groupPos;
        s->groupTable = table;
        s->groupMinLen = minLen;
        s->runAcc = runAcc;
        s->runWeight = runWeight;
        if (symbolFailed) FAIL();
        if (!blockDone) goto done;  // input used up
        if (s->origPtr >= nblock) FAIL();
        StartInverseTransform(s);
        result = DecompressOk;
        goto done;
      }
      default:
        // Not a decoding state: nothing to do.
        goto done;
    }
  }

needInput:
  keepInput = true;
  goto done;

dataError:
  s->state = UnpackFailed;
  result = DecompressDamaged;

done:
  if (!keepInput) {
    // Whole bytes read ahead of the last completed read go back to the
    // input, so that the cursors stand just past the bytes consumed (and
    // bytes after the end marker stay visible to the caller).
    int32_t back = cnt >> 3;
    int32_t loaded = int32_t(in - inStart);
    if (back > loaded) back = loaded;
    in -= back;
    avail += uint32_t(back);
    cnt -= 8 * back;
    buf >>= 8 * back;
  }
  s->consumed += in - s->nextIn;
  s->nextIn = in;
  s->availIn = avail;
  s->bitBuffer = buf;
  s->bitCount = cnt;
  return result;
#undef NEED
#undef PEEK
#undef FAIL
}

// Writes as much of the current block's output as fits. Returns true when
// the block is complete, false when the window is full; sets UnpackFailed
// when the block ends inside a run's count.
bool OutputRun(UnpackState* s) {
  const uint8_t* const seq = s->seq;
  const uint32_t seqLength = uint32_t(s->seqLength);
  uint8_t* out = s->nextOut;
  uint32_t avail = s->availOut;
  uint8_t outByte = s->outByte;
  int32_t outCount = s->outCount;
  int32_t taken = s->bytesTaken;
  int32_t readAhead = s->readAhead;
  uint32_t link = s->linkPos;
  const int32_t end = s->blockLength + 1;  // taken == end: the walk is done
  bool complete = false;

  // TAKE(dst): the next byte of the walk. A damaged block whose walk
  // closes before the block length repeats its cycle, as the walk would.
#define TAKE(dst)                          \
  do {                                     \
    dst = seq[link];                       \
    if (++link == seqLength) link = 0;     \
    ++taken;                               \
  } while (0)

  for (;;) {
    if (outCount > 0) {
      uint32_t n = uint32_t(outCount) < avail ? uint32_t(outCount) : avail;
      for (uint32_t k = 0; k < n; ++k) out[k] = outByte;
      out += n;
      avail -= n;
      outCount -= int32_t(n);
      if (outCount > 0) break;  // window full
    }
    if (taken == end) {
      complete = true;
      break;
    }
    outByte = uint8_t(readAhead);
    int32_t k;
    TAKE(k);
    outCount = 1;
    if (k != outByte) {
      // A single byte, by far the most common case: write it at once.
      readAhead = k;
      if (avail > 0) {
        *out++ = outByte;
        --avail;
        outCount = 0;
      }
      continue;
    }
    if (taken == end) continue;
    TAKE(k);
    outCount = 2;
    if (taken == end) continue;
    if (k != outByte) {
      readAhead = k;
      continue;
    }
    TAKE(k);
    outCount = 3;
    if (taken == end) continue;
    if (k != outByte) {
      readAhead = k;
      continue;
    }
    TAKE(k);
    if (taken == end) {
      // Four equal bytes end the block: the count byte is missing.
      s->state = UnpackFailed;
      break;
    }
    outCount = 4 + k;
    TAKE(readAhead);
  }
#undef TAKE

  s->nextOut = out;
  s->availOut = avail;
  s->outByte = outByte;
  s->outCount = outCount;
  s->bytesTaken = taken;
  s->readAhead = readAhead;
  s->linkPos = link;
  return complete;
}

// Skips the input bits of a block decoded ahead, up to s->skipTo. The block
// counts as read once the byte holding its last bit has been given, exactly
// as when it is decoded here; then its bytes are written from the slot.
// False while more input is needed.
bool SkipBlock(UnpackState* s) {
  uint32_t drop = s->skipTo - (8 * s->consumed - s->bitCount);
  if (drop > uint32_t(s->bitCount)) {
    drop -= s->bitCount;
    uint32_t bytes = (drop + 7) >> 3;
    s->bitCount = 0;
    if (bytes > s->availIn) bytes = s->availIn;
    s->nextIn += bytes;
    s->availIn -= bytes;
    s->consumed += bytes;
    if (8 * bytes < drop) return false;
    s->bitBuffer = s->nextIn[-1];
    s->bitCount = int32_t(8 * bytes - drop);
  } else {
    s->bitCount -= int32_t(drop);
  }
  AheadSlot* slot = s->slot;
  s->seqLength = slot->seqLength;
  s->blockLength = slot->blockLength;
  BeginOutput(s, slot->seq);
  return true;
}

}  // namespace

void DecompressReset(UnpackState* s) {
  s->state = UnpackBlockMagic;
  s->bitBuffer = 0;
  s->bitCount = 0;
  s->consumed = 0;
  s->ahead = nullptr;
  s->slot = nullptr;
  s->blockStart = NoBlock;
  s->speculative = 0;
}

int DecompressStep(UnpackState* s) {
  for (;;) {
    switch (s->state) {
      case UnpackEnded:
        return DecompressAfterEnd;
      case UnpackFailed:
        return DecompressDamaged;
      case UnpackWriting:
        if (!OutputRun(s)) return s->state == UnpackFailed ? DecompressDamaged : DecompressOk;
        s->state = UnpackBlockMagic;
        break;
      case UnpackSkipping:
        if (!SkipBlock(s)) return DecompressOk;
        break;
      default: {
        if (s->state < UnpackBlockMagic || s->state > UnpackNextSymBit || s->state == 12)
          return DecompressOk;
        uint32_t bit = 8 * s->consumed - s->bitCount;
        if (s->state == UnpackBlockMagic && s->ahead && s->blockStart != bit) {
          // A block starts here: use it if it was decoded ahead.
          s->blockStart = bit;
          s->slot = s->ahead->take(s->ahead, s, bit);
          if (s->slot) {
            s->skipTo = s->slot->end;
            s->state = UnpackSkipping;
            break;
          }
        }
        int result = DecodeBlock(s);
        if (result != DecompressOk || s->state != UnpackWriting) return result;
        break;
      }
    }
  }
}

bool DecodeBlockAt(UnpackState* s, const uint8_t* data, uint32_t size, uint32_t bit,
                   uint32_t* end) {
  uint32_t first = bit >> 3;  // below size - 1
  s->state = UnpackBlockMagic;
  s->speculative = 1;
  s->bitBuffer = data[first];
  s->bitCount = 8 - int32_t(bit & 7);
  s->nextIn = data + first + 1;
  s->availIn = size - first - 1;
  int result = DecodeBlock(s);
  s->speculative = 0;
  *end = 8 * uint32_t(s->nextIn - data) - s->bitCount;
  return result == DecompressOk && s->state == UnpackWriting;
}
