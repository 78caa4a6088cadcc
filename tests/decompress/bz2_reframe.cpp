/*
 * Re-frames libbz2 output into the data block's stream and back, and builds hand-made blocks for
 * decoder tests. Reframe reads a bzip2 stream with BitReader and decodes only as much of each
 * block body as it needs to find where the body ends: the selectors, the code-length tables and
 * the Huffman symbols up to the end symbol. It then copies those bits unchanged through BitWriter
 * behind a 0x31 byte. KovaToBz2 goes the other way, using DecodeBlockAt and DecompressStep to find
 * each block's end and output bytes, so it can write real block CRCs. WriteBlock, BlockForColumn
 * and BlockForWalk build blocks from scratch with fixed-length codes, and StreamForWalks joins
 * them into a stream.
 */
#include "tests/decompress/bz2_reframe.h"

#include <bzlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <memory>
#include <random>

#include "decompress/decompress.h"

namespace kova::test {

namespace {

// Reads bits most significant first; reading past the end sets a flag.
class BitReader {
 public:
  // Holds a reference, so the vector must outlive the reader.
  explicit BitReader(const Bytes& bytes) : bytes_(bytes) {}
  // Reads n bits into the low bits of the result, first bit highest. If it runs out, it returns 0
  // and drops the bits already read, so callers check overrun() rather than the value. Example:
  // bytes {0xA0} and Get(3) give binary 101, which is 5.
  uint32_t Get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (pos_ >= int64_t(bytes_.size()) * 8) {
        overrun_ = true;
        return 0;
      }
      // pos_ >> 3 picks the byte, and 7 - (pos_ & 7) counts the bit from the top of that byte.
      v = (v << 1) | ((bytes_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1);
      ++pos_;
    }
    return v;
  }
  int64_t pos() const { return pos_; }
  bool overrun() const { return overrun_; }

 private:
  const Bytes& bytes_;
  int64_t pos_ = 0;
  bool overrun_ = false;
};

// Canonical Huffman decoding as the bzip2 encoder assigns codes: by length,
// then by symbol number.
struct CanonicalTable {
  int minLen = 0, maxLen = 0;
  int first[22] = {};
  int count[22] = {};
  std::vector<int> symbols[22];

  // first[l] is the code of the first symbol of length l; the next length starts at (first +
  // count) doubled. Example: lengths {2,1,2} give symbol 1 code 0 at length 1, then code becomes
  // (0+1)<<1 = 2, so symbols 0 and 2 get codes 2 and 3 at length 2.
  void Build(const std::vector<int>& lengths) {
    minLen = 32;
    maxLen = 0;
    for (int l : lengths) {
      minLen = std::min(minLen, l);
      maxLen = std::max(maxLen, l);
    }
    int code = 0;
    for (int l = minLen; l <= maxLen; ++l) {
      first[l] = code;
      for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] == l) symbols[l].push_back(int(s));
      count[l] = int(symbols[l].size());
      code = (code + count[l]) << 1;
    }
  }
  // -1 on a code that matches nothing.
  int Decode(BitReader& r) const {
    // Starts with minLen bits and adds one bit per longer length until the code falls in
    // [first[l], first[l] + count[l]). A length with no symbols has count 0 and never matches.
    int code = int(r.Get(minLen));
    for (int l = minLen; l <= maxLen; ++l) {
      if (code - first[l] < count[l] && code >= first[l]) return symbols[l][code - first[l]];
      code = (code << 1) | int(r.Get(1));
    }
    return -1;
  }
};

// Sets *error only when a pointer is given, and returns false so callers can write return
// Fail(...).
bool Fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

