/*
 * Computes the PE checksum piece by piece: Add steers around the 4 checksum bytes, feeding zeros
 * in their place, and AddPlain sums little-endian 16-bit words, carrying a lone trailing byte over
 * to the next piece.
 */
#include "builder/pe/pe_checksum.h"

namespace kovac {

void PeChecksum::AddPlain(const uint8_t* data, size_t size) {
  size_t i = 0;
  if (odd_ && size) {
    // A byte left from the previous piece is the low half of a word whose high half starts this
    // one.
    sum_ += (uint32_t)low_ | ((uint32_t)data[0] << 8);
    odd_ = false;
    i = 1;
  }
  // 16-bit words into 64 bits: no overflow for any file below 2^48 bytes;
  // the folding happens once, at the end.
  uint64_t sum = 0;
  for (; i + 1 < size; i += 2) sum += (uint32_t)data[i] | ((uint32_t)data[i + 1] << 8);
  sum_ += sum;
  if (i < size) {
    low_ = data[i];
    odd_ = true;
  }
  position_ += size;
}

void PeChecksum::Add(const uint8_t* data, size_t size) {
  static const uint8_t zeros[4] = {};
  while (size) {
    // With the field at 100 and 200 bytes added from position 0, 100 bytes go in plain, then 4
    // zeros in place of bytes 100 to 103, then the remaining 96.
    if (position_ >= field_ && position_ < field_ + 4) {
      size_t n = (size_t)(field_ + 4 - position_);
      if (n > size) n = size;
      AddPlain(zeros, n);
      data += n;
      size -= n;
      continue;
    }
    size_t n = size;
    if (position_ < field_ && field_ - position_ < n) n = (size_t)(field_ - position_);
    AddPlain(data, n);
    data += n;
    size -= n;
  }
}

uint32_t PeChecksum::Value() const {
  uint64_t sum = sum_ + (odd_ ? low_ : 0);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return (uint32_t)(sum + position_);
}

}  // namespace kovac
