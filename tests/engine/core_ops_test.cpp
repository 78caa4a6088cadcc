// The portable rules of OpIntOp, OpStrCopy and OpIntFormat's format check.
#include <gtest/gtest.h>

#include <string>

#include "datablock/layout.h"
#include "engine/core_ops.h"

namespace {

// Each row gives two operands, an operation code, the expected result and whether the failure flag
// must be set. Sums and products wrap, as in INT32_MAX + 1 = INT32_MIN. Division and modulo
// truncate toward zero, so 7 / -2 = -3 and -7 % 2 = -1. A zero divisor yields 0 and sets the flag,
// while INT32_MIN / -1 yields INT32_MIN and does not. Shift counts keep their low five bits (33
// acts as 1, -1 as 31), right shifts keep the sign, and unknown codes 13 and -1 return the first
// operand.
TEST(IntOperate, TableOfOperations) {
  struct Case {
    int32_t a, b, op, result;
    bool failed;
  };
  const Case cases[] = {
      {7, 5, IntAdd, 12, false},
      {INT32_MAX, 1, IntAdd, INT32_MIN, false},
      {3, 5, IntSub, -2, false},
      {INT32_MIN, 1, IntSub, INT32_MAX, false},
      {65536, 65536, IntMul, 0, false},
      {-7, 3, IntMul, -21, false},
      {7, -2, IntDiv, -3, false},
      {-7, 2, IntDiv, -3, false},
      {7, 0, IntDiv, 0, true},
      {INT32_MIN, -1, IntDiv, INT32_MIN, false},
      {12, -1, IntDiv, -12, false},
      {0xF0, 0x0F, IntOr, 0xFF, false},
      {0xF0, 0x3C, IntAnd, 0x30, false},
      {0xF0, 0x3C, IntXor, 0xCC, false},
      {0, 99, IntNot, 1, false},
      {5, 0, IntNot, 0, false},
      {0, 0, IntLogicalOr, 0, false},
      {0, -3, IntLogicalOr, 1, false},
      {2, 0, IntLogicalAnd, 0, false},
      {2, 9, IntLogicalAnd, 1, false},
      {-7, 2, IntMod, -1, false},
      {7, -2, IntMod, 1, false},
      {7, 0, IntMod, 0, true},
      {INT32_MIN, -1, IntMod, 0, false},
      {1, 33, IntShl, 2, false},
      {1, 31, IntShl, INT32_MIN, false},
      {1, -1, IntShl, INT32_MIN, false},
      {-8, 1, IntShr, -4, false},
      {-1, 40, IntShr, -1, false},
      {0x40000000, 30, IntShr, 1, false},
      {5, 3, 13, 5, false},
      {5, 3, -1, 5, false},
  };
  for (const Case& c : cases) {
    // The flag is reset for every row, so a row that expects no failure cannot pass on a value
    // left by an earlier row.
    bool failed = false;
    EXPECT_EQ(IntOperate(c.a, c.b, c.op, &failed), c.result) << c.a << " op" << c.op << " " << c.b;
    EXPECT_EQ(failed, c.failed) << c.a << " op" << c.op << " " << c.b;
  }
}

std::string Copy(const char* source, int32_t maxLength, bool maxGiven, int32_t start) {
  // Filling the buffer with 'Z' instead of zeros makes a missing terminator appear as extra
  // characters in the returned string.
  char result[TextSize];
  memset(result, 'Z', sizeof result);
  StrCopyRange(result, source, maxLength, maxGiven, start);
  return result;
}

TEST(StrCopyRange, TableOfCases) {
  struct Case {
    int32_t maxLength;
    bool maxGiven;
    int32_t start;
    const char* result;
  };
  // A negative maximum drops characters from the end, and a negative start counts from the end.
  // For max -1 and start -3, copying starts at 'd' to give "def", and dropping one character
  // leaves "de". A maximum beyond the remaining text is clamped, so 100 from start 4 gives "ef".
  const Case cases[] = {
      {0, false, 0, "abcdef"},   // no maximum stored
      {2, true, 1, "bc"},
      {-2, true, 0, "abcd"},     // negative maximum drops from the end
      {0, false, -2, "ef"},      // negative start counts from the end
      {3, true, -10, ""},        // start before the beginning
      {0, false, 9, ""},         // start beyond the end
      {0, true, 0, ""},          // a maximum that expands to 0
      {-10, true, 0, ""},
      {100, true, 4, "ef"},
      {-1, true, -3, "de"},
      {0, false, -6, "abcdef"},
      {2000, true, 0, "abcdef"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Copy("abcdef", c.maxLength, c.maxGiven, c.start), c.result)
        << "max " << c.maxLength << (c.maxGiven ? "" : " (none)") << " start " << c.start;
}

TEST(StrCopyRange, LongSourceIsCutTo1023Characters) {
  // The 1500-character source is first cut to 1023 characters, so a negative start counts back
  // from character 1023.
  std::string source(1500, 'x');
  EXPECT_EQ(Copy(source.c_str(), 0, false, 0).size(), 1023u);
  EXPECT_EQ(Copy(source.c_str(), 0, false, -5), "xxxxx") << "the end is that of the 1023 characters";
  EXPECT_EQ(Copy(source.c_str(), 1023, true, 0).size(), 1023u);
}

TEST(IsSingleIntFormat, AcceptsOneIntegerConversionOnly) {
  // Accepted formats contain at most one integer conversion, with '-', '#' or '0' flags, a width
  // and precision up to 999, and an optional h or l. A "%%" is literal text and does not count as
  // a conversion.
  const char* accepted[] = {"", "plain", "%d", "%i", "%u", "%x", "%X", "%c", "%ld",
                            "%hu", "%08X", "%-5d", "%#x", "%-#08x", "%.3d", "%999.999d",
                            "100%% of %d", "%%", "%%d%%s"};
  // Refused: string, pointer, float and %n conversions, a second conversion, '*' widths, I64 and
  // ll sizes, widths or precisions of 1000, a trailing '%', and the '+' and ' ' flags.
  const char* refused[] = {"%s", "%d %d", "%d%s", "%S", "%*d", "%I64d", "%lld", "%p", "%n",
                           "%", "abc%", "%1000d", "%.1000d", "%f", "%ls", "%-", "%+d", "% d"};
  for (const char* f : accepted) EXPECT_TRUE(IsSingleIntFormat(f)) << f;
  for (const char* f : refused) EXPECT_FALSE(IsSingleIntFormat(f)) << f;
}

}  // namespace