// Walks one block body; leaves the reader just past the end symbol.
bool SkipBlockBody(BitReader& r, std::string* error) {
  r.Get(24);  // origin pointer
  // Each set bit of this 16-bit map marks a group of 16 byte values that has its own 16-bit map.
  // The set bits across those maps count the byte values in use.
  uint32_t groups = r.Get(16);
  int used = 0;
  for (int g = 0; g < 16; ++g)
    if (groups & (0x8000u >> g)) used += __builtin_popcount(r.Get(16));
  if (used == 0) return Fail(error, "no byte values in use");
  // The alphabet is RUNA, RUNB, the move-to-front positions 1..used-1 plus one, and the end
  // symbol: used + 2 symbols in all.
  int alphaSize = used + 2;
  int nGroups = int(r.Get(3));
  int nSelectors = int(r.Get(15));
  if (nGroups < 2 || nGroups > 6 || nSelectors < 1) return Fail(error, "bad table counts");
  std::vector<int> order(nGroups);
  std::iota(order.begin(), order.end(), 0);
  std::vector<int> selectors;
  // Each selector is a count of 1 bits ended by a 0, giving an index into a move-to-front list of
  // tables. Example: with order {0,1,2}, the bits 1 1 0 give j = 2, which picks table 2, and order
  // becomes {2,0,1}.
  for (int i = 0; i < nSelectors; ++i) {
    int j = 0;
    while (r.Get(1)) {
      if (++j >= nGroups) return Fail(error, "bad selector");
    }
    int t = order[j];
    order.erase(order.begin() + j);
    order.insert(order.begin(), t);
    selectors.push_back(t);
  }
  std::vector<CanonicalTable> tables(nGroups);
  // The code lengths are delta coded: a 5-bit start, then for each symbol pairs of bits (1 then 1
  // means -1, 1 then 0 means +1), ended by a 0 bit. Each length must stay within 1..20.
  for (int t = 0; t < nGroups; ++t) {
    std::vector<int> lengths(alphaSize);
    int cur = int(r.Get(5));
    for (int s = 0; s < alphaSize; ++s) {
      for (;;) {
        if (cur < 1 || cur > 20) return Fail(error, "bad code length");
        if (!r.Get(1)) break;
        cur += r.Get(1) ? -1 : 1;
      }
      lengths[s] = cur;
    }
    tables[t].Build(lengths);
  }
  // Each run of 50 symbols uses the table named by the next selector, and running out of selectors
  // fails. Only the end symbol stops the loop; all other symbols are read and dropped.
  for (int64_t n = 0;; ++n) {
    size_t group = size_t(n / 50);
    if (group >= selectors.size()) return Fail(error, "selectors used up");
    int sym = tables[selectors[group]].Decode(r);
    if (sym < 0 || r.overrun()) return Fail(error, "bad code");
    if (sym == alphaSize - 1) return true;
  }
}

// Copies in chunks of at most 32 bits, because Get and Put take no more than 32 bits at a time.
void CopyBits(BitReader& r, int64_t count, BitWriter& w) {
  for (; count >= 32; count -= 32) w.Put(r.Get(32), 32);
  if (count > 0) w.Put(r.Get(int(count)), int(count));
}

// Only "BZh" is checked; the fourth byte, the level digit, is skipped along with the header.
bool Reframe(const Bytes& bz2, Bytes* out, int* blocks, std::string* error) {
  if (bz2.size() < 4 || bz2[0] != 'B' || bz2[1] != 'Z' || bz2[2] != 'h')
    return Fail(error, "no bzip2 header");
  BitReader r(bz2);
  r.Get(32);
  BitWriter w;
  *blocks = 0;
  for (;;) {
    // Each block and the end of the stream start with a 48-bit magic, read here as two 24-bit
    // halves. A 32-bit CRC follows, which the output drops.
    uint32_t hi = r.Get(24), lo = r.Get(24);
    r.Get(32);  // block or stream CRC
    if (r.overrun()) return Fail(error, "truncated");
    if (hi == 0x177245 && lo == 0x385090) break;
    if (hi != 0x314159 || lo != 0x265359) return Fail(error, "bad block magic");
    if (r.Get(1)) return Fail(error, "randomised block");
    ++*blocks;
    // start lies just past the randomised bit, so the copied body begins with the origin pointer.
    int64_t start = r.pos();
    if (!SkipBlockBody(r, error)) return false;
    if (r.overrun()) return Fail(error, "truncated block");
    int64_t end = r.pos();
    // A second reader is moved to start in steps of at most 32 bits, so the body can be copied
    // from its exact bit position; the first reader is already past it.
    BitReader copy(bz2);
    for (int64_t skip = start; skip > 0; skip -= std::min<int64_t>(skip, 32))
      copy.Get(int(std::min<int64_t>(skip, 32)));
    w.Put(0x31, 8);
    CopyBits(copy, end - start, w);
  }
  // Finish pads the last byte with zero bits.
  w.Put(0x17, 8);
  *out = w.Finish();
  return true;
}

}  // namespace

