// The decompressor against libbz2's encoder (re-framed streams), hand-made
// blocks for the edge cases libbz2 never writes, and damaged streams.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <string>

#include "decompress/decompress.h"
#include "tests/decompress/bz2_reframe.h"
#include "tests/decompress/decoder_driver.h"

namespace kova::test {
namespace {

Bytes Repeat(uint8_t b, size_t n) { return Bytes(n, b); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes AllByteValues(int copies) {
  Bytes out;
  for (int c = 0; c < copies; ++c)
    for (int b = 0; b < 256; ++b) out.push_back(uint8_t(b));
  return out;
}

struct OracleCase {
  const char* name;
  Bytes data;
  int level;
};

std::vector<OracleCase> OracleCases() {
  return {
      {"empty", {}, 9},
      {"one_byte", {0x41}, 9},
      {"one_value_past_block_size", Repeat('x', 1000000), 9},
      {"all_values", AllByteValues(1), 9},
      {"all_values_repeated", AllByteValues(40), 9},
      {"run_of_4", Concat({Repeat('a', 4), {'b'}, Repeat('c', 4)}), 9},
      {"run_of_259", Concat({Repeat('a', 259), {'b'}, Repeat('a', 260), Repeat('d', 263)}), 9},
      {"mixed_runs", Concat({Repeat(0, 3), Repeat(1, 4), Repeat(2, 5), Repeat(0, 255),
                             Repeat(0, 1000), TextBytes(500, 3)}), 9},
      {"random", RandomBytes(300000, 7), 9},
      {"text", TextBytes(400000, 11), 9},
      {"text_several_blocks", TextBytes(350000, 5), 1},
      {"mixed_several_blocks",
       Concat({RandomBytes(120000, 1), Repeat('z', 150000), TextBytes(150000, 2)}), 2},
  };
}

void PrintTo(const OracleCase& c, std::ostream* os) { *os << c.name; }

class OracleTest : public ::testing::TestWithParam<OracleCase> {};

TEST_P(OracleTest, WholeChunkedAndBytewiseDecodesMatchTheInput) {
  const OracleCase& c = GetParam();
  Bytes stream = CompressToKova(c.data, c.level);
  if (c.level < 9) {
    EXPECT_GT(CountBz2Blocks(Bz2Compress(c.data, c.level)), 1);
  }

  DecodeRun whole = RunDecoder(stream);
  EXPECT_EQ(whole.result, 4);
  EXPECT_EQ(whole.leftover, 0u);
  EXPECT_FALSE(whole.stalled);
  EXPECT_TRUE(whole.out == c.data) << "whole: " << whole.out.size() << " of " << c.data.size();

  DecodeOptions random;
  random.inChunk = 0;
  random.window = 0;
  DecodeRun chunked = RunDecoder(stream, random);
  EXPECT_EQ(chunked.result, 4);
  EXPECT_EQ(chunked.leftover, 0u);
  EXPECT_FALSE(chunked.stalled);
  EXPECT_TRUE(chunked.out == c.data) << "chunked: " << chunked.out.size();

  DecodeOptions bytewise;
  bytewise.inChunk = 1;
  bytewise.window = 1;
  DecodeRun single = RunDecoder(stream, bytewise);
  EXPECT_EQ(single.result, 4);
  EXPECT_EQ(single.leftover, 0u);
  EXPECT_FALSE(single.stalled);
  EXPECT_TRUE(single.out == c.data) << "bytewise: " << single.out.size();
}

// The benchmarks write our streams back as bzip2 files for bzip2 tools;
// libbz2 checks every block's CRC and the combined one.
TEST(Bz2Reframe, StreamsGoBackToBzip2Files) {
  Bytes data = Concat({TextBytes(250000, 31), RandomBytes(120000, 32), Repeat('q', 5000)});
  Bytes bz2;
  ASSERT_TRUE(KovaToBz2(CompressToKova(data, 1), &bz2));
  std::vector<char> out(data.size() + 1);
  unsigned int size = unsigned(out.size());
  ASSERT_EQ(BZ2_bzBuffToBuffDecompress(out.data(), &size, reinterpret_cast<char*>(bz2.data()),
                                       unsigned(bz2.size()), 0, 0),
            BZ_OK);
  ASSERT_EQ(size, data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), reinterpret_cast<uint8_t*>(out.data())));
}

INSTANTIATE_TEST_SUITE_P(Bz2Oracle, OracleTest, ::testing::ValuesIn(OracleCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecompressStream, EndMarkerAloneEndsAtOnceAndLaterCallsFail) {
  Bytes stream = {0x17};
  UnpackState* s = TestState();
  DecompressReset(s);
  uint8_t out[8];
  s->nextIn = stream.data();
  s->availIn = 1;
  s->nextOut = out;
  s->availOut = sizeof out;
  EXPECT_EQ(DecompressStep(s), 4);
  EXPECT_EQ(s->availIn, 0u);
  EXPECT_EQ(s->availOut, sizeof out);
  EXPECT_EQ(DecompressStep(s), -1);
  EXPECT_EQ(DecompressStep(s), -1);
  EXPECT_EQ(s->availOut, sizeof out);
}

TEST(DecompressStream, LastCallWritesTheFinalBytesThenReturns4ThenMinus1) {
  Bytes data = TextBytes(5000, 9);
  Bytes stream = CompressToKova(data);
  UnpackState* s = TestState();
  DecompressReset(s);
  Bytes out(data.size());
  s->nextIn = stream.data();
  s->availIn = uint32_t(stream.size());
  s->nextOut = out.data();
  s->availOut = uint32_t(out.size() - 1);
  EXPECT_EQ(DecompressStep(s), 0);  // window full, one byte still to come
  EXPECT_EQ(s->availOut, 0u);
  s->availOut = 1;
  EXPECT_EQ(DecompressStep(s), 4);
  EXPECT_EQ(s->availOut, 0u);
  EXPECT_TRUE(out == data);
  uint8_t extra = 0;
  s->nextOut = &extra;
  s->availOut = 1;
  EXPECT_EQ(DecompressStep(s), -1);
  EXPECT_EQ(s->availOut, 1u);
}

TEST(DecompressStream, BytesAfterTheEndMarkerAreLeftUnconsumed) {
  // The end marker's byte is consumed; whatever follows stays with the
  // caller, whichever way the input is chunked.
  for (Bytes data : {Bytes{}, TextBytes(3000, 1), RandomBytes(2000, 4)}) {
    Bytes stream = Concat({CompressToKova(data), {0x17, 0x55, 0xAA}});
    for (size_t chunk : {size_t(SIZE_MAX), size_t(1), size_t(5)}) {
      DecodeOptions o;
      o.inChunk = chunk;
      DecodeRun run = RunDecoder(stream, o);
      EXPECT_EQ(run.result, 4);
      EXPECT_EQ(run.leftover, 3u) << "chunk " << chunk;
      EXPECT_TRUE(run.out == data);
    }
  }
}

TEST(DecompressStream, FirstByteMustBeABlockOrEndMarker) {
  for (Bytes stream : {Bz2Compress(TextBytes(100, 1)), Bytes{0x00}, Bytes{0x30}, Bytes{0x32},
                       Bytes{0xFF, 0x17}}) {
    DecodeRun run = RunDecoder(stream);
    EXPECT_EQ(run.result, -4) << int(stream[0]);
    EXPECT_TRUE(run.out.empty());
  }
}

TEST(DecompressStream, DamagedStateIsFinal) {
  UnpackState* s = TestState();
  DecompressReset(s);
  Bytes bad = {0x55};
  Bytes good = CompressToKova(TextBytes(100, 1));
  s->nextIn = bad.data();
  s->availIn = 1;
  uint8_t out[64];
  s->nextOut = out;
  s->availOut = sizeof out;
  EXPECT_EQ(DecompressStep(s), -4);
  s->nextIn = good.data();
  s->availIn = uint32_t(good.size());
  EXPECT_EQ(DecompressStep(s), -4);
  EXPECT_EQ(s->availOut, sizeof out);
}

TEST(DecompressStream, TwoBlocksComeOutInOrder) {
  // The second block's output starts only after the first is complete.
  Bytes a = RandomBytes(150000, 3), b = TextBytes(150000, 3);
  Bytes data = Concat({a, b});
  Bytes stream = CompressToKova(data, 1);
  ASSERT_GE(CountBz2Blocks(Bz2Compress(data, 1)), 3);
  DecodeOptions o;
  o.window = 4096;
  DecodeRun run = RunDecoder(stream, o);
  EXPECT_EQ(run.result, 4);
  EXPECT_TRUE(run.out == data);
}

// ---------------------------------------------------------------------------
// Output stage: hand-made blocks whose walk yields chosen bytes.

struct WalkCase {
  const char* name;
  std::vector<Bytes> walks;  // one block each
  int result;
  Bytes out;
};

TEST(DecompressOutputStage, RunLengthStageOnChosenWalks) {
  const uint8_t x = 'x', y = 'y';
  std::vector<WalkCase> cases = {
      {"count_3", {{x, x, x, x, 3, y}}, 4, Concat({Repeat(x, 7), {y}})},
      {"count_0", {{x, x, x, x, 0}}, 4, Repeat(x, 4)},
      {"count_255", {{x, x, x, x, 255, x}}, 4, Repeat(x, 260)},
      {"three_equal_at_end", {{y, x, x, x}}, 4, {y, x, x, x}},
      {"counting_restarts_after_a_count", {{x, x, x, x, 1, x, x, x, y}}, 4,
       Concat({Repeat(x, 8), {y}})},
      {"one_byte_block", {{y}}, 4, {y}},
      {"runs_do_not_continue_across_blocks", {{x, x, x}, {x, 5}}, 4,
       Concat({Repeat(x, 4), {5}})},
      {"four_equal_end_the_block", {{y, x, x, x, x}}, -4, {}},
      {"four_equal_end_after_a_count", {{x, x, x, x, 0, x, x, x, x}}, -4, Repeat(x, 4)},
      {"damage_in_second_block", {{y, y}, {x, x, x, x}}, -4, {y, y}},
  };
  for (const WalkCase& c : cases) {
    Bytes stream = StreamForWalks(c.walks);
    for (size_t window : {size_t(1 << 20), size_t(1), size_t(3)}) {
      DecodeOptions o;
      o.window = window;
      DecodeRun run = RunDecoder(stream, o);
      EXPECT_EQ(run.result, c.result) << c.name << " window " << window;
      if (c.result == 4) {
        EXPECT_TRUE(run.out == c.out) << c.name << " window " << window;
      } else {
        // Bytes before the damaged run may have come out; none after it.
        EXPECT_LE(run.out.size(), c.out.size() + 3) << c.name;
        EXPECT_TRUE(std::equal(c.out.begin(), c.out.end(), run.out.begin())) << c.name;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Block decoder: hand-made blocks.

BlockPlan PlanWithValues(std::initializer_list<int> values) {
  BlockPlan plan;
  for (int v : values) plan.inUse[v] = true;
  return plan;
}

Bytes StreamOf(const BlockPlan& plan) {
  BitWriter w;
  WriteBlock(w, plan);
  w.Put(0x17, 8);
  return w.Finish();
}

// RUNA/RUNB symbols for a run of n (bijective base 2, least digit first).
std::vector<int> RunSymbols(int64_t n) {
  std::vector<int> out;
  for (int64_t z = n - 1;;) {
    out.push_back(z & 1 ? 1 : 0);
    if (z < 2) break;
    z = (z - 2) / 2;
  }
  return out;
}

// Decodes plan's block with a zero-sized window so that only the block
// decoder runs; returns the result and leaves the state for inspection.
int DecodeBlockOnly(const Bytes& stream, UnpackState** state) {
  UnpackState* s = TestState();
  DecompressReset(s);
  s->nextIn = stream.data();
  s->availIn = uint32_t(stream.size());
  uint8_t none = 0;
  s->nextOut = &none;
  s->availOut = 0;
  *state = s;
  return DecompressStep(s);
}

// The output of a block as the plain inverse transform gives it: link the
// column, take n bytes from the origin pointer's link (going round again if
// the walk closes early, as it does for columns that are no real transform),
// expand the run-length stage. False when four equal bytes end the block.
bool ReferenceOutput(const Bytes& column, int32_t origPtr, Bytes* out) {
  size_t n = column.size();
  std::vector<uint32_t> tt(column.begin(), column.end());
  std::vector<int32_t> cum(257, 0);
  for (uint8_t b : column) cum[b + 1]++;
  for (int i = 1; i <= 256; ++i) cum[i] += cum[i - 1];
  for (size_t i = 0; i < n; ++i) tt[cum[column[i]]++] |= uint32_t(i) << 8;
  Bytes walk;
  for (uint32_t k = 0, link = tt[origPtr] >> 8; k < n; ++k) {
    walk.push_back(uint8_t(tt[link]));
    link = tt[link] >> 8;
  }
  out->clear();
  for (size_t i = 0; i < n;) {
    uint8_t b = walk[i];
    size_t run = 1;
    while (run < 4 && i + run < n && walk[i + run] == b) ++run;
    out->insert(out->end(), run, b);
    i += run;
    if (run == 4) {
      if (i >= n) return false;
      out->insert(out->end(), walk[i++], b);
    }
  }
  return true;
}

TEST(DecompressInverseTransform, MatchesThePlainWalkOnArbitraryColumns) {
  // Random columns are no real transforms: their links form several cycles,
  // so the walk from the origin closes early and repeats. Sizes span the
  // single-walker case and many restarted walkers.
  std::mt19937 rng(5);
  int damaged = 0;
  for (size_t n : {1, 2, 4, 5, 9, 17, 100, 2047, 2048, 5000, 40000, 300000, 900000}) {
    for (int alphabet : {1, 2, 4, 256}) {
      if (n > 40000 && alphabet == 1) continue;
      Bytes column(n);
      for (auto& b : column) b = uint8_t(alphabet == 256 ? rng() : rng() % alphabet);
      int32_t origPtr = int32_t(rng() % n);
      Bytes expected;
      bool valid = ReferenceOutput(column, origPtr, &expected);
      damaged += !valid;
      Bytes stream = StreamOf(BlockForColumn(column, origPtr));
      std::string what = "n " + std::to_string(n) + " alphabet " + std::to_string(alphabet);
      DecodeRun whole = RunDecoder(stream);
      EXPECT_EQ(whole.result, valid ? 4 : -4) << what;
      if (valid) {
        EXPECT_TRUE(whole.out == expected) << what;
      } else {
        EXPECT_TRUE(std::equal(whole.out.begin(), whole.out.end(), expected.begin())) << what;
      }
      if (n <= 40000) {
        DecodeOptions pieces;
        pieces.inChunk = 0;
        pieces.window = 0;
        DecodeRun chunked = RunDecoder(stream, pieces);
        EXPECT_EQ(chunked.result, whole.result) << what;
        EXPECT_TRUE(chunked.out == whole.out) << what;
      }
    }
  }
  EXPECT_GT(damaged, 0);  // some columns end inside a run's count
}

TEST(DecompressBlock, RunSymbolsAddUpWithDoublingWeights) {
  // RUNA, RUNB, RUNA: -1 + 1 + 4 + 4 = 8, a run of 9; then one 'b'.
  BlockPlan plan = PlanWithValues({'a', 'b'});
  plan.symbols = {0, 1, 0, 2, 3};
  UnpackState* s;
  EXPECT_EQ(DecodeBlockOnly(StreamOf(plan), &s), 0);
  EXPECT_EQ(s->state, UnpackWriting);
  EXPECT_EQ(s->blockLength, 10);
  EXPECT_EQ(s->byteCount['a'], 9);
  EXPECT_EQ(s->byteCount['b'], 1);
}

TEST(DecompressBlock, SingleValueBlockHasThreeSymbolAlphabet) {
  BlockPlan plan = PlanWithValues({0});
  plan.symbols = RunSymbols(900000);
  plan.symbols.push_back(2);  // end symbol
  UnpackState* s;
  EXPECT_EQ(DecodeBlockOnly(StreamOf(plan), &s), 0);
  EXPECT_EQ(s->alphaSize, 3);
  EXPECT_EQ(s->blockLength, 900000);
  // The walk is 900000 zero bytes: groups of four zeros and a count of 0.
  DecodeRun run = RunDecoder(StreamOf(plan));
  EXPECT_EQ(run.result, 4);
  EXPECT_TRUE(run.out == Repeat(0, 720000));
}

TEST(DecompressBlock, BlockLimitIsEnforced) {
  struct Case {
    const char* name;
    std::vector<int> symbols;  // with values {0, 1}: 2 = MTF position 1, 3 = end
    int result;
  };
  auto join = [](std::vector<int> a, std::vector<int> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<Case> cases = {
      {"run_fills_block", join(RunSymbols(900000), {3}), 0},
      {"run_beyond_block", join(RunSymbols(900001), {3}), -4},
      {"run_then_symbol_fills_block", join(RunSymbols(899999), {2, 3}), 0},
      {"symbol_into_full_block", join(RunSymbols(900000), {2, 3}), -4},
      {"run_into_full_block", join(join(RunSymbols(899999), {2}), join(RunSymbols(1), {3})), -4},
      {"run_accumulator_overflow", join(std::vector<int>(40, 1), {3}), -4},
      {"run_symbols_past_any_block", join(std::vector<int>(21, 0), {3}), -4},
  };
  for (const Case& c : cases) {
    BlockPlan plan = PlanWithValues({0, 1});
    plan.symbols = c.symbols;
    UnpackState* s;
    int result = DecodeBlockOnly(StreamOf(plan), &s);
    EXPECT_EQ(result, c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(s->state, UnpackWriting) << c.name;
      EXPECT_EQ(s->blockLength, MaxBlockSize) << c.name;
    } else {
      EXPECT_NE(s->state, UnpackWriting) << c.name;
    }
  }
}

TEST(DecompressBlock, HeaderFieldsOutsideTheirLimitsAreDamage) {
  struct Case {
    const char* name;
    void (*change)(BlockPlan&);
    int result;
  };
  std::vector<Case> cases = {
      {"valid", [](BlockPlan&) {}, 4},
      {"origin_at_block_length", [](BlockPlan& b) { b.origPtr = 5; }, -4},
      {"origin_last", [](BlockPlan& b) { b.origPtr = 4; }, 4},
      {"origin_beyond_format", [](BlockPlan& b) { b.origPtr = MaxBlockSize + 11; }, -4},
      {"no_value_in_use", [](BlockPlan& b) { for (bool& u : b.inUse) u = false; }, -4},
      {"one_table", [](BlockPlan& b) { b.nGroups = 1; }, -4},
      {"seven_tables", [](BlockPlan& b) { b.nGroups = 7; }, -4},
      {"six_tables", [](BlockPlan& b) { b.nGroups = 6; }, 4},
      {"no_selectors", [](BlockPlan& b) { b.nSelectorsOverride = 0; }, -4},
      {"most_selectors", [](BlockPlan& b) { b.nSelectorsOverride = MaxSelectors; }, 4},
      {"too_many_selectors", [](BlockPlan& b) { b.nSelectorsOverride = MaxSelectors + 1; }, -4},
      {"largest_selector_count", [](BlockPlan& b) { b.nSelectorsOverride = 32767; }, -4},
      {"code_length_0", [](BlockPlan& b) { b.startLengthOverride = 0; }, -4},
      {"code_length_21", [](BlockPlan& b) { b.startLengthOverride = 21; }, -4},
  };
  // The walk "abcab": five symbols.
  for (const Case& c : cases) {
    BlockPlan plan = BlockForWalk({'a', 'b', 'c', 'a', 'b'});
    c.change(plan);
    DecodeRun run = RunDecoder(StreamOf(plan));
    EXPECT_EQ(run.result, c.result) << c.name;
    if (c.result == 4) {
      EXPECT_EQ(run.out.size(), 5u) << c.name;
    }
  }
}

TEST(DecompressBlock, SymbolCodingErrorsAreDamage) {
  // Selectors used up: 60 symbols need two groups of 50.
  Bytes walk;
  for (int i = 0; i < 80; ++i) walk.push_back(uint8_t(i * 37));
  BlockPlan used = BlockForWalk(walk);
  ASSERT_GT(used.symbols.size(), 50u);
  used.nSelectorsOverride = 1;
  EXPECT_EQ(RunDecoder(StreamOf(used)).result, -4);
  used.nSelectorsOverride = 2;
  EXPECT_EQ(RunDecoder(StreamOf(used)).result, 4);

  // A code value that belongs to no symbol: alphabet of 3, 2-bit codes, so
  // "11" leads nowhere; the walk gives up after 20 bits.
  BlockPlan unused = PlanWithValues({'a'});
  unused.symbols = {0, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  EXPECT_EQ(RunDecoder(StreamOf(unused)).result, -4);
  unused.symbols.resize(4);  // fewer than 20 bits follow: more input needed
  EXPECT_EQ(RunDecoder(StreamOf(unused)).result, 0);

  // 20-bit codes that never end: every length 20, all-ones bits.
  BlockPlan longCode = PlanWithValues({'a'});
  longCode.startLengthOverride = 20;
  longCode.symbols = std::vector<int>(12, 3);
  for (size_t chunk : {size_t(SIZE_MAX), size_t(1)}) {
    DecodeOptions o;
    o.inChunk = chunk;
    EXPECT_EQ(RunDecoder(StreamOf(longCode), o).result, -4);
  }

  // A selector's unary code reaching the number of tables.
  BitWriter w;
  w.Put(0x31, 8);
  w.Put(0, 24);
  w.Put(0x8000, 16);
  w.Put(0x8000, 16);
  w.Put(2, 3);  // two tables
  w.Put(1, 15);
  w.Put(0x3, 2);  // "11": position 2 of 2 tables
  w.Put(0, 16);
  EXPECT_EQ(RunDecoder(w.Finish()).result, -4);
}

TEST(DecompressBlock, CodeLengthsMayWanderWithinLimits) {
  // Lengths that go up and down (1..20) and tables with mixed lengths, as
  // libbz2 writes them for skewed data, decode like the input.
  Bytes data;
  for (int i = 0; i < 60000; ++i) {
    int r = (i * 7919) % 1000;
    data.push_back(uint8_t(r < 600 ? 'e' : r < 900 ? 't' : r < 995 ? 'q' : (i % 251)));
  }
  DecodeRun run = RunDecoder(CompressToKova(data));
  EXPECT_EQ(run.result, 4);
  EXPECT_TRUE(run.out == data);
}

// ---------------------------------------------------------------------------
// Damaged streams: never a crash, only 0, 4 or -4, bounded work, and the
// same outcome whatever the chunking.

void ExpectSameOutcome(const Bytes& stream, const std::string& what) {
  const size_t cap = 1 << 22;
  DecodeOptions whole;
  whole.maxOut = cap;
  DecodeRun a = RunDecoder(stream, whole);
  DecodeOptions pieces;
  pieces.inChunk = 0;
  pieces.window = 0;
  pieces.maxOut = cap;
  pieces.seed = uint32_t(stream.size());
  DecodeRun b = RunDecoder(stream, pieces);
  ASSERT_TRUE(a.result == 0 || a.result == 4 || a.result == -4) << what << ": " << a.result;
  ASSERT_FALSE(a.stalled) << what;
  ASSERT_FALSE(b.stalled) << what;
  if (a.capped || b.capped) {
    size_t n = std::min(a.out.size(), b.out.size());
    ASSERT_TRUE(std::equal(a.out.begin(), a.out.begin() + n, b.out.begin())) << what;
    return;
  }
  ASSERT_EQ(a.result, b.result) << what;
  ASSERT_TRUE(a.out == b.out) << what;
  // Every call either consumed input, produced output or ended the run.
  ASSERT_LE(b.calls, int64_t(stream.size() + b.out.size() + 2)) << what;
}

TEST(DecompressDamaged, TruncatedStreamsNeedMoreInputAndYieldAPrefix) {
  Bytes data = TextBytes(250000, 21);
  Bytes stream = CompressToKova(data, 1);
  ASSERT_GT(CountBz2Blocks(Bz2Compress(data, 1)), 2);
  for (size_t n = 0; n < stream.size(); n += (n < 300 || stream.size() - n < 300) ? 1 : 97) {
    Bytes cut(stream.begin(), stream.begin() + n);
    DecodeRun run = RunDecoder(cut);
    ASSERT_EQ(run.result, 0) << "cut at " << n;
    ASSERT_FALSE(run.stalled);
    ASSERT_LE(run.out.size(), data.size());
    ASSERT_TRUE(std::equal(run.out.begin(), run.out.end(), data.begin())) << "cut at " << n;
  }
}

TEST(DecompressDamaged, BitFlipsAnywhereGiveOnlyCleanResults) {
  Bytes data = Concat({TextBytes(3000, 8), Repeat('r', 700), RandomBytes(300, 8)});
  Bytes stream = CompressToKova(data);
  for (size_t bit = 0; bit < stream.size() * 8; ++bit) {
    Bytes bad = stream;
    bad[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
    ExpectSameOutcome(bad, "bit " + std::to_string(bit));
  }
}

TEST(DecompressDamaged, ByteDamageInMultiBlockStreams) {
  Bytes data = Concat({TextBytes(120000, 4), RandomBytes(90000, 4)});
  Bytes stream = CompressToKova(data, 1);
  std::mt19937 rng(99);
  for (int i = 0; i < 150; ++i) {
    Bytes bad = stream;
    size_t at = rng() % bad.size();
    bad[at] = uint8_t(rng());
    if (i % 3 == 0) bad.resize(at + 1 + rng() % (bad.size() - at));
    ExpectSameOutcome(bad, "damage at " + std::to_string(at));
  }
}

}  // namespace
}  // namespace kova::test
