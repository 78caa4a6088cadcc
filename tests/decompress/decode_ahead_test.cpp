// Decoding ahead on worker threads: the output, the results and the way each
// call meets the caller (bytes produced and consumed per call) must be the
// sequential decoder's, for clean and damaged streams alike.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "decompress/decode_ahead.h"
#include "tests/decompress/ahead_host.h"
#include "tests/decompress/bz2_reframe.h"
#include "tests/decompress/decoder_driver.h"

namespace kova::test {
namespace {

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

DecodeAhead* Workers(int n) {
  static DecodeAhead* pool[MaxAheadWorkers + 1] = {};
  if (!pool[n]) pool[n] = HostAhead(n);
  return pool[n];
}

// Decodes with the item reader's chunk and window sizes, or random ones.
DecodeRun Decode(const Bytes& stream, DecodeAhead* ahead, bool randomSizes, bool prefill = false) {
  DecodeOptions o;
  o.inChunk = randomSizes ? 0 : 0x4000;
  o.window = randomSizes ? 0 : 0x8000;
  o.maxOut = 1 << 26;
  o.seed = uint32_t(stream.size());
  o.ahead = ahead;
  if (ahead && prefill) {
    // Let the workers fill their slots before the in-order decoder starts,
    // so that blocks decoded ahead are certainly used.
    HostRestart(ahead, stream.data(), uint32_t(stream.size()));
    // (The counter is read without the lock: only a hint when to go on.)
    const volatile int32_t* decoded = &ahead->stats.decodedAhead;
    int32_t start = *decoded, last = start;
    for (int quiet = 0; quiet < 20 && last - start < 3; ++quiet) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      int32_t now = *decoded;
      if (now != last) quiet = 0;
      last = now;
    }
    o.keepAhead = true;
  }
  DecodeRun run = RunDecoder(stream, o);
  return run;
}

void ExpectSameAsSequential(const Bytes& stream, const std::string& what, bool prefill = false) {
  for (bool randomSizes : {false, true}) {
    DecodeRun seq = Decode(stream, nullptr, randomSizes);
    for (int workers : {1, 3}) {
      DecodeRun par = Decode(stream, Workers(workers), randomSizes, prefill);
      std::string where = what + (randomSizes ? ", random sizes" : ", reader sizes") + ", " +
                          std::to_string(workers) + " workers";
      ASSERT_EQ(par.result, seq.result) << where << ": " << par.out.size() << " of " << seq.out.size() << (par.capped ? " capped" : "") << (par.stalled ? " stalled" : "") << " calls " << par.calls << "/" << seq.calls;
      ASSERT_EQ(par.stalled, seq.stalled) << where;
      ASSERT_EQ(par.leftover, seq.leftover) << where;
      ASSERT_TRUE(par.out == seq.out) << where << ": " << par.out.size() << " vs " << seq.out.size();
      ASSERT_TRUE(par.trace == seq.trace) << where;
    }
  }
}

struct Fixture {
  const char* name;
  Bytes data;
  int level;
};

std::vector<Fixture> Fixtures() {
  return {
      {"random", RandomBytes(700000, 3), 1},
      {"text", TextBytes(1200000, 4), 2},
      {"runs", Concat({Bytes(300000, 'a'), TextBytes(50000, 1), Bytes(400000, 0),
                       RandomBytes(20000, 2), Bytes(500000, 'z')}), 1},
      {"many_small_blocks", TextBytes(2500000, 5), 1},
      {"one_huge_block", Concat({TextBytes(899000, 6)}), 9},
      {"huge_then_small", Concat({RandomBytes(899990, 7), TextBytes(1000, 8)}), 9},
  };
}

TEST(DecodeAhead, SameOutputResultsAndCallsAsSequentialOnCleanStreams) {
  for (const Fixture& f : Fixtures()) {
    Bytes stream = CompressToKova(f.data, f.level);
    DecodeRun seq = Decode(stream, nullptr, false);
    ASSERT_EQ(seq.result, 4) << f.name;
    ASSERT_TRUE(seq.out == f.data) << f.name;
    ExpectSameAsSequential(stream, f.name);
    ExpectSameAsSequential(stream, std::string(f.name) + ", prefilled", true);
  }
}

TEST(DecodeAhead, BlocksDecodedAheadAreUsed) {
  Bytes data = TextBytes(2000000, 9);
  Bytes stream = CompressToKova(data, 1);
  DecodeAhead* a = Workers(1);
  AheadStats before = a->stats;  // no stream is set between runs
  DecodeRun run = Decode(stream, a, false, true);
  ASSERT_EQ(run.result, 4);
  ASSERT_TRUE(run.out == data);
  AheadStats after = a->stats;
  int64_t used = after.usedAhead - before.usedAhead;
  int64_t here = after.decodedHere - before.decodedHere;
  EXPECT_GE(used, 3);
  EXPECT_EQ(used + here, CountBz2Blocks(Bz2Compress(data, 1)) + 1)
      << "every block once, plus the end marker read in order";
}

// Hand-made blocks (fixed-length codes, which are incomplete) are never
// taken ahead: the sequential decoder decodes them, with its results.
TEST(DecodeAhead, BlocksWithIncompleteCodesAreDecodedInOrder) {
  std::vector<Bytes> walks;
  for (int i = 0; i < 40; ++i) walks.push_back(TextBytes(100 + 37 * i, uint32_t(i)));
  Bytes stream = StreamForWalks(walks);
  ExpectSameAsSequential(stream, "hand-made blocks");
}

TEST(DecodeAhead, DamageInEveryBlockGivesTheSequentialError) {
  Bytes data = Concat({TextBytes(600000, 11), RandomBytes(250000, 12), TextBytes(300000, 13)});
  Bytes stream = CompressToKova(data, 1);
  int blocks = CountBz2Blocks(Bz2Compress(data, 1));
  ASSERT_GE(blocks, 10);
  std::mt19937 rng(5);
  for (int b = 0; b < blocks; ++b) {
    size_t at = stream.size() * b / blocks + rng() % (stream.size() / blocks);
    Bytes bad = stream;
    bad[at] ^= uint8_t(1 + rng() % 255);
    ExpectSameAsSequential(bad, "byte " + std::to_string(at) + " changed");
    Bytes cut(stream.begin(), stream.begin() + at);
    ExpectSameAsSequential(cut, "cut at " + std::to_string(at), b % 2 == 0);
  }
}

// Data full of marker bytes, and compressed streams stored inside a stream:
// plenty of places where a scan meets the marker.
TEST(DecodeAhead, MarkerBytesInTheDataChangeNothing) {
  Bytes inner = CompressToKova(TextBytes(400000, 14), 1);
  Bytes markers;
  std::mt19937 rng(15);
  for (int i = 0; i < 600000; ++i) markers.push_back(rng() % 3 ? 0x31 : uint8_t(rng()));
  Bytes data = Concat({inner, markers, inner});
  Bytes stream = CompressToKova(data, 1);
  ExpectSameAsSequential(stream, "inner streams and markers");
}

}  // namespace
}  // namespace kova::test
