#include "builder/compress/crc32.h"

#include "datablock/crc32.h"

namespace kovac {
namespace {

constexpr uint32_t Polynomial = 0xEDB88320u;
// The shared function takes a signed 32-bit count.
constexpr size_t MaxPiece = size_t(1) << 30;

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
  // The shared function fills its tables on first use; doing that once,
  // here, keeps threads from reading tables another thread is still filling.
  static const uint32_t tablesReady = Crc32Update(0, nullptr, 0);
  (void)tablesReady;
  while (count > 0) {
    size_t piece = count < MaxPiece ? count : MaxPiece;
    crc = Crc32Update(crc, data, static_cast<int32_t>(piece));
    data += piece;
    count -= piece;
  }
  return crc;
}

uint32_t BlockCrc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB) {
  return MultiplyModP(ZeroBytesOperator(lengthB), crcA) ^ crcB;
}

}  // namespace kovac
