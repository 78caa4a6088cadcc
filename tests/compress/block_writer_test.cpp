// The data block writer: layout, header fields, CRC trailer, items, limits
// and errors.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "builder/block_writer.h"
#include "datablock/layout.h"
#include "tests/compress/compress_test_util.h"

namespace kovac {
namespace {

using kova::test::Decompress;
using kova::test::RandomBytes;
using kova::test::TextBytes;

// Unique per process and test: ctest runs the tests of this program as
// separate processes in parallel.
std::string TempPath(const std::string& name) {
  // current_test_info is null outside a running test; the name part is then empty.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return ::testing::TempDir() + "kova_compress_" + std::to_string(getpid()) + "_" +
         (test ? test->name() : "") + "_" + name;
}

// A file that cannot be opened reads as an empty vector.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint32_t Le32(const std::vector<uint8_t>& v, size_t at) {
  // The top byte is widened to uint32_t before shifting, so values of 0x80 and above do not shift
  // into the sign bit of an int.
  return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<uint32_t>(v[at + 3]) << 24;
}

// zlib's crc32 over the half-open range [from, to), used as an independent check of the writer's
// trailer.
uint32_t ZlibCrc(const std::vector<uint8_t>& v, size_t from, size_t to) {
  return static_cast<uint32_t>(crc32(0, v.data() + from, static_cast<uInt>(to - from)));
}

// An installer made of `stub` and the given items (the first is the header
// item), written to a file and read back.
struct Built {
  std::vector<uint8_t> file;
  // What Finish returned; the tests compare it with the size of the written file.
  uint64_t returned = 0;
};

Built Build(const std::vector<uint8_t>& stub, const std::vector<std::vector<uint8_t>>& items,
            WriterOptions options = {}) {
  const std::string path = TempPath("build.exe");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  Built b;
  {
    // The announced header size is the first item's size; MisuseIsRefused shows that a mismatch is
    // refused.
    DataBlockWriter w(f, stub, static_cast<int32_t>(items[0].size()), options);
    for (const auto& item : items) w.AddItem(item.data(), item.size());
    // The writer goes out of scope before fclose, so nothing it does on destruction can touch a
    // closed FILE.
    b.returned = w.Finish();
  }
  std::fclose(f);
  b.file = ReadFile(path);
  std::remove(path.c_str());
  return b;
}

// Checks the block at offset `at` and returns its decompressed items.
std::vector<std::vector<uint8_t>> ReadBlock(const std::vector<uint8_t>& file, size_t at,
                                            uint32_t flags) {
  // Block layout checked here: flags at offset 0, 0xDEADBEEF at 4, a 12-byte tag at 8, the header
  // item's size at 20 and the block's total length at 24. The compressed stream follows at
  // DataBlockHeaderSize and ends at the file's end, or 4 bytes earlier when a CRC trailer is
  // present.
  std::vector<std::vector<uint8_t>> items;
  EXPECT_GE(file.size(), at + DataBlockHeaderSize);
  EXPECT_EQ(Le32(file, at), flags);
  EXPECT_EQ(Le32(file, at + 4), 0xDEADBEEFu);
  EXPECT_EQ(std::memcmp(file.data() + at + 8, "TarnwickInst", 12), 0);
  const uint32_t total = Le32(file, at + 24);
  EXPECT_EQ(at + total, file.size());
  const bool crc = (flags & BlockFlagNoCrc) == 0;
  const size_t end = file.size() - (crc ? 4 : 0);
  std::vector<uint8_t> stream(file.begin() + at + DataBlockHeaderSize, file.begin() + end);
  std::vector<uint8_t> data;
  EXPECT_EQ(Decompress(stream, &data), 4);
  size_t pos = 0;
  // The decompressed data is a sequence of items, each a 4-byte little-endian length followed by
  // that many bytes. For example, the item {7} is 01 00 00 00 07, and an empty item is four zero
  // bytes.
  while (pos + 4 <= data.size()) {
    uint32_t n = Le32(data, pos);
    EXPECT_LE(pos + 4 + n, data.size());
    items.emplace_back(data.begin() + pos + 4, data.begin() + pos + 4 + n);
    pos += 4 + n;
  }
  // Trailing bytes too short for a length field would leave pos short of the end and fail here.
  EXPECT_EQ(pos, data.size());
  if (!items.empty()) {
    EXPECT_EQ(Le32(file, at + 20), items[0].size());
  }
  return items;
}

std::vector<std::vector<uint8_t>> SampleItems() {
  // Small text, an empty item, large random and text items and a one-byte item, so framing, empty
  // lengths and multi-megabyte compression are all exercised.
  return {TextBytes(3000, 1), {}, RandomBytes(1500000, 2), TextBytes(1200000, 3), {7}};
}

TEST(DataBlockWriter, InstallerLayoutHeaderCrcAndItems) {
  // 1000 is rounded up to the next multiple of 512, so the block starts at 1024 and bytes 1000 to
  // 1023 must be zero.
  const std::vector<uint8_t> stub = RandomBytes(1000, 4);  // padded to 1024
  const auto items = SampleItems();
  WriterOptions options;
  options.flags = BlockFlagSilent;
  options.threads = 2;
  Built b = Build(stub, items, options);

  ASSERT_GT(b.file.size(), 1024u);
  EXPECT_EQ(b.returned, b.file.size());
  EXPECT_TRUE(std::equal(stub.begin(), stub.end(), b.file.begin()));
  EXPECT_TRUE(std::all_of(b.file.begin() + 1000, b.file.begin() + 1024, [](uint8_t x) { return x == 0; }));
  EXPECT_EQ(ReadBlock(b.file, 1024, BlockFlagSilent), items);
  // The trailer: CRC-32 of file offsets 512 .. end of stream.
  EXPECT_EQ(Le32(b.file, b.file.size() - 4), ZlibCrc(b.file, 512, b.file.size() - 4));
}

TEST(DataBlockWriter, NoCrcFlagOmitsTheTrailer) {
  // 1536 is already a multiple of 512, so no padding is added and the block starts right after the
  // stub.
  const std::vector<uint8_t> stub = RandomBytes(512 * 3, 5);  // already aligned
  const auto items = SampleItems();
  WriterOptions options;
  options.flags = BlockFlagNoCrc | BlockFlagSilent;
  Built b = Build(stub, items, options);
  // ReadBlock checks that the stream runs to the last byte of the file.
  EXPECT_EQ(ReadBlock(b.file, 512 * 3, BlockFlagNoCrc | BlockFlagSilent), items);
}

TEST(DataBlockWriter, StubOfAtMost512BytesLeavesOnlyTheBlockCovered) {
  // 300 is padded to 512, and the CRC coverage also starts at 512, so the trailer covers only the
  // block.
  const std::vector<uint8_t> stub = RandomBytes(300, 6);
  const auto items = std::vector<std::vector<uint8_t>>{TextBytes(100, 7)};
  Built b = Build(stub, items);
  EXPECT_EQ(ReadBlock(b.file, 512, 0), items);
  // Coverage starts at 512, which is the block itself here.
  EXPECT_EQ(Le32(b.file, b.file.size() - 4), ZlibCrc(b.file, 512, b.file.size() - 4));
}

TEST(DataBlockWriter, WithoutStubTheBlockStandsAtZeroAndIsCoveredFromItsStart) {
  const auto items = SampleItems();
  WriterOptions options;
  options.flags = BlockFlagUninstaller;
  // With no stub, both the block and the CRC coverage begin at offset 0.
  Built b = Build({}, items, options);
  EXPECT_EQ(ReadBlock(b.file, 0, BlockFlagUninstaller), items);
  EXPECT_EQ(Le32(b.file, b.file.size() - 4), ZlibCrc(b.file, 0, b.file.size() - 4));
}

// The uninstaller's block is written alone, but its trailer covers the stub
// it will be appended to.
TEST(DataBlockWriter, StubForCrcOnlyWritesTheBlockAloneCoveringTheStub) {
  // 2000 is padded to 2048 in the assembled file: zeros up to 2048, then the block. Its trailer
  // must match a CRC computed from 512 to the end.
  const std::vector<uint8_t> stub = RandomBytes(2000, 8);  // padded to 2048
  const auto items = SampleItems();
  WriterOptions options;
  options.flags = BlockFlagUninstaller;
  options.stubForCrcOnly = true;
  Built b = Build(stub, items, options);
  EXPECT_EQ(b.returned, b.file.size());
  EXPECT_EQ(ReadBlock(b.file, 0, BlockFlagUninstaller), items);

  std::vector<uint8_t> installed = stub;
  installed.resize(2048, 0);
  installed.insert(installed.end(), b.file.begin(), b.file.end());
  EXPECT_EQ(Le32(installed, installed.size() - 4), ZlibCrc(installed, 512, installed.size() - 4));
}

TEST(DataBlockWriter, FileItemsAndProgress) {
  const std::string path = TempPath("payload.bin");
  const std::vector<uint8_t> payload = TextBytes(2300000, 9);
  WriteFile(path, payload);
  const std::vector<uint8_t> header = TextBytes(500, 10);

  const std::string out = TempPath("files.exe");
  std::FILE* f = std::fopen(out.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::vector<uint64_t> seen;
  WriterOptions options;
  // Each item adds its 4-byte length: 4 + 500 + 4 + 2300000 + 4 = 2300512.
  options.expectedStreamSize = 4 + header.size() + 4 + payload.size() + 4;
  // The callback must always report the expected total. The values seen must never decrease and
  // must end at that total.
  options.progress = [&](uint64_t done, uint64_t total) {
    EXPECT_EQ(total, options.expectedStreamSize);
    seen.push_back(done);
  };
  {
    // A 700-byte stub is padded to 1024, where ReadBlock looks for the block.
    DataBlockWriter w(f, RandomBytes(700, 11), static_cast<int32_t>(header.size()), options);
    w.AddItem(header.data(), header.size());
    // After the 500-byte header item the stream counts 504 bytes.
    EXPECT_EQ(w.StreamSize(), 4 + header.size());
    w.AddFileItem(path, payload.size());
    // A null pointer with zero length adds an empty item, four bytes of length.
    w.AddItem(nullptr, 0);
    EXPECT_EQ(w.StreamSize(), options.expectedStreamSize);
    w.Finish();
  }
  std::fclose(f);
  auto items = ReadBlock(ReadFile(out), 1024, 0);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], header);
  EXPECT_EQ(items[1], payload);
  EXPECT_TRUE(items[2].empty());
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), options.expectedStreamSize);
  std::remove(path.c_str());
  std::remove(out.c_str());
}

