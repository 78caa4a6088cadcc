#include "builder/compress/block_encoder.h"

#include <atomic>
#include <cstring>

#include "builder/compress/bit_writer.h"
#include "builder/compress/huffman.h"

namespace kovac {
namespace {

constexpr int RefinementPasses = 4;
// Initial code lengths: symbols inside a table's partition cost nothing,
// the others a lot, so the first pass sorts groups by their symbol range.
constexpr uint8_t InsideCost = 0;
constexpr uint8_t OutsideCost = 15;
// Costs of up to six tables are summed in one 64-bit word, 10 bits each:
// a group costs at most 50 x 20 = 1000 bits per table.
constexpr int CostFieldBits = 10;
constexpr uint64_t CostFieldMask = (1u << CostFieldBits) - 1;

int TableCount(int32_t symbolCount) {
  if (symbolCount < 200) return 2;
  if (symbolCount < 600) return 3;
  if (symbolCount < 1200) return 4;
  if (symbolCount < 2400) return 5;
  return 6;
}

// The move-to-front list, kept as the rank (list position) of each byte
// index: moving c to the front adds 1 to every rank below c's and sets c's
// to 0. With vectors this is a few operations per 16 or 32 ranks, and the
// next move depends only on one load, where searching and shifting a list
// would wait on the search.
template <int Width>
struct ByteVector;
template <>
struct ByteVector<16> {
  typedef uint8_t Type __attribute__((vector_size(16)));
};
template <>
struct ByteVector<32> {
  typedef uint8_t Type __attribute__((vector_size(32)));
};

template <int Width>
struct RankList {
  typedef typename ByteVector<Width>::Type Vector;

