// kovac's side of the LZMA stream: the segment compressor (checked with
// liblzma's decoder and ours), the codec settings of scripts and the
// command line, and installers written with the LZMA codec read back by
// the inspector.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "builder/block_writer.h"
#include "builder/build.h"
#include "builder/compress/codec.h"
#include "builder/block_reader.h"
#include "builder/installer_report.h"
#include "datablock/layout.h"
#include "tests/lzma/lzma_oracle.h"

namespace {

using lzma_oracle::Bytes;

Bytes Text(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(n);
  for (uint8_t& b : out) b = "kova installs   files\r\n"[random() % 23];
  return out;
}

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(n);
  for (uint8_t& b : out) b = (uint8_t)random();
  return out;
}

Bytes Compress(const Bytes& data, const kovac::LzmaSettings& settings, int threads, size_t piece = 100000,
               uint64_t expectedSize = 0) {
  Bytes out;
  kovac::LzmaStreamCompressor c(
      settings, threads, [&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }, expectedSize);
  for (size_t at = 0; at < data.size(); at += piece) c.Write(data.data() + at, std::min(piece, data.size() - at));
  c.Finish();
  return out;
}

// Stream positions at which segments start, for streams whose segments
// all begin with compressible data: the first chunk, which resets the
// dictionary, and the chunks that set properties without doing so
// (liblzma's encoder sets properties only in a segment's first LZMA
// chunk). Any other dictionary reset is reported as position 1.
std::vector<size_t> SegmentStarts(const Bytes& stream) {
  std::vector<size_t> starts;
  for (const lzma_oracle::Chunk& k : lzma_oracle::Chunks(stream)) {
    if (starts.empty()) {
      EXPECT_TRUE(lzma_oracle::ResetsDictionary(k.control));
      starts.push_back(k.position);
    } else if (lzma_oracle::ResetsDictionary(k.control)) {
      starts.push_back(1);
    } else if (k.control >= 0xC0) {
      starts.push_back(k.position);
    }
  }
  return starts;
}