// Runs `action` on a fresh writer into a scratch file and returns the
// BuildError message ("" when nothing was thrown).
template <typename Action>
std::string ErrorOf(Action action, WriterOptions options = {}, int32_t headerSize = 10) {
  const std::string out = TempPath("error.exe");
  std::FILE* f = std::fopen(out.c_str(), "wb");
  std::string message;
  try {
    // The writer is built inside the try, so errors thrown by the constructor, such as for bad
    // flags or a zero header size, are caught as well.
    DataBlockWriter w(f, {}, headerSize, options);
    action(w);
  } catch (const BuildError& e) {
    message = e.what();
  }
  std::fclose(f);
  std::remove(out.c_str());
  return message;
}

TEST(DataBlockWriter, FileItemErrorsNameTheFile) {
  const std::string path = TempPath("sized.bin");
  WriteFile(path, RandomBytes(1000, 12));
  const std::vector<uint8_t> header(10, 1);
  // Prepends the 10-byte header item, which must come first. The inner action is captured by value
  // because it is a parameter of this lambda and would be gone when the returned lambda runs.
  auto withHeader = [&](auto then) {
    return [&, then](DataBlockWriter& w) {
      w.AddItem(header.data(), header.size());
      then(w);
    };
  };
  std::string missing = ErrorOf(withHeader([](DataBlockWriter& w) {
    w.AddFileItem(TempPath("does-not-exist"), 5);
  }));
  EXPECT_NE(missing.find("does-not-exist"), std::string::npos) << missing;
  EXPECT_NE(missing.find("No such file"), std::string::npos) << missing;

  // The file holds 1000 bytes. Announcing 1001 or 999 bytes must both fail with a message naming
  // the file.
  std::string shorter = ErrorOf(withHeader([&](DataBlockWriter& w) { w.AddFileItem(path, 1001); }));
  EXPECT_NE(shorter.find("changed"), std::string::npos) << shorter;
  EXPECT_NE(shorter.find(path), std::string::npos) << shorter;
  std::string longer = ErrorOf(withHeader([&](DataBlockWriter& w) { w.AddFileItem(path, 999); }));
  EXPECT_NE(longer.find("changed"), std::string::npos) << longer;
  std::remove(path.c_str());
}