  explicit RankList(int size) : vectors((size + Width - 1) / Width) {
    for (int i = 0; i < 256; ++i) rank[i] = static_cast<uint8_t>(i < size ? i : 255);
  }
  // Returns c's position and moves c to the front.
  inline int MoveToFront(uint8_t c) {
    const int j = rank[c];
    const Vector below = Vector{} + static_cast<uint8_t>(j);
    const Vector key = Vector{} + c;
    Vector index;
    for (int k = 0; k < Width; ++k) index[k] = static_cast<uint8_t>(k);
    for (int v = 0; v < vectors; ++v) {
      Vector r;
      std::memcpy(&r, rank + v * Width, sizeof r);
      r -= reinterpret_cast<Vector>(r < below);      // +1 where the rank is below c's
      r &= ~reinterpret_cast<Vector>(index == key);  // c's rank becomes 0
      std::memcpy(rank + v * Width, &r, sizeof r);
      index += static_cast<uint8_t>(Width);
    }
    return j;
  }
  alignas(32) uint8_t rank[256];
  int vectors;
};

// Move-to-front over the block's used byte values, with runs of the front
// value (index 0) written as RUNA/RUNB digits of the run length in
// bijective base 2, and other indexes i written as symbol i + 1. Ends with
// the end symbol. Returns the number of symbols.
template <int Width>
inline int32_t MoveToFrontRuns(const uint8_t* lastColumn, int32_t n, const uint8_t* byteToIndex,
                               int usedCount, uint16_t* symbols, int32_t* freq) {
  RankList<Width> list(usedCount);
  const int endSymbol = usedCount + 1;
  int32_t out = 0;
  int32_t zeroRun = 0;

  auto flushRun = [&]() {
    --zeroRun;
    for (;;) {
      int s = (zeroRun & 1) ? RunB : RunA;
      symbols[out++] = static_cast<uint16_t>(s);
      ++freq[s];
      if (zeroRun < 2) break;
      zeroRun = (zeroRun - 2) / 2;
    }
    zeroRun = 0;
  };

  // Run by run: the first byte of a run moves its value to the front, the
  // others find it there. lastColumn[n] differs from lastColumn[n - 1], so
  // the last run stops at n.
  int32_t i = 0;
  while (i < n) {
    const uint8_t b = lastColumn[i];
    int32_t r = 1;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint64_t pattern = 0x0101010101010101ull * b;
    for (;;) {
      uint64_t w;
      std::memcpy(&w, lastColumn + i + r, sizeof w);
      const uint64_t diff = w ^ pattern;
      if (diff != 0) {
        r += __builtin_ctzll(diff) / 8;
        break;
      }
      r += 8;
    }
#else
    while (lastColumn[i + r] == b) ++r;
#endif
    const uint8_t c = byteToIndex[b];
    if (list.rank[c] == 0) {
      zeroRun += r;  // only the block's first run can find its value in front
    } else {
      if (zeroRun > 0) flushRun();
      const int j = list.MoveToFront(c);
      symbols[out++] = static_cast<uint16_t>(j + 1);
      ++freq[j + 1];
      zeroRun = r - 1;
    }
    i += r;
  }
  if (zeroRun > 0) flushRun();
  symbols[out++] = static_cast<uint16_t>(endSymbol);
  ++freq[endSymbol];
  return out;
}

// The same code, compiled once for the baseline instruction set with
// 16-byte vectors and once for AVX2 with 32-byte vectors (chosen at run
// time); both give the same symbols.
[[gnu::noinline]] int32_t MoveToFrontBaseline(const uint8_t* lastColumn, int32_t n,
                                               const uint8_t* byteToIndex, int usedCount,
                                               uint16_t* symbols, int32_t* freq) {
  return MoveToFrontRuns<16>(lastColumn, n, byteToIndex, usedCount, symbols, freq);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KOVA_HAVE_AVX2_PATH 1
[[gnu::noinline, gnu::flatten, gnu::target("avx2")]] int32_t MoveToFrontAvx2(
    const uint8_t* lastColumn, int32_t n, const uint8_t* byteToIndex, int usedCount,
    uint16_t* symbols, int32_t* freq) {
  return MoveToFrontRuns<32>(lastColumn, n, byteToIndex, usedCount, symbols, freq);
}
#endif

std::atomic<bool> forceBaseline{false};

int32_t MoveToFront(const uint8_t* lastColumn, int32_t n, const uint8_t* byteToIndex,
                    int usedCount, uint16_t* symbols, int32_t* freq) {
#ifdef KOVA_HAVE_AVX2_PATH
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && !forceBaseline.load(std::memory_order_relaxed)) {
    return MoveToFrontAvx2(lastColumn, n, byteToIndex, usedCount, symbols, freq);
  }
#endif
  return MoveToFrontBaseline(lastColumn, n, byteToIndex, usedCount, symbols, freq);
}

struct Tables {
  int count = 0;
  uint8_t lengths[MaxGroups][MaxAlphabet];
  uint32_t codes[MaxGroups][MaxAlphabet];
};

// Chooses the tables and each group's table: an initial partition of the
// symbol range by frequency, then refinement passes that give every group
// the table that codes it cheapest and rebuild each table from the groups
// that chose it.
[[gnu::noinline]] void BuildTables(const uint16_t* symbols, int32_t symbolCount, const int32_t* freq,
                 int alphabetSize, Tables* tables, uint8_t* selectors) {
  const int nTables = TableCount(symbolCount);
  tables->count = nTables;
  const int32_t groupCount = (symbolCount + GroupSize - 1) / GroupSize;

  // Initial partition: table nTables-1 takes the lowest symbols, and so on,
  // each about an equal share of the remaining frequency.
  {
    int parts = nTables;
    int32_t remaining = symbolCount;
    int gs = 0;
    while (parts > 0) {
      int32_t target = remaining / parts;
      int ge = gs - 1;
      int32_t got = 0;
      while (got < target && ge < alphabetSize - 1) {
        ++ge;
        got += freq[ge];
      }
      // Alternate partitions stop one symbol short, which balances them
      // better on the usual skewed distributions.
      if (ge > gs && parts != nTables && parts != 1 && ((nTables - parts) % 2 == 1)) {
        got -= freq[ge];
        --ge;
      }
      for (int v = 0; v < alphabetSize; ++v) {
        tables->lengths[parts - 1][v] = (v >= gs && v <= ge) ? InsideCost : OutsideCost;
      }
      --parts;
      gs = ge + 1;
      remaining -= got;
    }
  }

  // Symbol counts per table, in two halves (even and odd positions) so
  // that runs of one symbol do not wait on their own increments.
  int32_t tableFreq[2][MaxGroups][MaxAlphabet];
  int32_t merged[MaxAlphabet];
  uint64_t packedCost[MaxAlphabet];
  for (int pass = 0; pass < RefinementPasses; ++pass) {
    std::memset(tableFreq, 0, sizeof(tableFreq));
    for (int v = 0; v < alphabetSize; ++v) {
      uint64_t packed = 0;
      for (int t = 0; t < nTables; ++t) {
        packed |= static_cast<uint64_t>(tables->lengths[t][v]) << (CostFieldBits * t);
      }
      packedCost[v] = packed;
    }
    for (int32_t g = 0; g < groupCount; ++g) {
      const int32_t gs = g * GroupSize;
      const int32_t ge = gs + GroupSize < symbolCount ? gs + GroupSize : symbolCount;
      uint64_t cost0 = 0, cost1 = 0;
      int32_t i = gs;
      for (; i + 1 < ge; i += 2) {
        cost0 += packedCost[symbols[i]];
        cost1 += packedCost[symbols[i + 1]];
      }
      if (i < ge) cost0 += packedCost[symbols[i]];
      const uint64_t cost = cost0 + cost1;
      int best = 0;
      uint32_t bestCost = static_cast<uint32_t>(cost & CostFieldMask);
      for (int t = 1; t < nTables; ++t) {
        uint32_t c = static_cast<uint32_t>((cost >> (CostFieldBits * t)) & CostFieldMask);
        if (c < bestCost) {
          bestCost = c;
          best = t;
        }
      }
      selectors[g] = static_cast<uint8_t>(best);
      int32_t* f0 = tableFreq[0][best];
      int32_t* f1 = tableFreq[1][best];
      for (i = gs; i + 1 < ge; i += 2) {
        ++f0[symbols[i]];
        ++f1[symbols[i + 1]];
      }
      if (i < ge) ++f0[symbols[i]];
    }
    for (int t = 0; t < nTables; ++t) {
      for (int v = 0; v < alphabetSize; ++v) merged[v] = tableFreq[0][t][v] + tableFreq[1][t][v];
      MakeCodeLengths(tables->lengths[t], merged, alphabetSize, EncoderMaxCodeLength);
    }
  }
  for (int t = 0; t < nTables; ++t) {
    AssignCodes(tables->codes[t], tables->lengths[t], alphabetSize);
  }
}

}  // namespace

void UseBaselineInstructionsOnly(bool baseline) { forceBaseline.store(baseline); }

void EncodeBlock(const uint8_t* block, int32_t length, EncodedBlock* out,
                 BlockEncoderWorkspace* ws) {
  const int32_t n = length;

  bool used[256] = {};
  for (int32_t i = 0; i < n; ++i) used[block[i]] = true;
  uint8_t byteToIndex[256];
  int usedCount = 0;
  for (int b = 0; b < 256; ++b) {
    if (used[b]) byteToIndex[b] = static_cast<uint8_t>(usedCount++);
  }
  const int alphabetSize = usedCount + 2;

  // 8 bytes more: a stop for the run scan of the move-to-front stage.
  uint8_t* lastColumn = ws->lastColumn.Reserve(static_cast<size_t>(n) + 8);
  const int32_t origin = SortBlock(block, n, lastColumn, &ws->sort);
  std::memset(lastColumn + n, lastColumn[n - 1] ^ 1, 8);

  uint16_t* symbols = ws->symbols.Reserve(static_cast<size_t>(n) + 1);
  int32_t freq[MaxAlphabet] = {};
  const int32_t symbolCount =
      MoveToFront(lastColumn, n, byteToIndex, usedCount, symbols, freq);

  const int32_t groupCount = (symbolCount + GroupSize - 1) / GroupSize;
  Tables tables;
  uint8_t selectors[(MaxBlockSize + 1 + GroupSize - 1) / GroupSize];
  BuildTables(symbols, symbolCount, freq, alphabetSize, &tables, selectors);

  // Size the output for the longest body these counts can give.
  const uint64_t maxBits = 24 + 16 + 256 + 3 + 15 + static_cast<uint64_t>(groupCount) * MaxGroups +
                           static_cast<uint64_t>(MaxGroups) * (5 + MaxAlphabet * 41) +
                           static_cast<uint64_t>(symbolCount) * 20;
  const size_t need = static_cast<size_t>(maxBits / 8) + 16;
  if (out->capacity < need) {
    out->bytes.reset(new uint8_t[need]);
    out->capacity = need;
  }
  BitWriter bits(out->bytes.get());

  bits.Put(static_cast<uint32_t>(origin), 24);

  // Symbol map: one bit per group of 16 byte values, then 16 bits for each
  // group in use.
  uint32_t groupsUsed = 0;
  for (int g = 0; g < 16; ++g) {
    for (int k = 0; k < 16; ++k) {
      if (used[g * 16 + k]) {
        groupsUsed |= 1u << (15 - g);
        break;
      }
    }
  }
  bits.Put(groupsUsed, 16);
  for (int g = 0; g < 16; ++g) {
    if (!(groupsUsed & (1u << (15 - g)))) continue;
    uint32_t mask = 0;
    for (int k = 0; k < 16; ++k) {
      if (used[g * 16 + k]) mask |= 1u << (15 - k);
    }
    bits.Put(mask, 16);
  }

  bits.Put(static_cast<uint32_t>(tables.count), 3);
  bits.Put(static_cast<uint32_t>(groupCount), 15);

  // Selectors: move-to-front over the table numbers, then unary.
  {
    uint8_t order[MaxGroups];
    for (int t = 0; t < tables.count; ++t) order[t] = static_cast<uint8_t>(t);
    for (int32_t g = 0; g < groupCount; ++g) {
      const uint8_t sel = selectors[g];
      int j = 0;
      while (order[j] != sel) ++j;
      for (int k = j; k > 0; --k) order[k] = order[k - 1];
      order[0] = sel;
      bits.Put(((1u << j) - 1) << 1, j + 1);
    }
  }

  // Code lengths: a 5-bit start, then per symbol steps of +1 ("10") or -1
  // ("11") from the previous length, ended by "0".
  for (int t = 0; t < tables.count; ++t) {
    int current = tables.lengths[t][0];
    bits.Put(static_cast<uint32_t>(current), 5);
    for (int v = 0; v < alphabetSize; ++v) {
      const int target = tables.lengths[t][v];
      while (current < target) {
        bits.Put(2, 2);
        ++current;
      }
      while (current > target) {
        bits.Put(3, 2);
        --current;
      }
      bits.Put(0, 1);
    }
  }

  for (int32_t g = 0; g < groupCount; ++g) {
    const int t = selectors[g];
    const uint8_t* lengths = tables.lengths[t];
    const uint32_t* codes = tables.codes[t];
    const int32_t gs = g * GroupSize;
    const int32_t ge = gs + GroupSize < symbolCount ? gs + GroupSize : symbolCount;
    for (int32_t i = gs; i < ge; ++i) {
      const uint16_t s = symbols[i];
      bits.Put(codes[s], lengths[s]);
    }
  }
  out->bitCount = bits.Finish();
}

}  // namespace kovac