// Writes bits bits-1 down to 0 of value, starting a new zero byte whenever bits_ is a multiple of
// 8. Example: Put(5, 3) on an empty writer gives the byte 0xA0 and bits_ = 3.
void BitWriter::Put(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    if ((bits_ & 7) == 0) bytes_.push_back(0);
    if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (bits_ & 7));
    ++bits_;
  }
}

void BitWriter::PutBytes(const Bytes& bytes) {
  for (uint8_t b : bytes) Put(b, 8);
}

Bytes BitWriter::Finish() const { return bytes_; }

Bytes Bz2Compress(const Bytes& data, int level) {
  // Capacity is the input plus 1% plus 600 bytes; on return, size holds the bytes written and out
  // is cut to that size.
  unsigned int size = unsigned(data.size() + data.size() / 100 + 600);
  Bytes out(size);
  char empty = 0;  // libbz2 refuses a null source, even for 0 bytes
  char* source = data.empty() ? &empty : const_cast<char*>(reinterpret_cast<const char*>(data.data()));
  // The last two arguments are libbz2's verbosity and work factor, both 0.
  int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size, source,
                                    unsigned(data.size()), level, 0, 0);
  if (rc != BZ_OK) {
    std::fprintf(stderr, "BZ2_bzBuffToBuffCompress failed: %d\n", rc);
    std::abort();
  }
  out.resize(size);
  return out;
}

bool ReframeBz2(const Bytes& bz2, Bytes* out, std::string* error) {
  int blocks;
  return Reframe(bz2, out, &blocks, error);
}

// Re-frames the whole stream only to count its blocks; the re-framed bytes are discarded.
int CountBz2Blocks(const Bytes& bz2) {
  Bytes out;
  int blocks;
  return Reframe(bz2, &out, &blocks, nullptr) ? blocks : -1;
}

Bytes CompressToKova(const Bytes& data, int level) {
  Bytes out;
  std::string error;
  if (!ReframeBz2(Bz2Compress(data, level), &out, &error)) {
    std::fprintf(stderr, "re-framing failed: %s\n", error.c_str());
    std::abort();
  }
  return out;
}

// codeLen is the smallest length with 2^codeLen >= alphaSize. Every code length equals the start
// length (one 0 bit per symbol), so the canonical code of symbol s is s itself, and every selector
// is a lone 0 bit, which picks table 0. Example: 3 byte values in use give alphaSize 5 and codeLen
// 3.
void WriteBlock(BitWriter& w, const BlockPlan& plan) {
  int used = 0;
  for (bool u : plan.inUse) used += u;
  int alphaSize = used + 2;
  int codeLen = 1;
  while ((1 << codeLen) < alphaSize) ++codeLen;
  w.Put(0x31, 8);
  w.Put(uint32_t(plan.origPtr), 24);
  uint32_t groups = 0;
  for (int g = 0; g < 16; ++g)
    for (int b = 0; b < 16; ++b)
      if (plan.inUse[g * 16 + b]) groups |= 0x8000u >> g;
  w.Put(groups, 16);
  for (int g = 0; g < 16; ++g) {
    if (!(groups & (0x8000u >> g))) continue;
    uint32_t bits = 0;
    for (int b = 0; b < 16; ++b)
      if (plan.inUse[g * 16 + b]) bits |= 0x8000u >> b;
    w.Put(bits, 16);
  }
  w.Put(uint32_t(plan.nGroups), 3);
  int nSelectors = plan.nSelectorsOverride >= 0 ? plan.nSelectorsOverride
                                                : int((plan.symbols.size() + 49) / 50);
  w.Put(uint32_t(nSelectors), 15);
  for (int i = 0; i < nSelectors; ++i) w.Put(0, 1);  // every group uses table 0
  for (int t = 0; t < plan.nGroups; ++t) {
    w.Put(uint32_t(plan.startLengthOverride >= 0 ? plan.startLengthOverride : codeLen), 5);
    for (int s = 0; s < alphaSize; ++s) w.Put(0, 1);
  }
  for (int sym : plan.symbols) w.Put(uint32_t(sym), codeLen);
}

