// The LZMA stream decoder against liblzma: streams written by liblzma's
// encoder must decode to the encoder's input, exactly as liblzma's own
// decoder decodes them, however the input and the output are cut; damaged
// streams must be refused without reading or writing outside a buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "datablock/layout.h"
#include "decompress/lzma_stream.h"
#include "decompress/lzma_x86.h"
#include "tests/lzma/lzma_oracle.h"

namespace {

using lzma_oracle::Bytes;
using lzma_oracle::Settings;

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(n);
  for (uint8_t& b : out) b = (uint8_t)random();
  return out;
}

Bytes Text(size_t n, uint32_t seed) {
  static const char* const words[] = {"install ", "the ", "files ", "into ", "a ", "folder\r\n",
                                      "component ", "registry ", "value ", "shortcut "};
  std::mt19937 random(seed);
  Bytes out;
  while (out.size() < n) {
    const char* w = words[random() % 10];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
  }
  out.resize(n);
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Calls and jumps as the x86 filter sees them: E8/E9 bytes, operand top
// bytes of 00 and FF, and everything in between, densely mixed.
Bytes BranchRich(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  static const uint8_t pick[] = {0xE8, 0xE9, 0x00, 0xFF, 0xE8, 0x00};
  Bytes out(n);
  for (uint8_t& b : out) b = random() % 3 ? pick[random() % 6] : (uint8_t)random();
  return out;
}

// Real x86-64 code: the start of a DLL of the Wine that the tests run
// under (its code section comes first).
Bytes WineDll() {
  std::ifstream in("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernelbase.dll", std::ios::binary);
  Bytes code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  code.resize(std::min<size_t>(code.size(), 1500000));
  return code;
}

Settings Make(uint32_t dictionary, bool x86 = false, uint32_t segment = 0, bool continued = false) {
  Settings s;
  s.dictionary = dictionary;
  s.x86 = x86;
  s.segment = segment;
  s.continued = continued;
  return s;
}

// A random block over and over: every repetition is a match one block back.
Bytes Repeated(size_t block, size_t n, uint32_t seed) {
  Bytes unit = RandomBytes(block, seed), out;
  while (out.size() < n) out.insert(out.end(), unit.begin(), unit.end());
  out.resize(n);
  return out;
}

TEST(LzmaStream, DecodesWhatLiblzmaWroteAsLiblzmaDoes) {
  Bytes code = WineDll();
  ASSERT_EQ(code.size(), 1500000u) << "the Wine DLL used as x86 code is missing";
  Settings literalHeavy = Make(1 << 20);
  literalHeavy.lc = 0, literalHeavy.lp = 2, literalHeavy.pb = 0;
  Settings wideContext = Make(1 << 20);
  wideContext.lc = 4, wideContext.lp = 0, wideContext.pb = 4;
  struct Case {
    const char* what;
    Bytes data;
    Settings settings;
  } cases[] = {
      {"empty", {}, Make(4096)},
      {"one byte", {0x42}, Make(4096)},
      {"text", Text(1000000, 1), Make(1 << 20)},
      {"incompressible: stored chunks", RandomBytes(200000, 2), Make(1 << 16)},
      {"text, random, text: stored chunks between LZMA chunks",
       Concat({Text(300000, 3), RandomBytes(150000, 4), Text(300000, 5)}), Make(1 << 20)},
      {"long runs: longest matches, chunks of 2 MB unpacked", Bytes(5000000, 0x5A), Make(1 << 20)},
      {"matches reaching back the whole dictionary",
       Concat({RandomBytes(4096, 6), RandomBytes(4096, 6), RandomBytes(4096, 6)}), Make(4096)},
      {"segments", Text(2500000, 7), Make(256 << 10, false, 1 << 20)},
      {"lc 0, lp 2, pb 0", Text(300000, 8), literalHeavy},
      {"lc 4, lp 0, pb 4", Text(300000, 9), wideContext},
      {"x86 filter on code", code, Make(1 << 20, true)},
      {"x86 filter on code in odd segments", code, Make(1 << 20, true, 500000 + 3)},
      {"x86 filter on branch-rich bytes", BranchRich(300000, 10), Make(1 << 16, true, 65537)},
      // Segments that keep the dictionary: their matches reach back into
      // the segments before, and the x86 filter runs on across them.
      {"continued segments", Repeated(70000, 1000000, 17), Make(1 << 18, false, 150001, true)},
      {"continued segments shorter than the dictionary", Text(700000, 18), Make(1 << 18, false, 65536, true)},
      {"x86 filter on code in continued segments", code, Make(1 << 20, true, 500000 + 3, true)},
      {"x86 filter on branch-rich bytes in continued segments", BranchRich(300000, 19),
       Make(1 << 16, true, 65537, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes stream = lzma_oracle::EncodeStream(c.data, c.settings);
    if (c.settings.continued) {
      // Every segment starts a chunk; only the first chunk resets the
      // dictionary.
      size_t resets = 0, starts = 0;
      for (const lzma_oracle::Chunk& k : lzma_oracle::Chunks(stream)) {
        resets += lzma_oracle::ResetsDictionary(k.control);
        starts += k.position % c.settings.segment == 0;
      }
      EXPECT_EQ(resets, 1u);
      EXPECT_EQ(starts, (c.data.size() + c.settings.segment - 1) / c.settings.segment);
    }
    Bytes reference, ours;
    std::string why;
    ASSERT_TRUE(lzma_oracle::DecodeStream(stream, &reference, &why)) << why;
    ASSERT_TRUE(reference == c.data);
    EXPECT_EQ(lzma_oracle::DecodeWithKova(stream, &ours), 4);
    EXPECT_TRUE(ours == reference);
    if (c.data.size() <= 300000) {
      // One byte of output per call, input in odd pieces.
      EXPECT_EQ(lzma_oracle::DecodeWithKova(stream, &ours, 7, 1), 4);
      EXPECT_TRUE(ours == reference);
    }
  }
}

TEST(LzmaStream, PropertiesAndStateResetWithoutDictionaryReset) {
  // Two parts of differing properties in one segment: the second part's
  // first chunk resets state and properties (0xC0) but keeps the dictionary.
  Bytes first = Text(65536, 11), second = Text(70000, 12);
  Settings a = Make(1 << 20);
  Settings b = Make(1 << 20);
  b.lc = 1, b.lp = 1, b.pb = 1;
  Bytes stream = lzma_oracle::StreamHeader(LzmaFilterNone, 8);  // 1 MB
  Bytes partA = lzma_oracle::EncodeSegment(first.data(), first.size(), a, 0);
  Bytes partB = lzma_oracle::EncodeSegment(second.data(), second.size(), b, 0);
  ASSERT_GE(partB[0], LzmaChunkLzmaDictReset);
  partB[0] = (uint8_t)(0xC0 | (partB[0] & 0x1F));
  stream.insert(stream.end(), partA.begin(), partA.end());
  // A stored chunk that keeps the dictionary, between the two.
  Bytes stored = lzma_oracle::StoredChunk(Bytes(16, '.'), false);
  stream.insert(stream.end(), stored.begin(), stored.end());
  stream.insert(stream.end(), partB.begin(), partB.end());
  stream.push_back(LzmaChunkEnd);

  Bytes expected = Concat({first, Bytes(16, '.'), second});
  Bytes reference, ours;
  std::string why;
  ASSERT_TRUE(lzma_oracle::DecodeStream(stream, &reference, &why)) << why;
  ASSERT_TRUE(reference == expected);
  EXPECT_EQ(lzma_oracle::DecodeWithKova(stream, &ours, 5, 3), 4);
  EXPECT_TRUE(ours == expected);
}

TEST(LzmaStream, DistancesEndAtTheDictionary) {
  // A random block repeated at a distance of exactly 4096 bytes fits the
  // smallest dictionary; at 4097 it does not, and both decoders refuse it.
  for (size_t period : {4096u, 4097u}) {
    SCOPED_TRACE(period);
    Bytes block = RandomBytes(period, 13);
    Bytes data = Concat({block, block});
    Bytes stream = lzma_oracle::EncodeStream(data, Make(1 << 16));
    stream[1] = 0;  // state a 4 KB dictionary
    Bytes reference, ours;
    bool fits = period == 4096;
    EXPECT_EQ(lzma_oracle::DecodeStream(stream, &reference), fits);
    EXPECT_EQ(lzma_oracle::DecodeWithKova(stream, &ours), fits ? 4 : -4);
    if (fits) {
      EXPECT_TRUE(ours == data);
    }
  }
}

TEST(LzmaStream, RefusesDamagedStreams) {
  Bytes text = Text(100000, 14);
  Bytes good = lzma_oracle::EncodeStream(text, Make(1 << 16));
  const size_t first = LzmaStreamHeaderSize;  // the first control byte
  ASSERT_EQ(good[first] & 0xE0, 0xE0);
  auto patched = [&](size_t at, uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  auto header = [](std::initializer_list<uint8_t> bytes) { return Bytes(bytes); };
  Bytes afterStored = Concat({header({0, 8}), lzma_oracle::StoredChunk(Bytes(10, 1), true)});
  Bytes lzmaTail(good.begin() + first, good.end());

  struct Case {
    const char* what;
    Bytes stream;
  } cases[] = {
      {"unknown filter", patched(0, LzmaFilterCount)},
      {"dictionary above 256 MB", patched(1, LzmaMaxDictionaryCode + 1)},
      {"control byte 0x03", patched(first, 0x03)},
      {"control byte 0x7F", patched(first, 0x7F)},
      {"first chunk keeps a dictionary there is none of", patched(first, (uint8_t)(good[first] & 0x9F))},
      {"first chunk stored without dictionary reset", Concat({header({0, 8}), lzma_oracle::StoredChunk({1}, false)})},
      {"properties byte 225", patched(first + 5, 225)},
      {"lc + lp above 4", patched(first + 5, (uint8_t)((0 * 5 + 2) * 9 + 3))},
      {"packed size below 5", Concat({header({0, 8}), {0xE0, 0, 0, 0, 3, 0x5D, 0, 0, 0, 0}})},
      {"first range coder byte not 0", patched(first + 6, 1)},
      {"packed size one byte short", patched(first + 4, (uint8_t)(good[first + 4] - 1))},
      {"no properties after a dictionary reset",
       Concat({afterStored, {(uint8_t)(0xA0 | (lzmaTail[0] & 0x1F))}, Bytes(lzmaTail.begin() + 1, lzmaTail.begin() + 5),
               Bytes(lzmaTail.begin() + 6, lzmaTail.end())})},
      {"no state reset after a stored chunk",
       Concat({Bytes(good.begin(), good.end() - 1), lzma_oracle::StoredChunk(Bytes(10, 1), false),
               {0x80, 0, 0, 0, 4, 0, 0, 0, 0, 0}, {LzmaChunkEnd}})},
  };
  Bytes out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lzma_oracle::DecodeWithKova(c.stream, &out), -4);
  }
  // Every cut-off stream stops without an end: no result 4, nothing beyond
  // the bytes of the original.
  for (size_t n = 0; n < good.size(); n += n < 64 ? 1 : 97) {
    Bytes cut(good.begin(), good.begin() + n);
    int r = lzma_oracle::DecodeWithKova(cut, &out);
    EXPECT_NE(r, 4) << n;
    EXPECT_LE(out.size(), text.size()) << n;
  }
}

TEST(LzmaStream, EndMarkerThenEveryCallFails) {
  Bytes stream = lzma_oracle::EncodeStream(Text(5000, 15), Make(4096));
  stream.push_back(0x00);  // a byte after the end marker
  std::unique_ptr<LzmaUnpackState> s(new LzmaUnpackState());
  LzmaUnpackReset(s.get());
  Bytes window(10000);
  s->nextIn = stream.data();
  s->availIn = (uint32_t)stream.size();
  s->nextOut = window.data();
  s->availOut = (uint32_t)window.size();
  EXPECT_EQ(LzmaUnpackStep(s.get()), 4);
  EXPECT_EQ(s->availIn, 1u);
  EXPECT_EQ(window.size() - s->availOut, 5000u);
  uint8_t* before = s->nextOut;
  EXPECT_EQ(LzmaUnpackStep(s.get()), -1);
  EXPECT_EQ(s->nextOut, before);
  LzmaUnpackRelease(s.get());
}

// Every Wine DLL in name order, as one stream of real x86-64 code, up to
// `limit` bytes.
Bytes WineDlls(size_t limit) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"))
    if (e.path().extension() == ".dll") names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  Bytes out;
  for (const std::string& name : names) {
    std::ifstream in(name, std::ios::binary);
    out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (out.size() >= limit) break;
  }
  out.resize(std::min(out.size(), limit));
  return out;
}

TEST(X86Filter, ConvertsBothWaysAsLiblzmasFilterInAnyPieces) {
  Bytes code = WineDlls(6 << 20);
  ASSERT_EQ(code.size(), 6u << 20) << "the Wine DLLs used as x86 code are missing";
  for (const Bytes& data : {BranchRich(200000, 16), RandomBytes(300000, 20), code}) {
    for (uint32_t start : {0u, 12345u, 0xFFFFF000u}) {
      SCOPED_TRACE(testing::Message() << data.size() << " bytes from " << start);
      const Bytes converted = lzma_oracle::X86Encoded(data, start);
      ASSERT_FALSE(converted == data);
      // Each direction, in pieces of random sizes; the last bytes that are
      // not final stay as they are.
      for (bool encode : {true, false}) {
        Bytes buf = encode ? data : converted;
        X86Filter f;
        X86FilterReset(&f, start);
        std::mt19937 random(start + encode);
        size_t done = 0, have = 0;
        while (have < buf.size()) {
          have = std::min(buf.size(), have + 1 + random() % (data.size() > 1000000 ? 70000 : 17));
          uint32_t n = (uint32_t)(have - done);
          done += encode ? X86FilterEncode(&f, buf.data() + done, n) : X86FilterDecode(&f, buf.data() + done, n);
          ASSERT_GE(done + 4, have);
        }
        EXPECT_TRUE(buf == (encode ? converted : data)) << (encode ? "encoding" : "decoding");
      }
    }
  }
}

}  // namespace
