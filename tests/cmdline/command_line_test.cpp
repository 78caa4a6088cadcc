// Command-line parsing of the installer: switches, "/D=" and " _?=".
#include <gtest/gtest.h>

#include <string>

#include "datablock/layout.h"
#include "startup/command_line.h"

namespace {

// The step callback handed to ParseCommandLine. It moves one byte forward, or stays on the
// terminating zero so repeated steps never walk past the end. The const_cast is there because the
// callback must return a writable pointer into the line.
char* ByteStep(const char* p) { return const_cast<char*>(*p ? p + 1 : p); }

// One row of the table: the input line and what the parser is expected to leave behind.
struct Case {
  const char* line;
  uint32_t flags;
  const char* installFolder;  // nullptr: not given
  const char* cutLine;        // the line after parsing
  const char* arguments;      // text after the program name
};

class CommandLineTest : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineTest, ParsesAsSpecified) {
  const Case& c = GetParam();
  char line[1024];
  // Prefilled so the test can tell whether the parser wrote the folder when no "/D=" was accepted.
  char folder[1024] = "untouched";
  // The parser cuts the line in place, so it works on a writable copy that is compared with
  // cutLine afterwards.
  snprintf(line, sizeof line, "%s", c.line);
  CommandLine r = ParseCommandLine(line, folder, ByteStep);
  EXPECT_EQ(r.flags, c.flags) << c.line;
  EXPECT_STREQ(line, c.cutLine) << c.line;
  EXPECT_STREQ(r.arguments, c.arguments) << c.line;
  if (c.installFolder) {
    EXPECT_TRUE(r.installFolderGiven);
    EXPECT_STREQ(folder, c.installFolder);
  } else {
    EXPECT_FALSE(r.installFolderGiven);
    EXPECT_STREQ(folder, "untouched");
  }
}

// Short names keep the table rows on one line each.
const uint32_t S = BlockFlagSilent, N = BlockFlagNoCrc;

// The rows show that "/D=" takes the rest of the line: "setup.exe /D=C:\x /S" gives folder "C:\x
// /S", no flags, and the line cut back to "setup.exe". Switches count only when unquoted,
// upper-case and followed by whitespace or the end.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineTest,
    ::testing::Values(
        Case{"setup.exe /S /NCRC /D=C:\\Program Files\\App", S | N, "C:\\Program Files\\App",
             "setup.exe /S /NCRC", "/S /NCRC"},
        Case{"setup.exe \"/D=C:\\x\"", 0, nullptr, "setup.exe \"/D=C:\\x\"", "\"/D=C:\\x\""},
        Case{"setup.exe /D=C:\\x /S", 0, "C:\\x /S", "setup.exe", ""},
        Case{"setup.exe /s", 0, nullptr, "setup.exe /s", "/s"},
        Case{"setup.exe /Sx", 0, nullptr, "setup.exe /Sx", "/Sx"},
        Case{"setup.exe /S", S, nullptr, "setup.exe /S", "/S"},
        Case{"setup.exe \"/S\"", 0, nullptr, "setup.exe \"/S\"", "\"/S\""},
        Case{"setup.exe /NCRCX /ncrc", 0, nullptr, "setup.exe /NCRCX /ncrc", "/NCRCX /ncrc"},
        Case{"\"C:\\My Apps\\setup.exe\" /S", S, nullptr, "\"C:\\My Apps\\setup.exe\" /S", " /S"},
        Case{"\"C:\\My Apps\\setup.exe\"", 0, nullptr, "\"C:\\My Apps\\setup.exe\"", ""},
        Case{"setup.exe", 0, nullptr, "setup.exe", ""},
        Case{"", 0, nullptr, "", ""},
        Case{"setup.exe    /S   ", S, nullptr, "setup.exe    /S   ", "   /S   "},
        Case{"setup.exe \"quoted arg\" /S", S, nullptr, "setup.exe \"quoted arg\" /S", "\"quoted arg\" /S"},
        Case{"setup.exe /X=1 /NCRC", N, nullptr, "setup.exe /X=1 /NCRC", "/X=1 /NCRC"},
        Case{"setup.exe /D=", 0, "", "setup.exe", ""},
        Case{"setup.exe a/D=C:\\x", 0, nullptr, "setup.exe a/D=C:\\x", "a/D=C:\\x"},
        Case{"setup.exe \"unterminated /S", 0, nullptr, "setup.exe \"unterminated /S",
             "\"unterminated /S"}));

// The folder buffer holds 1024 bytes, so 2000 characters are cut to 1023 plus the terminating
// zero.
TEST(CommandLine, InstallFolderIsCutAt1023Characters) {
  std::string line = "setup.exe /D=" + std::string(2000, 'x');
  std::string buffer = line;
  char folder[1024];
  CommandLine r = ParseCommandLine(&buffer[0], folder, ByteStep);
  EXPECT_TRUE(r.installFolderGiven);
  EXPECT_EQ(std::string(folder), std::string(1023, 'x'));
}

TEST(CommandLine, UninstallerArgumentLastOccurrenceWins) {
  char line[] = "\"Au_.exe\" /S _?=C:\\Old _?=C:\\App\\";
  // The result points at the space before the last "_?=", so skipping four characters lands on its
  // path. "_?" without "=", or "_?=" with no space before it, gives null.
  char* marker = FindUninstallerArgument(line);
  ASSERT_NE(marker, nullptr);
  EXPECT_STREQ(marker + 4, "C:\\App\\");
  char none[] = "uninst.exe /S _?";
  EXPECT_EQ(FindUninstallerArgument(none), nullptr);
  char shortLine[] = "_?=";
  EXPECT_EQ(FindUninstallerArgument(shortLine), nullptr);
}

}  // namespace
