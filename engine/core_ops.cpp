/*
 * Helpers behind three core instructions, with no state kept between calls. IntOperate evaluates
 * an OpIntOp operation and reports division by zero through *failed. StrCopyRange cuts a text by
 * start and maximum for OpStrCopy. IsSingleIntFormat scans a wsprintfA format so that OpIntFormat
 * hands it one integer only.
 */
#include "engine/core_ops.h"

#include "datablock/layout.h"

int32_t IntOperate(int32_t a, int32_t b, int32_t op, bool* failed) {
  // The arithmetic cases work on unsigned copies so that overflow wraps instead of being
  // undefined: 0x7FFFFFFF + 1 gives -2147483648.
  uint32_t ua = (uint32_t)a;
  uint32_t ub = (uint32_t)b;
  switch (op) {
    case IntAdd: return (int32_t)(ua + ub);
    case IntSub: return (int32_t)(ua - ub);
    case IntMul: return (int32_t)(ua * ub);
    case IntDiv:
    case IntMod:
      if (b == 0) {
        *failed = true;
        return 0;
      }
      // The one quotient that does not fit (and faults on x86): the most
      // negative number divided by -1 wraps to itself, remainder 0.
      if (b == -1) return op == IntDiv ? (int32_t)(0u - ua) : 0;
      return op == IntDiv ? a / b : a % b;
    case IntOr: return a | b;
    case IntAnd: return a & b;
    case IntXor: return a ^ b;
    case IntNot: return a == 0;
    case IntLogicalOr: return a != 0 || b != 0;
    case IntLogicalAnd: return a != 0 && b != 0;
    // Shift counts are masked to 0..31, so a count of 33 shifts by 1.
    case IntShl: return (int32_t)(ua << (ub & 31));
    case IntShr: return a >> (ub & 31);  // arithmetic: copies the sign bit
    default: return a;
  }
}

void StrCopyRange(char* result, const char* source, int32_t maxLength, bool maxGiven,
                  int32_t start) {
  result[0] = '\0';
  if (maxGiven && maxLength == 0) return;

  int32_t length = 0;
  while (length < TextSize - 1 && source[length]) length++;
  // A negative start counts back from the end: for "hello" a start of -2 becomes 3 and copies
  // "lo", while -9 stays below 0 and leaves the result empty.
  if (start < 0) {
    start += length;
    if (start < 0) return;
  }
  if (start > length) start = length;

  int32_t copied = 0;
  while (start + copied < length) {
    result[copied] = source[start + copied];
    copied++;
  }
  result[copied] = '\0';

  if (!maxGiven) return;
  // The maximum is applied only after the copy: "hello" from 0 with a maximum of -2 becomes 5 - 2
  // = 3 and keeps "hel".
  if (maxLength < 0) {
    maxLength += copied;
    if (maxLength < 0) maxLength = 0;
  }
  if (maxLength < copied) result[maxLength] = '\0';
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips up to three digits; false when there are more.
bool SkipShortNumber(const char*& p) {
  int digits = 0;
  while (IsDigit(*p)) {
    if (++digits > 3) return false;
    p++;
  }
  return true;
}

}  // namespace

bool IsSingleIntFormat(const char* format) {
  int conversions = 0;
  const char* p = format;
  while (*p) {
    if (*p++ != '%') continue;
    // "%%" prints a percent sign and reads no argument, so it is skipped without counting.
    if (*p == '%') {
      p++;
      continue;
    }
    while (*p == '-' || *p == '#' || *p == '0') p++;
    if (!SkipShortNumber(p)) return false;
    if (*p == '.') {
      p++;
      if (!SkipShortNumber(p)) return false;
    }
    if (*p == 'h' || *p == 'l') p++;
    switch (*p) {
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'c':
        conversions++;
        p++;
        break;
      default:
        return false;  // "*", "s", "I64", a lone "%" at the end, ...
    }
  }
  return conversions <= 1;
}
