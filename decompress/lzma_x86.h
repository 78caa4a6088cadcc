// The x86 branch filter: the 32-bit operands of E8 (call) and E9 (jmp)
// instructions are turned from relative into absolute targets before
// compressing (encoding), and back after decompressing (decoding). The
// rules for which bytes count as such instructions are those of the xz
// format's x86 filter. Portable, no allocation.
//
// The filter works on a stream given in pieces: each call converts what it
// can and returns how many bytes at the front of the piece are final; the
// rest (at most four bytes, the operand of an instruction that might start
// there) must be passed again, with what follows, in the next call. At the
// end of the data the bytes that are not final stay as they are.
#pragma once

#include <stdint.h>

struct X86Filter {
  uint32_t position;    // stream position of the next byte to examine
  uint32_t lastOpcode;  // position of the last E8/E9 byte examined
  // Opcodes examined 1 to 3 bytes back and not converted (bits 1-3), and
  // which of them had a 00/FF operand top byte (bits 5-7).
  uint32_t recent;
};

// Starts the filter at a stream position (the xz filter's start offset).
void X86FilterReset(X86Filter* f, uint32_t position);
// Converts buf[0 .. size) in place; returns the count of final bytes at its
// front (0 when size < 5, else at least size - 4). Decode undoes Encode.
uint32_t X86FilterDecode(X86Filter* f, uint8_t* buf, uint32_t size);
uint32_t X86FilterEncode(X86Filter* f, uint8_t* buf, uint32_t size);
