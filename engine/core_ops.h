// The arithmetic and text rules of the core instructions that need no
// platform: OpIntOp's operations, OpStrCopy's cutting and the check that
// keeps OpIntFormat's format from reading arguments that are not there.
// Portable (no Win32, no C library), so the host tests can run their tables.
#pragma once

#include <stdint.h>

// Applies OpIntOp operation op (IntOperation values) to a and b in wrapping
// 32-bit arithmetic. Division or remainder by 0 gives 0 and sets *failed;
// the most negative number divided by -1 gives itself, its remainder 0.
// Unknown operations (also negative ones) give a unchanged.
int32_t IntOperate(int32_t a, int32_t b, int32_t op, bool* failed);

// OpStrCopy: copies source (at most 1023 characters) from position start
// into result (1024 bytes), then cuts it to maxLength characters. maxGiven
// is false when the script stored no maximum (raw operand 0): then
// maxLength is ignored. A negative start counts from the end, a negative
// maximum drops that many characters from the end.
void StrCopyRange(char* result, const char* source, int32_t maxLength, bool maxGiven,
                  int32_t start);

// True when format consumes at most one integer argument: every conversion
// other than "%%" is one of d, i, u, x, X, c with the flags wsprintfA knows
// (- # 0), a width and a precision of at most three digits each, and an
// optional h or l size; there is at most one such conversion.
bool IsSingleIntFormat(const char* format);