TEST(DataBlockWriter, MisuseIsRefused) {
  const std::vector<uint8_t> nine(9, 0), ten(10, 0);
  // The header item must come first, with the size announced.
  EXPECT_NE(ErrorOf([&](DataBlockWriter& w) { w.AddItem(nine.data(), 9); }), "");
  EXPECT_NE(ErrorOf([&](DataBlockWriter& w) { w.Finish(); }), "");
  EXPECT_NE(ErrorOf([&](DataBlockWriter& w) {
              w.AddItem(ten.data(), 10);
              w.Finish();
              w.AddItem(ten.data(), 10);
            }),
            "");
  WriterOptions badFlags;
  badFlags.flags = BlockFlagLimit;
  EXPECT_NE(ErrorOf([](DataBlockWriter&) {}, badFlags), "");
  EXPECT_NE(ErrorOf([](DataBlockWriter&) {}, {}, 0), "");
}

// Streams and files reaching 2^31 bytes are refused before anything more
// is written.
TEST(DataBlockWriter, SizeLimits) {
  const std::vector<uint8_t> header(10, 1);
  // A file item of 2^31 bytes is refused from its announced size, before
  // the file is read.
  const std::string path = TempPath("small.bin");
  WriteFile(path, {1, 2, 3});
  std::string big = ErrorOf([&](DataBlockWriter& w) {
    w.AddItem(header.data(), header.size());
    w.AddFileItem(path, 1ull << 31);
  });
  EXPECT_NE(big.find("exceed"), std::string::npos) << big;
  std::remove(path.c_str());

  // With a lowered limit: the stream limit counts the length fields, and
  // the file limit stops compressed output before it is written.
  WriterOptions small;
  // The header item takes 4 + 10 = 14 stream bytes. A fill of 100000 - 14 - 4 bytes brings the
  // stream to exactly 100000, which is accepted; one more byte gives 100001, which is refused.
  small.sizeLimit = 100000;
  EXPECT_EQ(ErrorOf([&](DataBlockWriter& w) {
              w.AddItem(header.data(), header.size());
              std::vector<uint8_t> fill(100000 - 14 - 4, 'a');
              w.AddItem(fill.data(), fill.size());
            }, small), "");
  EXPECT_NE(ErrorOf([&](DataBlockWriter& w) {
              w.AddItem(header.data(), header.size());
              std::vector<uint8_t> fill(100000 - 14 - 3, 'a');
              w.AddItem(fill.data(), fill.size());
            }, small), "");

  const std::string out = TempPath("limited.exe");
  std::FILE* f = std::fopen(out.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // Random bytes barely compress, so the 1024-byte padded stub plus the compressed stream exceed
  // 100000. The file on disk must still stay within that limit.
  const std::vector<uint8_t> noise = RandomBytes(99000, 13);
  std::string message;
  try {
    DataBlockWriter w(f, RandomBytes(600, 14), 10, small);  // stub padded to 1024
    w.AddItem(header.data(), header.size());
    w.AddItem(noise.data(), noise.size());  // incompressible: over the limit
    w.Finish();
  } catch (const BuildError& e) {
    message = e.what();
  }
  std::fclose(f);
  EXPECT_NE(message.find("larger than 100000"), std::string::npos) << message;
  EXPECT_LE(ReadFile(out).size(), 100000u);
  std::remove(out.c_str());
}

TEST(DataBlockWriter, WriteErrorsAreReportedWithTheFileName) {
  // Every write to /dev/full fails with "No space left on device". The message must name
  // outputName along with that system error text.
  std::FILE* f = std::fopen("/dev/full", "wb");
  if (f == nullptr) GTEST_SKIP() << "no /dev/full";
  WriterOptions options;
  options.outputName = "setup.exe";
  std::string message;
  try {
    DataBlockWriter w(f, RandomBytes(100000, 15), 10, options);
    std::vector<uint8_t> header(10, 2);
    w.AddItem(header.data(), header.size());
    w.Finish();
  } catch (const BuildError& e) {
    message = e.what();
  }
  std::fclose(f);
  EXPECT_NE(message.find("setup.exe"), std::string::npos) << message;
  EXPECT_NE(message.find("No space left"), std::string::npos) << message;
}

}  // namespace
}  // namespace kovac
