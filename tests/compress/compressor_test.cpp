// The compressor against the stub's decompressor and, independently,
// against libbz2: each block body we write is framed back into a bzip2
// stream, which libbz2 must decompress to the block's input.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "builder/compress/block_sort.h"
#include "builder/compress/compressor.h"
#include "builder/compress/crc32.h"
#include "tests/compress/compress_test_util.h"

namespace kovac {
namespace {

using kova::test::Decompress;
using kova::test::RandomBytes;
using kova::test::TextBytes;

struct NamedInput {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Repeat(uint8_t value, size_t count) { return std::vector<uint8_t>(count, value); }

// Bytes without two equal neighbours, so that the initial run-length stage
// leaves them as they are and block boundaries fall where the test says.
std::vector<uint8_t> RunFree(size_t size, uint64_t seed) {
  std::vector<uint8_t> v = RandomBytes(size, seed);
  for (size_t i = 1; i < size; ++i) {
    if (v[i] == v[i - 1]) v[i] = static_cast<uint8_t>(v[i] + 1);
  }
  return v;
}

std::vector<NamedInput> Inputs() {
  std::vector<NamedInput> in;
  in.push_back({"empty", {}});
  in.push_back({"one_byte", {0x41}});
  in.push_back({"one_value_1000000", Repeat(0x00, 1000000)});
  // 47 MB of one value is more than one block even after the run-length
  // stage (259 bytes -> 5): the sort's repeated-word path, twice.
  in.push_back({"one_value_two_blocks", Repeat(0xFF, 47000000)});
  {
    std::vector<uint8_t> all(256);
    std::iota(all.begin(), all.end(), 0);
    in.push_back({"all_values", all});
    std::vector<uint8_t> reversed(all.rbegin(), all.rend());
    in.push_back({"all_values_reversed", reversed});
  }
  {
    // Runs around the run-length stage's limits: 3, 4, 5, 259, 260, 263,
    // 518, each of a different value than its neighbours.
    std::vector<uint8_t> runs;
    const int lengths[] = {3, 4, 5, 259, 260, 263, 518, 4, 1, 259};
    uint8_t value = 'a';
    for (int n : lengths) {
      runs.insert(runs.end(), n, value);
      value = static_cast<uint8_t>(value + 1);
    }
    in.push_back({"run_lengths", runs});
    in.push_back({"run_of_exactly_4", Repeat('x', 4)});
    in.push_back({"run_of_exactly_259", Repeat('x', 259)});
  }
  in.push_back({"periodic_ab", [] {
                  std::vector<uint8_t> v;
                  for (int i = 0; i < 100000; ++i) v.push_back(i % 2 ? 'b' : 'a');
                  return v;
                }()});
  in.push_back({"periodic_word", [] {
                  std::vector<uint8_t> v;
                  const std::string word = "abracadabra";
                  for (int i = 0; i < 30000; ++i) v.insert(v.end(), word.begin(), word.end());
                  return v;
                }()});
  in.push_back({"random_small", RandomBytes(1000, 1)});
  in.push_back({"random_three_blocks", RandomBytes(2000000, 2)});
  in.push_back({"text_three_blocks", TextBytes(2500000, 3)});
  {
    // A block filled to exactly 900000 bytes, then a run that must open the
    // next block; and one that ends 2 bytes short, where a 4-run (5 bytes
    // after the run-length stage) does not fit.
    std::vector<uint8_t> exact = RunFree(MaxBlockSize, 4);
    exact.insert(exact.end(), 300, static_cast<uint8_t>(exact.back() + 1));
    in.push_back({"block_exactly_full", exact});
    std::vector<uint8_t> shortBy2 = RunFree(MaxBlockSize - 2, 5);
    shortBy2.insert(shortBy2.end(), 6, static_cast<uint8_t>(shortBy2.back() + 1));
    in.push_back({"run_moves_to_next_block", shortBy2});
  }
  {
    // Text around a long run: rotations that differ only after long equal
    // stretches, in two blocks.
    std::vector<uint8_t> v = TextBytes(500000, 6);
    v.insert(v.end(), 5000, 'z');
    std::vector<uint8_t> t = TextBytes(500000, 7);
    v.insert(v.end(), t.begin(), t.end());
    in.push_back({"text_with_runs", v});
  }
  return in;
}

TEST(CompressorRoundTrip, EveryInputComesBackThroughTheDecompressor) {
  for (const NamedInput& input : Inputs()) {
    SCOPED_TRACE(input.name);
    std::vector<uint8_t> packed = CompressBuffer(input.bytes.data(), input.bytes.size(), 2);
    ASSERT_FALSE(packed.empty());
    std::vector<uint8_t> unpacked;
    ASSERT_EQ(Decompress(packed, &unpacked), 4);
    EXPECT_TRUE(unpacked == input.bytes) << "sizes " << unpacked.size() << " vs "
                                        << input.bytes.size();
  }
}

TEST(CompressorRoundTrip, EmptyInputIsTheEndMarkerAlone) {
  EXPECT_EQ(CompressBuffer(nullptr, 0), std::vector<uint8_t>{EndMarker});
}

TEST(CompressorRoundTrip, FirstByteIsTheBlockMarkerAndTheEndIsPaddedWithZeros) {
  std::vector<uint8_t> text = TextBytes(5000, 9);
  size_t endBits = 0;
  std::vector<uint8_t> packed;
  StreamCompressor c(
      1, [&](const uint8_t* p, size_t n) { packed.insert(packed.end(), p, p + n); },
      [&](const StreamCompressor::BlockInfo& b) { endBits = b.bodyBitEnd; });
  c.Write(text.data(), text.size());
  c.Finish();
  ASSERT_EQ(packed[0], BlockMarker);
  // The end marker follows the last block's body directly.
  ASSERT_EQ(packed.size(), (endBits + 8 + 7) / 8);
  uint32_t tail = 0;
  for (uint64_t bit = endBits; bit < packed.size() * 8; ++bit) {
    tail = tail << 1 | ((packed[bit / 8] >> (7 - bit % 8)) & 1);
  }
  const int fill = static_cast<int>(packed.size() * 8 - endBits - 8);
  EXPECT_EQ(tail, static_cast<uint32_t>(EndMarker) << fill);
}

// Any chunking of the writes gives the same stream.
TEST(CompressorRoundTrip, WritesInPiecesGiveTheSameStream) {
  std::vector<uint8_t> data = TextBytes(1200000, 10);
  data.insert(data.end(), 700, 'q');  // a run across write boundaries
  std::vector<uint8_t> whole = CompressBuffer(data.data(), data.size(), 1);
  std::vector<uint8_t> pieces;
  StreamCompressor c(1, [&](const uint8_t* p, size_t n) { pieces.insert(pieces.end(), p, p + n); });
  size_t pos = 0, step = 1;
  while (pos < data.size()) {
    size_t n = std::min(step, data.size() - pos);
    c.Write(data.data() + pos, n);
    pos += n;
    step = step * 3 + 1;
  }
  c.Finish();
  EXPECT_TRUE(whole == pieces);
}

TEST(CompressorDeterminism, OutputDoesNotDependOnTheThreadCount) {
  std::vector<uint8_t> data = TextBytes(2000000, 11);
  std::vector<uint8_t> r = RandomBytes(1000000, 12);
  data.insert(data.end(), r.begin(), r.end());
  std::vector<uint8_t> t = TextBytes(1500000, 13);
  data.insert(data.end(), t.begin(), t.end());
  const std::vector<uint8_t> one = CompressBuffer(data.data(), data.size(), 1);
  for (int threads : {2, 3, 8}) {
    EXPECT_TRUE(CompressBuffer(data.data(), data.size(), threads) == one) << threads << " threads";
  }
}

// The vector code paths chosen by the processor give the same stream.
TEST(CompressorDeterminism, BaselineAndFastInstructionPathsAgree) {
  std::vector<uint8_t> data = TextBytes(700000, 14);
  std::vector<uint8_t> r = RandomBytes(500000, 15);
  data.insert(data.end(), r.begin(), r.end());
  const std::vector<uint8_t> fast = CompressBuffer(data.data(), data.size(), 1);
  UseBaselineInstructionsOnly(true);
  const std::vector<uint8_t> baseline = CompressBuffer(data.data(), data.size(), 1);
  UseBaselineInstructionsOnly(false);
  EXPECT_TRUE(fast == baseline);
}

// ---------------------------------------------------------------------------
// Block sorting against a plain sort of the rotations.

// Checks SortBlock on s against a plain sort of its rotations.
void CheckAgainstRotationSort(const std::vector<uint8_t>& s, BlockSortWorkspace& ws) {
  {
    const int n = static_cast<int>(s.size());
    std::vector<int> rows(n);
    std::iota(rows.begin(), rows.end(), 0);
    auto less = [&](int a, int b) {
      for (int k = 0; k < n; ++k) {
        uint8_t x = s[(a + k) % n], y = s[(b + k) % n];
        if (x != y) return x < y;
      }
      return false;
    };
    std::stable_sort(rows.begin(), rows.end(), less);
    std::vector<uint8_t> expected(n), got(n);
    for (int i = 0; i < n; ++i) expected[i] = s[(rows[i] + n - 1) % n];
    int origin = SortBlock(s.data(), n, got.data(), &ws);
    ASSERT_EQ(got, expected) << std::string(s.begin(), s.end());
    ASSERT_GE(origin, 0);
    ASSERT_LT(origin, n);
    // The origin row holds the block's own rotation (equal rotations may
    // stand in for each other).
    ASSERT_FALSE(less(rows[origin], 0) || less(0, rows[origin])) << std::string(s.begin(), s.end());
  }
}

TEST(BlockSort, MatchesSortedRotationsOnAllSmallWords) {
  BlockSortWorkspace ws;
  auto check = [&](const std::vector<uint8_t>& s) { CheckAgainstRotationSort(s, ws); };
  // Every word of length 1 to 12 over {a, b}, every word up to 7 over
  // {a, b, c}: primitive and repeated words, Lyndon words and all their
  // rotations.
  for (int alphabet : {2, 3}) {
    const int maxLength = alphabet == 2 ? 12 : 7;
    for (int n = 1; n <= maxLength; ++n) {
      std::vector<uint8_t> s(n, 'a');
      for (;;) {
        check(s);
        int i = n - 1;
        while (i >= 0 && s[i] == 'a' + alphabet - 1) s[i--] = 'a';
        if (i < 0) break;
        ++s[i];
      }
    }
  }
}

// Longer words reach the 8- and 16-byte paths of the least-rotation search:
// random words over small alphabets, long runs, and repetitions of random
// words (the block sorts through its root).
TEST(BlockSort, MatchesSortedRotationsOnLongerWords) {
  BlockSortWorkspace ws;
  uint64_t seed = 100;
  for (int alphabet : {2, 3, 256}) {
    for (int round = 0; round < 40; ++round) {
      const std::vector<uint8_t> r = RandomBytes(17 + (round * 37) % 400, ++seed);
      std::vector<uint8_t> s(r.size());
      for (size_t i = 0; i < r.size(); ++i) s[i] = static_cast<uint8_t>('a' + r[i] % alphabet);
      CheckAgainstRotationSort(s, ws);
      // The same word repeated, and with a run spliced in.
      std::vector<uint8_t> twice = s;
      twice.insert(twice.end(), s.begin(), s.end());
      CheckAgainstRotationSort(twice, ws);
      std::vector<uint8_t> run = s;
      run.insert(run.begin() + static_cast<long>(s.size() / 2), 40, s[0]);
      CheckAgainstRotationSort(run, ws);
    }
  }
}

// ---------------------------------------------------------------------------
// libbz2 as an independent decoder: our block bodies, framed as bzip2.

class BitSink {
 public:
  void Put(uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) PutBit((value >> i) & 1);
  }
  void PutBit(int bit) {
    if (used_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
    ++used_;
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t used_ = 0;
};

int BitAt(const std::vector<uint8_t>& v, uint64_t bit) { return (v[bit / 8] >> (7 - bit % 8)) & 1; }

// The CRC bzip2 puts into each block: CRC-32 in the non-reflected form
// (polynomial 0x04C11DB7, MSB first), pre- and post-complemented.
uint32_t Bzip2BlockCrc(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint32_t>(p[i]) << 24;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return ~crc;
}

std::vector<uint8_t> FrameAsBzip2(const std::vector<uint8_t>& input, const std::vector<uint8_t>& stream,
                                  const std::vector<StreamCompressor::BlockInfo>& blocks) {
  BitSink out;
  for (char c : std::string("BZh9")) out.Put(static_cast<uint8_t>(c), 8);
  uint32_t combined = 0;
  uint64_t inputPos = 0;
  for (const StreamCompressor::BlockInfo& b : blocks) {
    uint32_t crc = Bzip2BlockCrc(input.data() + inputPos, b.inputBytes);
    inputPos += b.inputBytes;
    combined = ((combined << 1) | (combined >> 31)) ^ crc;
    out.Put(0x314159265359ull, 48);
    out.Put(crc, 32);
    out.PutBit(0);  // not randomised
    for (uint64_t bit = b.bodyBitStart; bit < b.bodyBitEnd; ++bit) out.PutBit(BitAt(stream, bit));
  }
  out.Put(0x177245385090ull, 48);
  out.Put(combined, 32);
  return out.bytes();
}

TEST(CompressorOracle, Libbz2DecompressesOurBlocksFramedAsBzip2) {
  for (const NamedInput& input : Inputs()) {
    if (input.bytes.size() > 5000000) continue;  // the bit-by-bit framing is slow
    SCOPED_TRACE(input.name);
    std::vector<uint8_t> stream;
    std::vector<StreamCompressor::BlockInfo> blocks;
    StreamCompressor c(
        2, [&](const uint8_t* p, size_t n) { stream.insert(stream.end(), p, p + n); },
        [&](const StreamCompressor::BlockInfo& b) { blocks.push_back(b); });
    c.Write(input.bytes.data(), input.bytes.size());
    c.Finish();

    uint64_t covered = 0, lastEnd = 0;
    for (const auto& b : blocks) {
      covered += b.inputBytes;
      ASSERT_EQ(b.bodyBitStart, lastEnd + 8);  // marker, then the body
      uint32_t marker = 0;
      for (uint64_t bit = b.bodyBitStart - 8; bit < b.bodyBitStart; ++bit) {
        marker = marker << 1 | BitAt(stream, bit);
      }
      ASSERT_EQ(marker, BlockMarker);
      lastEnd = b.bodyBitEnd;
    }
    ASSERT_EQ(covered, input.bytes.size());

    std::vector<uint8_t> bz = FrameAsBzip2(input.bytes, stream, blocks);
    std::vector<char> out(input.bytes.size() + 1);
    unsigned int outLen = static_cast<unsigned int>(out.size());
    int rc = BZ2_bzBuffToBuffDecompress(out.data(), &outLen, reinterpret_cast<char*>(bz.data()),
                                        static_cast<unsigned int>(bz.size()), 0, 0);
    ASSERT_EQ(rc, BZ_OK);
    ASSERT_EQ(outLen, input.bytes.size());
    EXPECT_TRUE(std::equal(input.bytes.begin(), input.bytes.end(),
                           reinterpret_cast<const uint8_t*>(out.data())));
  }
}

// ---------------------------------------------------------------------------

TEST(BlockCrc, MatchesZlibIncludingCombination) {
  const std::vector<uint8_t> a = RandomBytes(100003, 20), b = RandomBytes(77777, 21);
  uint32_t ca = BlockCrc32(0, a.data(), a.size());
  uint32_t cb = BlockCrc32(0, b.data(), b.size());
  EXPECT_EQ(ca, crc32(0, a.data(), static_cast<uInt>(a.size())));
  // Continuing over odd-sized pieces gives the same value.
  EXPECT_EQ(BlockCrc32(BlockCrc32(0, a.data(), 5), a.data() + 5, a.size() - 5), ca);
  std::vector<uint8_t> ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  EXPECT_EQ(BlockCrc32Combine(ca, cb, b.size()), crc32(0, ab.data(), static_cast<uInt>(ab.size())));
  EXPECT_EQ(BlockCrc32Combine(ca, 0, 0), ca);
  EXPECT_EQ(BlockCrc32Combine(0, cb, b.size()), cb);
}

}  // namespace
}  // namespace kovac
