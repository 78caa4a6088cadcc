// ParseInt: the engine's one number parser, over its whole table of cases.
#include <gtest/gtest.h>

#include "engine/parse_int.h"

namespace {

TEST(ParseInt, TableOfCases) {
  struct Case {
    const char* text;
    int32_t value;
  };
  const Case cases[] = {
      {"0x1F", 31}, {"0X1f", 31}, {"-010", -8}, {"08", 8}, {"012", 10}, {"12abc", 12},
      {"-0x10", -16}, {"0x", 0}, {" 5", 0}, {"+5", 0}, {"-", 0}, {"", 0},
      {"4294967295", -1}, {"2147483648", INT32_MIN}, {"-2147483648", INT32_MIN},
      {"0", 0}, {"00", 0}, {"0789", 7}, {"09", 9}, {"0xfFg", 255}, {"0x-1", 0},
      {"--5", 0}, {"017777777777", INT32_MAX}, {"0xFFFFFFFF1", -15},
      {"12\x80" "3", 12},  // a byte of 128 or more ends the number
      {"1037", 1037}, {"0x000C", 12},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseInt(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