// Real x86-64 code: a DLL of the Wine that the tests run under.
Bytes WineDll() {
  std::ifstream in("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernelbase.dll", std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(LzmaCompressor, SegmentsMakeTheSameStreamForAnyThreadCount) {
  // 64 KB dictionaries: segments of 1 MB, so this input (text, noise,
  // code, text) makes four, the last one short; with the x86 filter, code
  // crosses a segment boundary.
  Bytes code = WineDll();
  ASSERT_GT(code.size(), 1000000u) << "the Wine DLL used as x86 code is missing";
  code.resize(1000000);
  Bytes data = Text(1600000, 1);
  Bytes noise = RandomBytes(300000, 2);
  Bytes tail = Text(400000, 4);
  data.insert(data.end(), noise.begin(), noise.end());
  data.insert(data.end(), code.begin(), code.end());
  data.insert(data.end(), tail.begin(), tail.end());
  for (bool x86 : {false, true}) {
    SCOPED_TRACE(x86 ? "x86 filter" : "no filter");
    kovac::LzmaSettings settings;
    settings.dictionary = 64 << 10;
    settings.x86 = x86;
    Bytes one = Compress(data, settings, 1);
    EXPECT_TRUE(Compress(data, settings, 2, 4096) == one);
    EXPECT_TRUE(Compress(data, settings, 4, 777777) == one);
    EXPECT_EQ(one[0], x86 ? LzmaFilterX86 : LzmaFilterNone);
    EXPECT_EQ(LzmaDictionarySize(one[1]), 64u << 10);
    EXPECT_EQ(SegmentStarts(one), (std::vector<size_t>{0, 1 << 20, 2 << 20, 3 << 20}));
    // liblzma decodes the stream as one (its filter running over all of
    // it), and so does our decoder.
    Bytes reference, ours;
    std::string why;
    ASSERT_TRUE(lzma_oracle::DecodeStream(one, &reference, &why)) << why;
    EXPECT_TRUE(reference == data);
    EXPECT_EQ(lzma_oracle::DecodeWithKova(one, &ours), 4);
    EXPECT_TRUE(ours == data);
  }
}

TEST(LzmaCompressor, SegmentsFindMatchesInTheSegmentsBefore) {
  // 150 KB of random bytes eight times over: every repetition matches the
  // one before, across the boundary of the 1 MB segments too, so the
  // stream is barely larger than one repetition (independent segments
  // would hold it twice), and only its first chunk resets the dictionary.
  Bytes unit = RandomBytes(150000, 3), data;
  for (int i = 0; i < 8; i++) data.insert(data.end(), unit.begin(), unit.end());
  kovac::LzmaSettings settings;
  settings.dictionary = 256 << 10;
  Bytes stream = Compress(data, settings, 2);
  std::vector<lzma_oracle::Chunk> chunks = lzma_oracle::Chunks(stream);
  ASSERT_FALSE(chunks.empty());
  EXPECT_TRUE(lzma_oracle::ResetsDictionary(chunks[0].control));
  for (size_t i = 1; i < chunks.size(); i++) EXPECT_FALSE(lzma_oracle::ResetsDictionary(chunks[i].control)) << i;
  EXPECT_LT(stream.size(), unit.size() + 3000);
  Bytes ours;
  EXPECT_EQ(lzma_oracle::DecodeWithKova(stream, &ours), 4);
  EXPECT_TRUE(ours == data);
}

TEST(LzmaCompressor, SmallPayloadsMakeTwoSegments) {
  // Four dictionaries per segment, but no more than half the expected size
  // rounded up to whole megabytes, and at least one megabyte.
  struct Case {
    uint32_t dictionary;
    uint64_t expected;
    size_t segment;
  } cases[] = {
      {8 << 20, 0, 32 << 20},          {8 << 20, 200 << 20, 32 << 20}, {8 << 20, 30600000, 15 << 20},
      {8 << 20, 3 << 20, 2 << 20},     {8 << 20, 100, 1 << 20},         {64 << 10, 0, 1 << 20},
      {256u << 20, 0, 1024u << 20},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kovac::LzmaStreamCompressor::SegmentSize(c.dictionary, c.expected), c.segment)
        << c.dictionary << " " << c.expected;

  // The first segment is longer by a quarter of what the second one's
  // compressor reads before it (the dictionary, or the whole first segment
  // when that is shorter), rounded down to whole megabytes.
  struct First {
    uint32_t dictionary;
    uint64_t expected;
    size_t segment;
  } firsts[] = {
      {8 << 20, 0, 34 << 20},       {8 << 20, 30600000, 17 << 20}, {8 << 20, 3 << 20, 2 << 20},
      {16 << 20, 0, 68 << 20},      {64 << 10, 0, 1 << 20},        {256u << 20, 0, 1088u << 20},
      {16 << 20, 20 << 20, 12 << 20}, {8 << 20, 6 << 20, 3 << 20},
  };
  for (const First& c : firsts)
    EXPECT_EQ(kovac::LzmaStreamCompressor::FirstSegmentSize(c.dictionary, c.expected), c.segment)
        << c.dictionary << " " << c.expected;

  // The stream follows the expected size, and states the dictionary that
  // the expected size needs.
  Bytes data(3 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = "two segments"[i % 12];
  Bytes stream = Compress(data, kovac::LzmaSettings(), 2, 1 << 20, data.size());
  EXPECT_EQ(SegmentStarts(stream), (std::vector<size_t>{0, 2 << 20}));
  EXPECT_EQ(LzmaDictionarySize(stream[1]), 3u << 20);
  Bytes ours;
  EXPECT_EQ(lzma_oracle::DecodeWithKova(stream, &ours), 4);
  EXPECT_TRUE(ours == data);

  // With the whole dictionary before the second segment, the first one is
  // two megabytes longer (below two dictionaries the stream is not cut).
  data.resize(15 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = "two segments"[i % 12];
  stream = Compress(data, kovac::LzmaSettings(), 2, 1 << 20, data.size());
  EXPECT_EQ(SegmentStarts(stream), (std::vector<size_t>{0, 10 << 20}));
  EXPECT_EQ(lzma_oracle::DecodeWithKova(stream, &ours), 4);
  EXPECT_TRUE(ours == data);
}

TEST(LzmaCompressor, LargePayloadsMakeTwoIndependentParts) {
  using C = kovac::LzmaStreamCompressor;
  constexpr uint64_t MB = 1 << 20;
  // The second part starts 45 % into the expected size, in whole megabytes
  // (at least one), once two dictionaries and 2 MB are expected.
  struct Start {
    uint32_t dictionary;
    uint64_t expected;
    uint64_t start;
  } starts[] = {
      {8 << 20, 0, 0},          {8 << 20, 16 * MB - 1, 0},  {8 << 20, 16 * MB, 7 * MB},
      {8 << 20, 30600000, 13 * MB}, {64 << 10, 2 * MB - 1, 0}, {64 << 10, 2 * MB, 1 * MB},
  };
  for (const Start& c : starts)
    EXPECT_EQ(C::SecondPartStart(c.dictionary, c.expected), c.start) << c.dictionary << " " << c.expected;
  // Each part in equal segments of at most four dictionaries, rounded up
  // to whole megabytes; the first part's last one ends where it ends.
  const uint64_t dlls = 133695488;  // 127.5 MB: parts of 57 and 70.5 MB
  ASSERT_EQ(C::SecondPartStart(8 << 20, dlls), 57 * MB);
  struct Segment {
    uint64_t start;
    size_t size;
  } segments[] = {{0, 29 * MB}, {29 * MB, 28 * MB}, {57 * MB, 24 * MB}, {81 * MB, 24 * MB}, {105 * MB, 24 * MB}};
  for (const Segment& c : segments)
    EXPECT_EQ(C::PartSegmentSize(8 << 20, dlls, 57 * MB, c.start), c.size) << c.start;

  // A stream of text and x86 code, planned to be cut at 2 MB (the cut goes
  // to 1, 2 or 3 MB, whichever has the least repeats across it): the
  // second part's first chunk resets the dictionary and the x86 filter
  // starts afresh there, so liblzma decodes each part on its own, with its
  // filter starting at the part's position; the same stream for any thread
  // count.
  Bytes code = WineDll();
  ASSERT_GT(code.size(), 1500000u) << "the Wine DLL used as x86 code is missing";
  code.resize(1500000);
  Bytes data = Text(1200000, 5);
  data.insert(data.end(), code.begin(), code.end());
  Bytes tail = Text(2300000, 6);
  data.insert(data.end(), tail.begin(), tail.end());
  kovac::LzmaSettings settings;
  settings.dictionary = 1 << 20;
  settings.x86 = true;
  ASSERT_EQ(C::SecondPartStart(settings.dictionary, data.size()), 2 * MB);
  Bytes stream = Compress(data, settings, 1, 100000, data.size());
  EXPECT_TRUE(Compress(data, settings, 3, 65537, data.size()) == stream);
  std::vector<size_t> resets;
  for (const lzma_oracle::Chunk& k : lzma_oracle::Chunks(stream))
    if (lzma_oracle::ResetsDictionary(k.control)) resets.push_back(k.position);
  ASSERT_EQ(resets.size(), 2u);
  EXPECT_TRUE(resets[1] == 1 * MB || resets[1] == 2 * MB || resets[1] == 3 * MB) << resets[1];
  Bytes reference, ours;
  std::string why;
  ASSERT_TRUE(lzma_oracle::DecodeStream(stream, &reference, &why)) << why;
  EXPECT_TRUE(reference == data);
  EXPECT_EQ(lzma_oracle::DecodeWithKova(stream, &ours), 4);
  EXPECT_TRUE(ours == data);
}

TEST(LzmaCompressor, TheCutAvoidsRepeatsAcrossIt) {
  // Six copies of one 300 KB block of noise from 1.5 MB on, between noise:
  // a cut at the planned 2 MB or at 3 MB would make the second part store
  // the block again; at 1 MB nothing repeats across the cut.
  constexpr size_t MB = 1 << 20;
  Bytes block = RandomBytes(300000, 11), data = RandomBytes(MB + MB / 2, 12);
  for (int i = 0; i < 6; i++) data.insert(data.end(), block.begin(), block.end());
  Bytes tail = RandomBytes(6 * MB - data.size(), 13);
  data.insert(data.end(), tail.begin(), tail.end());
  kovac::PartBoundaryFinder finder(0);
  for (size_t at = 0; at < data.size(); at += 70000) finder.Feed(data.data() + at, std::min<size_t>(70000, data.size() - at));
  EXPECT_EQ(finder.Repeats(1 * MB, MB), 0u);
  EXPECT_GT(finder.Repeats(2 * MB, MB), 100u);
  EXPECT_GT(finder.Repeats(3 * MB, MB), 100u);
  // Ties go to the candidate nearest the plan, then to the earlier one.
  EXPECT_EQ(finder.Choose(1 * MB, 3 * MB, MB, MB, 2 * MB), 1 * MB);
  EXPECT_EQ(finder.Choose(4 * MB, 5 * MB, MB, MB, 5 * MB), 5 * MB);
  EXPECT_EQ(finder.Choose(4 * MB, 5 * MB, MB, MB, 4 * MB + MB / 2), 4 * MB);
  EXPECT_EQ(finder.Choose(7 * MB, 8 * MB, MB, MB, 7 * MB), 0u);  // past the data

  kovac::LzmaSettings settings;
  settings.dictionary = MB;
  ASSERT_EQ(kovac::LzmaStreamCompressor::SecondPartStart(settings.dictionary, data.size()), 2 * MB);
  Bytes stream = Compress(data, settings, 2, 100000, data.size());
  std::vector<size_t> resets;
  for (const lzma_oracle::Chunk& k : lzma_oracle::Chunks(stream))
    if (lzma_oracle::ResetsDictionary(k.control)) resets.push_back(k.position);
  EXPECT_EQ(resets, (std::vector<size_t>{0, 1 * MB}));
  Bytes reference;
  ASSERT_TRUE(lzma_oracle::DecodeStream(stream, &reference));
  EXPECT_TRUE(reference == data);
}

TEST(LzmaCompressor, StatesNoLargerDictionaryThanTheDataNeeds) {
  kovac::LzmaSettings settings;  // 8 MB
  struct Case {
    size_t size;
    uint32_t dictionary;  // stated in the header
  } cases[] = {
      {0, 4096}, {1, 4096}, {100000, 128 << 10}, {3 << 20, 3 << 20}, {9 << 20, 8 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes data(c.size);
    for (size_t i = 0; i < data.size(); ++i) data[i] = "dictionary sizes"[i % 16];
    Bytes stream = Compress(data, settings, 2, 1 << 20);
    EXPECT_EQ(LzmaDictionarySize(stream[1]), c.dictionary);
    Bytes ours;
    EXPECT_EQ(lzma_oracle::DecodeWithKova(stream, &ours), 4);
    EXPECT_TRUE(ours == data);
  }
}

TEST(LzmaCodec, SettingsFromTheCommandLine) {
  struct Case {
    const char* option;
    const char* described;  // empty: refused
  } cases[] = {
      {"block-sort", "block-sort"},
      {"lzma", "lzma dictionary=8M"},
      {"lzma,dictionary=16M,filter=x86", "lzma dictionary=16M filter=x86"},
      {"lzma,dictionary=1536k", "lzma dictionary=1536K"},
      {"lzma,dictionary=65536,filter=none", "lzma dictionary=64K"},
      {"lzma,dictionary=32K", ""},
      {"lzma,dictionary=512M", ""},
      {"lzma,dictionary=8X", ""},
      {"lzma,filter=arm", ""},
      {"lzma,level=9", ""},
      {"lzma,x86", ""},
      {"block-sort,dictionary=8M", ""},
      {"zip", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    kovac::CodecChoice choice;
    std::string error = kovac::ParseCodecOption(c.option, &choice);
    if (*c.described) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(kovac::DescribeCodec(choice), c.described);
    } else {
      EXPECT_NE(error, "");
    }
  }
}

TEST(LzmaCodec, CompressorStatementOfScripts) {
  struct Case {
    const char* script;
    const char* result;  // the codec described, or the error's text
  } cases[] = {
      {"compressor lzma dictionary=4M filter=x86\n", "lzma dictionary=4M filter=x86"},
      {"compressor lzma\ncompressor block-sort\n", "block-sort"},
      {"compressor lzma dictionary=big\n",
       "script.kvs:1:12: error: expected a dictionary size from 64K to 256M (such as 8M), found \"big\""},
      {"compressor lzma level=9\n", "script.kvs:1:17: error: unknown option level= for compressor"},
      {"uninstall {\n compressor lzma\n}\n",
       "script.kvs:2:2: error: compressor applies to the whole script (expected it outside the uninstall block)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    kovac::Diagnostics diag;
    kovac::Program program;
    bool ok = kovac::CompileScriptText("script.kvs", std::string(c.script) + "section {\n}\n", ".",
                                       kovac::CompileOptions(), diag, program);
    if (ok) {
      EXPECT_EQ(kovac::DescribeCodec(program.codec), c.result);
    } else {
      std::string messages = diag.FormatAll();
      EXPECT_NE(messages.find(c.result), std::string::npos) << messages;
    }
  }
}

TEST(LzmaCodec, InstallersReadBackThroughTheInspector) {
  Bytes header = Text(3000, 4);
  // (Over 2 MB with a 64 KB dictionary: the stream is cut into two parts.)
  std::vector<Bytes> items = {Text(2300000, 5), {}, RandomBytes(70000, 6)};
  kovac::WriterOptions options;
  options.codec.kind = kovac::CodecChoice::Lzma;
  options.codec.lzma.dictionary = 64 << 10;
  options.codec.lzma.x86 = true;
  options.flags = BlockFlagSilent;
  options.threads = 2;
  options.expectedStreamSize = header.size() + 4 * 4 + 2300000 + 70000;
  std::string path = ::testing::TempDir() + "kova_lzma_block_" + std::to_string(getpid()) + ".exe";
  std::FILE* f = std::fopen(path.c_str(), "wb+");
  ASSERT_NE(f, nullptr);
  {
    kovac::DataBlockWriter writer(f, Bytes(1000, 'M'), (int32_t)header.size(), options);
    writer.AddItem(header.data(), header.size());
    for (const Bytes& item : items) writer.AddItem(item.data(), item.size());
    writer.Finish();
  }
  std::fseek(f, 0, SEEK_END);
  std::string file(std::ftell(f), '\0');
  std::rewind(f);
  ASSERT_EQ(std::fread(&file[0], 1, file.size(), f), file.size());
  std::fclose(f);
  std::remove(path.c_str());

  kovac::BlockInfo block;
  std::string error;
  ASSERT_TRUE(kovac::ReadDataBlock(file, &block, &error, true)) << error;
  EXPECT_EQ(block.header.flags, (uint32_t)(BlockFlagSilent | BlockFlagLzma));
  EXPECT_TRUE(block.crcOk);
  EXPECT_EQ(block.codec, "lzma, dictionary 64KB, x86 filter");
  EXPECT_EQ(block.headerItem, std::string(header.begin(), header.end()));
  ASSERT_EQ(block.items.size(), items.size());
  for (size_t i = 0; i < items.size(); ++i)
    EXPECT_EQ(block.items[i].bytes, std::string(items[i].begin(), items[i].end())) << i;
  // The parts, where the chunks that reset the dictionary start.
  const size_t streamAt = size_t(block.offset) + DataBlockHeaderSize;
  Bytes stream(file.begin() + long(streamAt), file.begin() + long(streamAt + block.header.totalLength -
                                                                     DataBlockHeaderSize - CrcTrailerSize));
  std::vector<kovac::BlockInfo::Part> parts;
  for (const lzma_oracle::Chunk& k : lzma_oracle::Chunks(stream))
    if (lzma_oracle::ResetsDictionary(k.control)) parts.push_back({k.position, k.offset});
  ASSERT_EQ(parts.size(), 2u);
  ASSERT_EQ(block.lzmaParts.size(), 2u);
  for (size_t k = 0; k < parts.size(); ++k) {
    EXPECT_EQ(block.lzmaParts[k].position, parts[k].position) << k;
    EXPECT_EQ(block.lzmaParts[k].packedOffset, parts[k].packedOffset) << k;
  }
}

}  // namespace
