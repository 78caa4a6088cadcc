/*
 * Converts pointer-wide integers to and from signed decimal text; 64-bit builds do it here so
 * handles above 32 bits round-trip, while 32-bit builds reuse the engine's integer routines.
 */
#include "engine/pointer_text.h"

#include "engine/parse_int.h"
#include "platform/path.h"

#ifdef _WIN64
void PointerToText(char* out, INT_PTR value) {
  // Unsigned negation keeps the most negative value exact: its magnitude 2^63 still fits.
  UINT_PTR magnitude = value < 0 ? 0 - (UINT_PTR)value : (UINT_PTR)value;
  char digits[24];
  int count = 0;
  do {
    digits[count++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) *out++ = '-';
  while (count) *out++ = digits[--count];
  *out = '\0';
}

INT_PTR TextToPointer(const char* text) {
  const unsigned char* p = (const unsigned char*)text;
  bool negative = *p == '-';
  if (negative) p++;
  UINT_PTR radix = 10;
  if (*p == '0') {
    p++;
    if (*p >= '0' && *p <= '7') {
      radix = 8;
    } else if ((*p | 0x20) == 'x') {
      radix = 16;
      p++;
    }
  }
  UINT_PTR value = 0;
  for (;; p++) {
    // Bytes below '0' wrap to huge digits; the 0x20 bit folds uppercase hex letters onto
    // lowercase.
    UINT_PTR digit = *p - '0';
    if (digit > 9) {
      digit = (UINT_PTR)((*p | 0x20) - 'a');
      if (digit > 5) break;
      digit += 10;
    }
    if (digit >= radix) break;
    value = value * radix + digit;
  }
  return (INT_PTR)(negative ? 0 - value : value);
}
#else
// Pointers have 32 bits: the engine's own conversions are exact.
void PointerToText(char* out, INT_PTR value) { IntToString(out, value); }
INT_PTR TextToPointer(const char* text) { return ParseInt(text); }
#endif
