/*
 * Decodes a whole in-memory stream block by block: Bits throws OutOfInput when the bits run out,
 * and Check throws Damaged. DecodeBlock decodes one block's tables, Huffman symbols, move-to-front
 * runs, inverse transform and last run-length stage, and appends bytes only once the block
 * completes. ReferenceDecode maps the way decoding stopped to a result code.
 */
#include "tests/decompress/reference_decoder.h"

#include <algorithm>

namespace kova::test {
namespace {

constexpr int BlockLimit = 900000;

struct OutOfInput {};
struct Damaged {};

class Bits {
 public:
  Bits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Reads n bits, high bit of each byte first; running past the last byte throws OutOfInput, so
  // truncation ends decoding without counting as damage.
  uint32_t Get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (pos_ >= size_ * 8) throw OutOfInput();
      v = v << 1 | ((data_[pos_ / 8] >> (7 - pos_ % 8)) & 1);
      ++pos_;
    }
    return v;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

void Check(bool ok) {
  if (!ok) throw Damaged();
}

struct Table {
  // limit[l] is the largest code of length l; base[l] turns such a code into an index of perm,
  // which lists symbols by length, then by number.
  int limit[23] = {}, base[23] = {}, perm[258] = {};
  int minLen = 0;
};

// Canonical decode tables, as bzip2 builds them.
Table MakeTable(const std::vector<int>& len) {
  Table t;
  int minLen = *std::min_element(len.begin(), len.end());
  int maxLen = *std::max_element(len.begin(), len.end());
  int pp = 0;
  for (int l = minLen; l <= maxLen; ++l)
    for (size_t s = 0; s < len.size(); ++s)
      if (len[s] == l) t.perm[pp++] = int(s);
  // base[l] first counts the symbols shorter than l, and the last loop then rebases it by code.
  // Example: lengths {1,2,2} give limit[1]=0, limit[2]=3 and base[2]=(0+1)*2-1=1, so code 0 is
  // symbol 0 and codes 2 and 3 are perm indexes 1 and 2.
  for (int l : len) t.base[l + 1]++;
  for (int i = 1; i < 23; ++i) t.base[i] += t.base[i - 1];
  int code = 0;
  for (int l = minLen; l <= maxLen; ++l) {
    code += t.base[l + 1] - t.base[l];
    t.limit[l] = code - 1;
    code <<= 1;
  }
  for (int l = minLen + 1; l <= maxLen; ++l) t.base[l] = ((t.limit[l - 1] + 1) << 1) - t.base[l];
  t.minLen = minLen;
  return t;
}

int DecodeSymbol(Bits& in, const Table& t, int alphaSize) {
  int l = t.minLen;
  int v = int(in.Get(l));
  // Adds one bit until the code fits its length's limit; a code past 20 bits, or one outside the
  // alphabet, is damage.
  while (v > t.limit[l]) {
    Check(l < 20);
    ++l;
    v = v << 1 | int(in.Get(1));
  }
  int index = v - t.base[l];
  Check(index >= 0 && index < alphaSize);
  return t.perm[index];
}

// One block after its marker; appends its output. False at the end marker.
bool DecodeBlock(Bits& in, std::vector<uint8_t>& out, size_t maxOut) {
  uint32_t magic = in.Get(8);
  if (magic == 0x17) return false;
  Check(magic == 0x31);
  int origPtr = int(in.Get(8));
  origPtr = origPtr << 8 | int(in.Get(8));
  origPtr = origPtr << 8 | int(in.Get(8));
  Check(origPtr <= BlockLimit + 10);

  uint32_t groups = in.Get(16);
  std::vector<uint8_t> used;
  for (int g = 0; g < 16; ++g) {
    if (!(groups >> (15 - g) & 1)) continue;
    uint32_t bits = in.Get(16);
    for (int b = 0; b < 16; ++b)
      if (bits >> (15 - b) & 1) used.push_back(uint8_t(g * 16 + b));
  }
  Check(!used.empty());
  int alphaSize = int(used.size()) + 2;

  int nTables = int(in.Get(3));
  Check(nTables >= 2 && nTables <= 6);
  int nSelectors = int(in.Get(15));
  Check(nSelectors >= 1 && nSelectors <= 18002);
  std::vector<int> order(nTables), selectors;
  for (int t = 0; t < nTables; ++t) order[t] = t;
  // Each selector is a count of 1 bits, a position in a move-to-front list of table numbers; that
  // table moves to the front, and a count reaching nTables is damage.
  for (int i = 0; i < nSelectors; ++i) {
    int j = 0;
    while (in.Get(1)) Check(++j < nTables);
    int t = order[j];
    order.erase(order.begin() + j);
    order.insert(order.begin(), t);
    selectors.push_back(t);
  }

  std::vector<Table> tables;
  for (int t = 0; t < nTables; ++t) {
    std::vector<int> len(alphaSize);
    // Lengths are deltas from a 5-bit start: per symbol, 1 then 1 lowers the length, 1 then 0
    // raises it, and 0 ends it; each length must lie in 1..20.
    int cur = int(in.Get(5));
    for (int s = 0; s < alphaSize; ++s) {
      for (;;) {
        Check(cur >= 1 && cur <= 20);
        if (!in.Get(1)) break;
        cur += in.Get(1) ? -1 : 1;
      }
      len[s] = cur;
    }
    tables.push_back(MakeTable(len));
  }

  // Symbols: runs of the list's front entry, move-to-front positions, end.
  std::vector<uint8_t> mtf(256);
  for (int i = 0; i < 256; ++i) mtf[i] = uint8_t(i);
  std::vector<uint8_t> block;
  int groupNo = -1, groupPos = 0;
  int64_t run = -1, weight = 1;  // run: accumulator, -1 while no run is open
  bool inRun = false;
  for (;;) {
    if (groupPos == 0) {
      Check(++groupNo < nSelectors);
      groupPos = 50;
    }
    --groupPos;
    int sym = DecodeSymbol(in, tables[selectors[groupNo]], alphaSize);
    if (sym <= 1) {
      if (!inRun) {
        inRun = true;
        run = -1;
        weight = 1;
      }
      // Run symbols form a base-2 number, lowest digit first, with digits 1 and 2, giving run+1
      // copies of the front entry's byte: symbols 0 then 1 give -1+1+4 = 4, which is five copies.
      run += sym == 0 ? weight : 2 * weight;
      weight *= 2;
      // A run longer than the room left is damage as soon as it is seen.
      Check(run + 1 <= BlockLimit - int64_t(block.size()));
      continue;
    }
    if (inRun) {
      block.insert(block.end(), size_t(run + 1), used[mtf[0]]);
      inRun = false;
    }
    if (sym == alphaSize - 1) break;
    Check(block.size() < size_t(BlockLimit));
    uint8_t entry = mtf[sym - 1];
    for (int k = sym - 1; k > 0; --k) mtf[k] = mtf[k - 1];
    mtf[0] = entry;
    block.push_back(used[entry]);
  }
  int n = int(block.size());
  Check(origPtr < n);

  // Inverse transform: link, then walk from the origin pointer's link.
  std::vector<uint32_t> tt(block.begin(), block.end());
  int cum[257] = {};
  // cum ends as each byte value's first sorted position; every entry keeps its byte in the low 8
  // bits and gets, above them, the index of the entry read after it.
  for (uint8_t b : block) cum[b + 1]++;
  for (int i = 1; i <= 256; ++i) cum[i] += cum[i - 1];
  for (int i = 0; i < n; ++i) tt[cum[block[i]]++] |= uint32_t(i) << 8;
  uint32_t link = tt[origPtr] >> 8;
  int taken = 0;
  auto take = [&] {
    uint32_t e = tt[link];
    link = e >> 8;
    ++taken;
    return int(e & 0xFF);
  };

  // Final run-length stage, step by step as described for the format.
  std::vector<uint8_t> bytes;
  // Take n+1 runs past the block: it only marks the end, and its byte is never written.
  const int end = n + 1;
  int readAhead = take(), outByte = 0, count = 0;
  for (;;) {
    bytes.insert(bytes.end(), size_t(count), uint8_t(outByte));
    count = 0;
    if (taken == end) break;
    outByte = readAhead;
    int k = take();
    count = 1;
    if (k != outByte) {
      readAhead = k;
      continue;
    }
    if (taken == end) continue;
    k = take();
    count = 2;
    if (taken == end) continue;
    if (k != outByte) {
      readAhead = k;
      continue;
    }
    k = take();
    count = 3;
    if (taken == end) continue;
    if (k != outByte) {
      readAhead = k;
      continue;
    }
    k = take();
    if (taken == end) {
      // The block ends after four equal bytes: the count is missing. What
      // came before them has been written.
      size_t room = maxOut - std::min(maxOut, out.size());
      out.insert(out.end(), bytes.begin(), bytes.begin() + std::min(room, bytes.size()));
      throw Damaged();
    }
    // After four equal bytes the next byte counts further copies: 7,7,7,7,2 gives six 7s.
    count = 4 + k;
    readAhead = take();
  }
  size_t room = maxOut - std::min(maxOut, out.size());
  out.insert(out.end(), bytes.begin(), bytes.begin() + std::min(room, bytes.size()));
  return true;
}

}  // namespace

ReferenceResult ReferenceDecode(const uint8_t* data, size_t size, size_t maxOut) {
  ReferenceResult r;
  Bits in(data, size);
  try {
    while (DecodeBlock(in, r.out, maxOut)) {
      if (r.out.size() >= maxOut) {
        r.capped = true;
        return r;
      }
    }
    r.result = 4;
  } catch (const OutOfInput&) {
    r.result = 0;
  } catch (const Damaged&) {
    r.result = -4;
  }
  if (r.out.size() >= maxOut) r.capped = true;
  return r;
}

}  // namespace kova::test