// Numbers the byte values in use in ascending order, then applies move-to-front. A byte already at
// the front adds to a run. Any other byte at position pos emits pos + 1 and moves to the front.
BlockPlan BlockForColumn(const Bytes& column, int32_t origPtr) {
  BlockPlan plan;
  plan.origPtr = origPtr;
  for (uint8_t b : column) plan.inUse[b] = true;
  int seq[256];
  int used = 0;
  for (int b = 0; b < 256; ++b)
    if (plan.inUse[b]) seq[b] = used++;
  std::vector<int> list(used);
  std::iota(list.begin(), list.end(), 0);
  int64_t zeros = 0;
  auto flushRun = [&]() {
    if (zeros == 0) return;
    // A run is written in bijective base 2, low digit first: RUNA (0) stands for 1 and RUNB (1)
    // for 2. Example: a run of 3 gives z = 2, which emits RUNA then RUNA (1 + 2 = 3); a run of 2
    // gives RUNB.
    int64_t z = zeros - 1;
    for (;;) {
      plan.symbols.push_back(z & 1 ? 1 : 0);
      if (z < 2) break;
      z = (z - 2) / 2;
    }
    zeros = 0;
  };
  for (uint8_t b : column) {
    int v = seq[b];
    int pos = int(std::find(list.begin(), list.end(), v) - list.begin());
    if (pos == 0) {
      ++zeros;
      continue;
    }
    flushRun();
    list.erase(list.begin() + pos);
    list.insert(list.begin(), v);
    plan.symbols.push_back(pos + 1);
  }
  flushRun();
  // The end symbol is used + 1, which is alphaSize - 1.
  plan.symbols.push_back(used + 1);
  return plan;
}

// Sorts all n rotations of walk by comparing up to n bytes cyclically; the stable sort keeps equal
// rotations in index order. Example: "ba" sorts its rotations as "ab", "ba", which gives column
// "ba" and origPtr 1.
BlockPlan BlockForWalk(const Bytes& walk) {
  size_t n = walk.size();
  std::vector<size_t> rot(n);
  std::iota(rot.begin(), rot.end(), size_t(0));
  std::stable_sort(rot.begin(), rot.end(), [&](size_t a, size_t b) {
    for (size_t k = 0; k < n; ++k) {
      uint8_t x = walk[(a + k) % n], y = walk[(b + k) % n];
      if (x != y) return x < y;
    }
    return false;
  });
  Bytes column(n);
  int32_t origPtr = 0;
  for (size_t i = 0; i < n; ++i) {
    if (rot[i] == 0) origPtr = int32_t(i);
    column[i] = walk[(rot[i] + n - 1) % n];
  }
  return BlockForColumn(column, origPtr);
}

Bytes StreamForWalks(const std::vector<Bytes>& walks) {
  BitWriter w;
  for (const Bytes& walk : walks) WriteBlock(w, BlockForWalk(walk));
  w.Put(0x17, 8);
  return w.Finish();
}

// Each byte is the low 8 bits of one mt19937 draw, so the same seed gives the same bytes.
Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

