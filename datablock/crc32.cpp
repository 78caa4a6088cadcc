// CRC-32 of the data block: the zlib/PKZIP CRC (reflected polynomial
// 0xEDB88320, pre- and post-complemented). Portable: no C library, no
// intrinsics.
//
// Speed comes from running four independent lanes over interleaved 8-byte
// words: lane j takes words j, j+4, j+8, ... and carries, instead of a CRC
// register, the register contribution of everything it has seen so far,
// moved forward to the start of its next word (where it is XORed in, as a
// register value is equivalent to XORing it into the next four data bytes).
// The CRC is linear, so the lanes' contributions add up; the last four words
// are folded in one after the other with the ordinary word step. Lanes have
// no dependency on each other, so their table lookups overlap.
#include "datablock/crc32.h"

namespace {

constexpr uint32_t Polynomial = 0xEDB88320u;
constexpr int Lanes = 4;
constexpr int WordBytes = 8;
constexpr int RoundBytes = Lanes * WordBytes;

// Shift[m][b]: register after byte b followed by m zero bytes, starting from
// a zero register. Rows 0..7 serve the ordinary 8-byte step (byte k of a
// word is followed by 7 - k bytes); rows 8..15 hold m = 24..31, which move a
// lane's word forward by a whole round (byte k: 31 - k).
uint32_t CrcTable[16][256];

void BuildCrcTables() {
  uint32_t* byteTable = CrcTable[0];
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ Polynomial : c >> 1;
    byteTable[b] = c;
  }
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = byteTable[b];
    for (int m = 1; m < RoundBytes; ++m) {
      c = (c >> 8) ^ byteTable[c & 0xFF];
      if (m < WordBytes) CrcTable[m][b] = c;
      if (m >= RoundBytes - WordBytes) CrcTable[m - (RoundBytes - 2 * WordBytes)][b] = c;
    }
  }
}

inline uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The register contribution of the 8 bytes at p, with value XORed into the
// first four, moved forward by the distance of table rows t..t+7 (t = 0: to
// the end of the word; t = 8: to the same word of the next round). The upper
// four bytes are looked up straight from memory: value never reaches them.
inline uint32_t WordStep(const uint32_t (*t)[256], const uint8_t* p, uint32_t value) {
  uint32_t lo = Load32(p) ^ value;
  return t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
         t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
}

}  // namespace

uint32_t Crc32Update(uint32_t crc, const uint8_t* data, int32_t count) {
  // Entry 1 of the byte table is non-zero once the tables exist.
  if (CrcTable[0][1] == 0) BuildCrcTables();
  if (count <= 0) return crc;
  uint32_t c = ~crc;
  uint32_t n = uint32_t(count);
  if (n >= 2 * RoundBytes) {
    const uint32_t(*const ahead)[256] = CrcTable + WordBytes;
    uint32_t rounds = n / RoundBytes;
    uint32_t lane0 = c, lane1 = 0, lane2 = 0, lane3 = 0;
    for (uint32_t r = 1; r < rounds; ++r) {
      lane0 = WordStep(ahead, data, lane0);
      lane1 = WordStep(ahead, data + WordBytes, lane1);
      lane2 = WordStep(ahead, data + 2 * WordBytes, lane2);
      lane3 = WordStep(ahead, data + 3 * WordBytes, lane3);
      data += RoundBytes;
    }
    c = WordStep(CrcTable, data, lane0);
    c = WordStep(CrcTable, data + WordBytes, lane1 ^ c);
    c = WordStep(CrcTable, data + 2 * WordBytes, lane2 ^ c);
    c = WordStep(CrcTable, data + 3 * WordBytes, lane3 ^ c);
    data += RoundBytes;
    n -= rounds * RoundBytes;
  }
  for (; n >= WordBytes; n -= WordBytes, data += WordBytes) c = WordStep(CrcTable, data, c);
  while (n-- > 0) c = (c >> 8) ^ CrcTable[0][(c ^ *data++) & 0xFF];
  return ~c;
}
