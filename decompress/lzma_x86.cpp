// x86 branch filter. An E8/E9 byte starts an instruction when the top byte
// of its operand is 00 or FF and, of the three bytes before it, at most one
// held an E8/E9 byte that was passed over, itself without a 00/FF operand
// top. With such a byte k positions back, the conversion is repeated for as
// long as byte 3 - k of its result is 00 or FF, each time with the bits
// below that byte inverted. One loop serves both directions: decoding
// retraces the choices that encoding made.
#include "decompress/lzma_x86.h"

namespace {

inline bool NearTop(uint32_t b) { return b == 0 || b == 0xFF; }

// Indexed by bits 1-3 of `recent`: whether an instruction may start here,
// and the distance back to the one passed-over opcode.
constexpr bool MayConvert[8] = {true, true, true, false, true, false, false, false};
constexpr uint32_t OpcodeDistance[8] = {0, 1, 2, 2, 3, 3, 3, 3};

// Encoding adds the instruction's end position to the operand, decoding
// subtracts it.
template <bool Encode>
inline uint32_t Convert(X86Filter* f, uint8_t* buf, uint32_t size) {
  if (size < 5) return 0;
  const uint32_t base = f->position;
  uint32_t last = f->lastOpcode;
  uint32_t recent = f->recent;
  if (base - last > 5) last = base - 5;

  uint32_t i = 0;
  const uint32_t end = size - 4;  // an instruction needs its four operand bytes
  while (i < end) {
    if ((buf[i] & 0xFE) != 0xE8) {
      i++;
      continue;
    }
    const uint32_t at = base + i;
    uint32_t gap = at - last;
    last = at;
    if (gap > 5) {
      recent = 0;
    } else {
      // Age the history by the distance moved; entries older than three
      // bytes drop out.
      while (gap--) recent = (recent & 0x77) << 1;
    }
    uint8_t* operand = buf + i + 1;
    const uint32_t top = operand[3];
    if (NearTop(top) && (recent & 0xE0) == 0 && MayConvert[(recent >> 1) & 7]) {
      uint32_t value = (uint32_t)operand[0] | (uint32_t)operand[1] << 8 |
                       (uint32_t)operand[2] << 16 | top << 24;
      uint32_t target;
      for (;;) {
        target = Encode ? value + (at + 5) : value - (at + 5);
        if (!recent) break;
        const uint32_t shift = 24 - 8 * OpcodeDistance[(recent >> 1) & 7];
        if (!NearTop((target >> shift) & 0xFF)) break;
        value = target ^ ((1u << (shift + 8)) - 1);
      }
      operand[0] = (uint8_t)target;
      operand[1] = (uint8_t)(target >> 8);
      operand[2] = (uint8_t)(target >> 16);
      operand[3] = (target & 0x01000000) ? 0xFF : 0x00;
      i += 5;
      recent = 0;
    } else {
      i++;
      recent |= 1;
      if (NearTop(top)) recent |= 0x10;
    }
  }
  f->position = base + i;
  f->lastOpcode = last;
  f->recent = recent;
  return i;
}

}  // namespace

void X86FilterReset(X86Filter* f, uint32_t position) {
  f->position = position;
  f->lastOpcode = position - 5;
  f->recent = 0;
}

uint32_t X86FilterDecode(X86Filter* f, uint8_t* buf, uint32_t size) { return Convert<false>(f, buf, size); }

uint32_t X86FilterEncode(X86Filter* f, uint8_t* buf, uint32_t size) { return Convert<true>(f, buf, size); }
