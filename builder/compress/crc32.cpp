#include "builder/compress/crc32.h"

namespace kovac {
namespace {

constexpr uint32_t Polynomial = 0xEDB88320u;

struct CrcTables {
  uint32_t t[8][256];
  CrcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ Polynomial : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
      for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
    }
  }
};

const CrcTables& Tables() {
  static const CrcTables tables;
  return tables;
}

// Product of two polynomials modulo the CRC polynomial, in the reflected
// bit order (the top bit is x^0).
uint32_t MultiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (int i = 0; i < 32; ++i) {
    if (a & (0x80000000u >> i)) product ^= b;
    b = (b & 1) ? (b >> 1) ^ Polynomial : b >> 1;
  }
  return product;
}

// x^(8 * length) modulo the CRC polynomial: the effect of `length` zero
// bytes on the CRC register.
uint32_t ZeroBytesOperator(uint64_t length) {
  uint32_t result = 0x80000000u;  // x^0
  uint32_t power = 0x00800000u;   // x^8
  while (length != 0) {
    if (length & 1) result = MultiplyModP(result, power);
    power = MultiplyModP(power, power);
    length >>= 1;
  }
  return result;
}

}  // namespace

uint32_t BlockCrc32(uint32_t crc, const uint8_t* data, size_t count) {
  const CrcTables& tb = Tables();
  uint32_t c = ~crc;
  while (count >= 8) {
    uint32_t lo = c ^ (static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                       static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24);
    c = tb.t[7][lo & 0xff] ^ tb.t[6][(lo >> 8) & 0xff] ^ tb.t[5][(lo >> 16) & 0xff] ^
        tb.t[4][lo >> 24] ^ tb.t[3][data[4]] ^ tb.t[2][data[5]] ^ tb.t[1][data[6]] ^
        tb.t[0][data[7]];
    data += 8;
    count -= 8;
  }
  while (count-- > 0) c = (c >> 8) ^ tb.t[0][(c ^ *data++) & 0xff];
  return ~c;
}

uint32_t BlockCrc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB) {
  return MultiplyModP(ZeroBytesOperator(lengthB), crcA) ^ crcB;
}

}  // namespace kovac