// Each word is followed by a newline (1 in 16), a comma (1 in 16) or a space; the result is cut to
// n bytes.
Bytes TextBytes(size_t n, uint32_t seed) {
  static const char* const kWords[] = {
      "the",   "installer", "copies",  "files",   "into",   "a",       "folder", "and",
      "writes", "registry", "values",  "for",     "each",   "component", "of",   "program",
      "setup", "wizard",    "page",    "shows",   "license", "text",    "with",  "progress",
      "bar",   "when",      "user",    "presses", "next",   "button",  "then",  "finish"};
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(n + 16);
  while (out.size() < n) {
    const char* w = kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
    while (*w) out.push_back(uint8_t(*w++));
    uint32_t r = rng() % 16;
    out.push_back(r == 0 ? '\n' : r == 1 ? ',' : ' ');
  }
  out.resize(n);
  return out;
}

namespace {

// bzip2's CRC-32: polynomial 0x04C11DB7, most significant bit first.
uint32_t Bz2Crc(const uint8_t* p, size_t n, uint32_t crc) {
  // Each byte enters the top 8 bits, and eight shift steps divide by the polynomial. The caller
  // starts from all ones and inverts the result.
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint32_t(p[i]) << 24;
    for (int k = 0; k < 8; ++k) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

}  // namespace

// A block may start at any bit, so each step first builds the next 8 bits from two bytes, and 0x17
// ends the stream. DecodeBlockAt reports where the block ends. Feeding only the end-marker byte to
// DecompressStep then runs the output stage into a 64 MiB window, whose bytes give the block CRC.
bool KovaToBz2(const Bytes& kova, Bytes* bz2) {
  std::unique_ptr<UnpackState> s(new UnpackState());
  std::vector<uint8_t> window(size_t(64) << 20);
  static const uint8_t endMarker = 0x17;
  BitWriter w;
  w.PutBytes({'B', 'Z', 'h', '9'});
  uint32_t combined = 0;
  uint64_t bit = 0;
  for (;;) {
    if (bit / 8 >= kova.size()) return false;
    uint32_t marker = uint32_t(kova[bit / 8]) << 8;
    if (bit / 8 + 1 < kova.size()) marker |= kova[bit / 8 + 1];
    // Example: at bit = 3, shifting right by 5 and masking leaves stream bits 3..10.
    marker = (marker >> (8 - bit % 8)) & 0xFF;
    if (marker == 0x17) break;
    uint32_t end = 0;
    if (!DecodeBlockAt(s.get(), kova.data(), uint32_t(kova.size()), uint32_t(bit), &end))
      return false;
    // The block's bytes: the output stage, then the end marker.
    s->nextIn = &endMarker;
    s->availIn = 1;
    s->bitCount = 0;
    s->nextOut = window.data();
    s->availOut = uint32_t(window.size());
    if (DecompressStep(s.get()) != DecompressEnd) return false;
    size_t n = window.size() - s->availOut;
    uint32_t crc = ~Bz2Crc(window.data(), n, 0xFFFFFFFFu);
    // The stream CRC rotates the combined value left by one bit, then XORs in each block CRC.
    combined = (combined << 1 | combined >> 31) ^ crc;
    w.Put(0x314159, 24);
    w.Put(0x265359, 24);
    w.Put(crc, 32);
    w.Put(0, 1);
    uint64_t b = bit + 8;
    for (; b + 16 <= end; b += 16) {
      // Reads 24 bits starting at byte b/8, so that 16 bits at any bit offset fit. The third byte
      // counts as zero when it lies past the end.
      uint32_t v = uint32_t(kova[b / 8]) << 16 | uint32_t(kova[b / 8 + 1]) << 8;
      if (b / 8 + 2 < kova.size()) v |= kova[b / 8 + 2];
      w.Put((v >> (8 - b % 8)) & 0xFFFF, 16);
    }
    for (; b < end; ++b) w.Put((kova[b / 8] >> (7 - b % 8)) & 1, 1);
    bit = end;
  }
  w.Put(0x177245, 24);
  w.Put(0x385090, 24);
  w.Put(combined, 32);
  *bz2 = w.Finish();
  return true;
}

}  // namespace kova::test
