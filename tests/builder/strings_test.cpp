// The string table: texts stored once, tails shared, the empty text at 0.
#include <gtest/gtest.h>

#include "builder/strings.h"

namespace kovac_test {

using namespace kovac;


TEST(StringTable, TextsThatEndAlikeShareBytes) {
  StringPool pool;
  int program = pool.Intern("Program Files");
  int files = pool.Intern("Files");
  int other = pool.Intern("Other");
  int es = pool.Intern("es");
  int empty = pool.Intern("");
  EXPECT_EQ(empty, 0);
  EXPECT_EQ(pool.Intern("Files"), files);  // stored once
  StringLayout l = LayOutStrings(pool, {files, other, program, es, files, empty}, false);
  // Only the hosts are stored, in order of first use: "Program Files"
  // carries "Files" and "es"; "Other" has no host ("es" is not its tail).
  EXPECT_EQ(l.block, std::string("\0Other\0Program Files\0", 21));
  EXPECT_EQ(l.offsets[empty], 0);
  EXPECT_EQ(l.offsets[other], 1);
  EXPECT_EQ(l.offsets[program], 7);
  EXPECT_EQ(l.offsets[files], 15);
  EXPECT_EQ(l.offsets[es], 18);
  EXPECT_EQ(l.emptyNonZero, -1);
  // Texts that are not used in a layout take no space in it.
  StringLayout only = LayOutStrings(pool, {es}, true);
  EXPECT_EQ(only.block, std::string("\0es\0", 4));
  EXPECT_EQ(only.offsets[program], -1);
  EXPECT_GT(only.emptyNonZero, 0);
  EXPECT_EQ(only.block[only.emptyNonZero], '\0');
}

TEST(StringTable, SharingIsByBytesSoCodedTailsStayValid) {
  // A tail that starts inside a code reads as the same bytes from its own
  // offset, so sharing never changes what a text expands to.
  StringPool pool;
  int host = pool.Intern(std::string("x\xFD\x95\x80", 4));
  int tail = pool.Intern(std::string("\x95\x80", 2));
  StringLayout l = LayOutStrings(pool, {host, tail}, false);
  EXPECT_EQ(l.block.substr(l.offsets[tail], 2), std::string("\x95\x80", 2));
  EXPECT_EQ(l.block.size(), 6u);
}

TEST(StringTable, DecodingWritesScriptText) {
  auto name = [](int n) { return n == 2 ? std::string("Name") : std::string(); };
  std::string coded = std::string("\xFD\x95\x80") + "_x \xFE\x26\x26$ \xFF\x82\x80 \xFF\x85\x80" + "\r\n\t\x01" +
                      "\xFC\xFE";
  EXPECT_EQ(DecodeCodedText(coded, name),
            "${INSTDIR}_x $ProgramFiles$$ $(Name) $(5)${CRLF}${TAB}<0x01>\xFE");
  EXPECT_EQ(QuoteScriptText("say \"hi\""), "'say \"hi\"'");
  EXPECT_EQ(QuoteScriptText("it's \"x\""), "\"it's ${QUOTE}x${QUOTE}\"");
  EXPECT_EQ(QuotePlainText("C:\\$x"), "\"C:\\$$x\"");
}

}  // namespace kovac_test
