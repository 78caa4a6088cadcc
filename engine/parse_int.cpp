// The engine's one number parser: every number the script stores as text
// (operands, jump positions held in variables, the language variable) goes
// through it.
#include "engine/parse_int.h"

int32_t ParseInt(const char* text) {
  const signed char* p = (const signed char*)text;
  uint32_t factor = 1;
  if (*p == '-') {
    p++;
    factor = (uint32_t)-1;
  }

  uint32_t radix = 10;
  signed char largestDigit = '9';
  if (*p == '0') {
    p++;
    if (*p >= '0' && *p <= '7') {
      radix = 8;
      largestDigit = '7';
    } else if (*p == 'x' || *p == 'X') {
      radix = 16;
      p++;
    }
  }

  // Unsigned arithmetic: an overflowing number wraps around in 32 bits
  // instead of being undefined. Bytes of 128 and more are negative as signed
  // characters and end the number.
  uint32_t value = 0;
  for (;; p++) {
    uint32_t digit;
    if (*p >= '0' && *p <= largestDigit) {
      digit = (uint32_t)(*p - '0');
    } else if (radix == 16 && *p >= 'a' && *p <= 'f') {
      digit = (uint32_t)(*p - 'a' + 10);
    } else if (radix == 16 && *p >= 'A' && *p <= 'F') {
      digit = (uint32_t)(*p - 'A' + 10);
    } else {
      break;
    }
    value = value * radix + digit;
  }
  return (int32_t)(factor * value);
}
