// Crc32Update against zlib's crc32.
#include <gtest/gtest.h>
#include <zlib.h>

#include "datablock/crc32.h"
#include "tests/decompress/bz2_reframe.h"

namespace kova::test {
namespace {

// zlib's crc32 takes and returns finished CRC values, so both functions chain from 0 in the same
// way.
uint32_t ZlibCrc(uint32_t crc, const uint8_t* p, size_t n) {
  return uint32_t(crc32(crc, p, uInt(n)));
}

// Lengths 0..40 plus sizes around 64, 256 and 4096 are each tried at start offsets 0..7. The 16
// spare bytes keep offset 7 plus 4096 inside the data.
TEST(Crc32, MatchesZlibOnEveryLengthAndAlignment) {
  Bytes data = RandomBytes(4096 + 16, 42);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  for (size_t n : {63, 64, 65, 255, 256, 257, 1000, 4095, 4096}) lengths.push_back(n);
  for (size_t align = 0; align < 8; ++align) {
    for (size_t n : lengths) {
      EXPECT_EQ(Crc32Update(0, data.data() + align, int32_t(n)), ZlibCrc(0, data.data() + align, n))
          << "length " << n << " alignment " << align;
    }
  }
}

TEST(Crc32, KnownValues) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // This is the usual CRC-32 check value for "123456789".
  EXPECT_EQ(Crc32Update(0, digits, 9), 0xCBF43926u);
  EXPECT_EQ(Crc32Update(0, digits, 0), 0u);
  EXPECT_EQ(Crc32Update(0x12345678u, digits, 0), 0x12345678u);
  // A negative length leaves the CRC unchanged, as a length of 0 does.
  EXPECT_EQ(Crc32Update(0x12345678u, digits, -5), 0x12345678u);
  Bytes zeros(100000, 0), ones(100000, 0xFF);
  EXPECT_EQ(Crc32Update(0, zeros.data(), int32_t(zeros.size())), ZlibCrc(0, zeros.data(), zeros.size()));
  EXPECT_EQ(Crc32Update(0, ones.data(), int32_t(ones.size())), ZlibCrc(0, ones.data(), ones.size()));
}

TEST(Crc32, ChainedCallsEqualOneCall) {
  Bytes data = RandomBytes(100003, 7);
  uint32_t whole = ZlibCrc(0, data.data(), data.size());
  // Every piece size is chained across the whole buffer; when the size does not divide it, the
  // last piece is shorter.
  for (size_t piece : {1, 3, 7, 8, 9, 512, 0x8000}) {
    uint32_t crc = 0;
    for (size_t at = 0; at < data.size(); at += piece) {
      size_t n = std::min(piece, data.size() - at);
      crc = Crc32Update(crc, data.data() + at, int32_t(n));
    }
    EXPECT_EQ(crc, whole) << "pieces of " << piece;
  }
  // Continuing a value that zlib produced, and the other way round.
  uint32_t half = ZlibCrc(0, data.data(), 50001);
  EXPECT_EQ(Crc32Update(half, data.data() + 50001, int32_t(data.size() - 50001)), whole);
  half = Crc32Update(0, data.data(), 50001);
  EXPECT_EQ(ZlibCrc(half, data.data() + 50001, data.size() - 50001), whole);
}

}  // namespace
}  // namespace kova::test
