// String expansion: codes, limits, cleaned path variables, the virtual
// window variable, shell folders, nested LangStrings and damaged references.
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "engine/expand.h"
#include "platform/registry.h"
#include "tests/engine/script_fixture.h"

namespace kova::test {
namespace {

class Expand : public EngineTest {
 protected:
  std::string E(int32_t ref) {
    script.Install();
    return ExpandString(dest_, ref);
  }
  char dest_[TextSize];
};

// Only the install and plugin folder variables lose trailing backslashes and spaces when expanded.
// The command line and variable 5 keep their text exactly as stored.
TEST_F(Expand, PathVariablesAreCleanedOthersCopiedAsTheyAre) {
  lstrcpyA(Var(VarInstallFolder), "C:\\Program Files\\App \\");
  lstrcpyA(Var(VarCommandLine), "setup.exe /S \\");
  lstrcpyA(Var(5), "a|b\\");
  EXPECT_EQ(E(script.S(V(VarInstallFolder))), "C:\\Program Files\\App");
  EXPECT_STREQ(Var(VarInstallFolder), "C:\\Program Files\\App \\") << "the variable itself keeps its text";
  EXPECT_EQ(E(script.S(V(VarCommandLine))), "setup.exe /S \\");
  // VarTempFolder is never set in this test, so it adds nothing and the result ends at the "-".
  EXPECT_EQ(E(script.S(V(5) + "-" + V(VarTempFolder))), "a|b\\-");
  lstrcpyA(Var(VarPluginFolder), "C:\\p\\");
  EXPECT_EQ(E(script.S("[" + V(VarPluginFolder) + "]")), "[C:\\p]");
}

TEST_F(Expand, EscapesAndLiteralBytes) {
  // The two bytes yield only the second one, because the first makes the byte after it literal.
  EXPECT_EQ(E(script.S(std::string("\xFC\xFD", 2))), "\xFD");
  // Plain wraps the text so that its high bytes come back unchanged instead of being read as
  // codes.
  EXPECT_EQ(E(script.S(Plain("a\xFE\xFF" "b"))), "a\xFE\xFF" "b");
  EXPECT_EQ(E(0), "");
}

// The shared buffer keeps 1024 bytes of plain text, while a copy into a destination keeps 1023.
TEST_F(Expand, ResultLimits) {
  int32_t long2000 = script.S(std::string(2000, 'x'));
  EXPECT_EQ(E(long2000), std::string(1023, 'x')) << "copied to a destination";
  EXPECT_EQ(std::string(ExpandString(nullptr, long2000)), std::string(1024, 'x'))
      << "taken from the shared buffer";

  lstrcpyA(Var(3), std::string(1000, 'v').c_str());
  // The expected results trace as follows. The buffer holds 1000 'a', then the whole first
  // variable (2000 bytes). The "tail" and the second variable start past 1024 and are dropped. The
  // destination copy is cut at 1023 bytes: 1000 'a' and 23 'v'.
  int32_t mixed = script.S(std::string(1000, 'a') + V(3) + "tail" + V(3));
  script.Install();
  std::string inBuffer = ExpandString(nullptr, mixed);
  EXPECT_EQ(inBuffer, std::string(1000, 'a') + std::string(1000, 'v'))
      << "elements after the 1024th byte are dropped";
  EXPECT_EQ(E(mixed), std::string(1000, 'a') + std::string(23, 'v'));

  // A variable at 1023 bytes still adds its whole text: 2046 bytes.
  int32_t edge = script.S(std::string(1023, 'a') + V(3) + V(3));
  script.Install();
  // With variable 3 at 1000 bytes, the 1023 'a' stay under the limit, so the first variable is
  // added whole (1023 + 1000 = 2023). The second starts past 1024 and is dropped.
  EXPECT_EQ(std::string(ExpandString(nullptr, edge)).size(), 2023u);
  lstrcpyA(Var(3), std::string(1023, 'w').c_str());
  EXPECT_EQ(std::string(ExpandString(nullptr, edge)).size(), 2046u);
}

// Using a variable as its own destination shows that its old text is read before the result is
// written over it.
TEST_F(Expand, VariableIntoItselfGetsTheOldValuePlusTheSuffix) {
  lstrcpyA(Var(7), "old");
  int32_t ref = script.S(V(7) + "+new");
  script.Install();
  EXPECT_STREQ(ExpandString(Var(7), ref), "old+new");
}

TEST_F(Expand, WindowVariableIsVirtual) {
  lstrcpyA(Var(VarWizardWindow), "12345");
  int32_t ref = script.S(V(VarWizardWindow));
  // The stored "12345" is ignored: the value comes from WizardWindow, printed in decimal.
  EXPECT_EQ(E(ref), "0") << "no wizard: the handle 0";
  WizardWindow = (HWND)(INT_PTR)0x1234;
  // The handle 0x1234 prints as 4660 in decimal.
  EXPECT_EQ(E(ref), "4660");
  // WizardWindow is a global, so it is cleared for the tests that follow.
  WizardWindow = nullptr;
}

TEST_F(Expand, NestedLangStrings) {
  script.Lang(2, "Setup");
  script.Lang(1, L(2) + " Wizard");
  // Variable 4 is set after the LangString is defined, so expansion reads the variable's value at
  // expansion time.
  script.Lang(3, "<" + L(1) + ">" + V(4));
  lstrcpyA(Var(4), "!");
  EXPECT_EQ(E(LangRef(1)), "Setup Wizard");
  EXPECT_EQ(E(LangRef(3)), "<Setup Wizard>!");
  EXPECT_EQ(E(script.S("[" + L(3) + "]")), "[<Setup Wizard>!]");
}

TEST_F(Expand, DamagedReferencesExpandToNothing) {
  script.Lang(0, "zero");
  // A LangString that contains itself (directly and through another)
  // stops at the nesting bound instead of recursing for ever.
  script.Lang(5, "a" + L(5));
  script.Lang(6, L(7) + "b");
  script.Lang(7, L(6) + "c");
  script.Lang(8, L(8) + L(8));
  // These expectations show 17 levels for self-nesting. LangString 5 gives 17 'a'. LangStrings 6
  // and 7 alternate for 17 characters. LangString 8 has no literal text at any level, so it gives
  // nothing.
  EXPECT_EQ(E(LangRef(5)), std::string(17, 'a'));
  EXPECT_EQ(E(LangRef(6)), "bcbcbcbcbcbcbcbcb");
  EXPECT_EQ(E(LangRef(8)), "");

  EXPECT_EQ(E(LangRef(40)), "") << "LangString number beyond the table";
  EXPECT_EQ(E(LangRef(100000)), "");
  EXPECT_EQ(E(INT32_MIN), "");
  // An unknown LangString inside a string drops out and leaves the text around it intact.
  EXPECT_EQ(E(script.S("x" + L(9000) + "y")), "xy");
  EXPECT_EQ(E(100000), "") << "StringRef beyond the block";
  EXPECT_EQ(E(script.S("x" + V(36) + V(16383) + "y")), "xy") << "variable numbers beyond 35";
  script.lang[9] = 1 << 30;
  EXPECT_EQ(E(LangRef(9)), "") << "LangTable entry pointing outside the block";
  script.lang[9] = -3;
  EXPECT_EQ(E(LangRef(9)), "") << "LangTable entry that is itself a LangString";

  // A coded string cut off by the end of the block: the last string of the
  // block has no terminator here, and ends with a half code.
  script.strings.push_back('k');
  // The variable code gets only one of its two operand bytes and no terminator, so expansion stops
  // after the 'k'.
  script.strings.push_back((char)CodeVariable);
  script.strings.push_back((char)0x81);
  // This is the offset of the 'k', the first of the three bytes just pushed.
  int32_t last = (int32_t)script.strings.size() - 3;
  EXPECT_EQ(E(last), "k");
  // The half variable code is replaced by an escape that is the block's very last byte.
  script.strings.resize(script.strings.size() - 2);
  script.strings.push_back((char)CodeEscape);
  EXPECT_EQ(E(last), "k") << "an escape with nothing behind it";

  // With no language table installed, every LangString reference expands to empty text.
  CurrentLangStrings = nullptr;
  EXPECT_STREQ(ExpandString(dest_, LangRef(0)), "") << "no language chosen yet";
}

TEST_F(Expand, RandomBlocksNeverLeaveTheirBounds) {
  // Random coded strings, LangTables and references, with the block's last
  // byte not necessarily a terminator: every expansion ends, within limits.
  uint32_t seed = 777;
  // This is a linear congruential generator with a fixed seed, so every run sees the same 300
  // blocks.
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  const uint8_t codes[] = {'a', 'b', CodeEscape, CodeVariable, CodeShellFolder, CodeLangString, 0};
  for (int round = 0; round < 300; round++) {
    script = Script();
    script.strings.clear();
    size_t size = next() % 200 + 1;
    for (size_t i = 0; i < size; i++) {
      uint32_t r = next();
      // Two bytes in three come from the seven-entry codes table, which includes the terminator 0.
      // The rest take bits 8 and up of r, so they can be any byte.
      script.strings.push_back(r % 3 ? codes[r % 7] : (uint8_t)(r >> 8));
    }
    // LangTable entries range from -30 to 229, which covers negative, in-block and out-of-block
    // values.
    for (int32_t& ref : script.lang) ref = (int32_t)(next() % 260) - 30;
    script.Install();
    for (int k = 0; k < 20; k++) {
      // References range from -60 to 239, a mix of negative, small and beyond-the-block values.
      int32_t ref = (int32_t)(next() % 300) - 60;
      char* text = ExpandString(nullptr, ref);
      // Both the shared buffer and the destination must end in a terminator within their sizes for
      // every reference.
      ASSERT_LT(strlen(text), (size_t)ExpandBufferSize) << "round " << round;
      ExpandString(dest_, ref);
      ASSERT_LT(strlen(dest_), (size_t)TextSize);
    }
  }
}

// The buffer starts zeroed, so an empty string comes back when SHGetFolderPathA fails.
std::string ShellPath(int csidl) {
  char path[MAX_PATH] = {};
  SHGetFolderPathA(nullptr, csidl, nullptr, 0, path);
  return path;
}

TEST_F(Expand, ShellFolders) {
  char expected[TextSize];
  ReadRegString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion",
                "ProgramFilesDir", expected);
  // This is the fallback for when the registry has no ProgramFilesDir value.
  if (!expected[0]) lstrcpyA(expected, "C:\\Program Files");
  EXPECT_EQ(E(script.S(Shell(CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILES))), expected);
  ReadRegString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion",
                "CommonFilesDir", expected);
  if (expected[0])
    EXPECT_EQ(E(script.S(Shell(CSIDL_PROGRAM_FILES_COMMON, CSIDL_PROGRAM_FILES_COMMON))), expected);

  GetWindowsDirectoryA(expected, sizeof expected);
  EXPECT_EQ(E(script.S(Shell(CSIDL_WINDOWS, CSIDL_WINDOWS))), expected);
  GetSystemDirectoryA(expected, sizeof expected);
  // Text after a shell folder code is appended to the folder path.
  EXPECT_EQ(E(script.S(Shell(CSIDL_SYSTEM, CSIDL_SYSTEM) + "\\x")), std::string(expected) + "\\x");

  std::string appData = ShellPath(CSIDL_APPDATA);
  ASSERT_FALSE(appData.empty());
  // With second operand 4, the APPDATA path gains the Quick Launch suffix.
  EXPECT_EQ(E(script.S(Shell(CSIDL_APPDATA, 4))),
            appData + "\\Microsoft\\Internet Explorer\\Quick Launch");
  EXPECT_EQ(E(script.S(Shell(CSIDL_PRINTERS, 4))), "") << "no folder: no suffix either";

  // All users first when machine-wide, the user's folder otherwise.
  int32_t programs = script.S(Shell(CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS));
  EXPECT_EQ(E(programs), ShellPath(CSIDL_PROGRAMS));
  // Once MachineWide is set, the second id, the all-users folder, is tried first.
  ExecFlags[MachineWide] = 1;
  EXPECT_EQ(E(programs), ShellPath(CSIDL_COMMON_PROGRAMS));
  EXPECT_EQ(E(script.S(Shell(CSIDL_APPDATA, 4))),
            appData + "\\Microsoft\\Internet Explorer\\Quick Launch")
      << "the printers id yields no path, so the user's folder is used";
  // With ids that no folder answers to, the expansion is empty.
  EXPECT_EQ(E(script.S(Shell(0x7F, 0x7E))), "") << "unknown ids give an empty text";
}

// The two bytes after codes 253 to 255 are read as they are, also when one
// of them is zero: folder id 0 is the desktop, and a zero byte there does
// not end the text.
TEST_F(Expand, ZeroBytesInsideTwoByteCodesAreOperands) {
  // This builds a code byte followed by its two operand bytes, either of which may be zero.
  auto code = [](uint8_t c, uint8_t b1, uint8_t b2) { return std::string{(char)c, (char)b1, (char)b2}; };
  std::string desktop = ShellPath(CSIDL_DESKTOP);
  ASSERT_FALSE(desktop.empty());
  EXPECT_EQ(E(script.S(code(CodeShellFolder, 0, 0) + "\\x")), desktop + "\\x");
  // Outside a machine-wide run the first id, 0, is used, so the user's desktop appears even though
  // the second id names the common desktop.
  EXPECT_EQ(E(script.S("[" + code(CodeShellFolder, 0, CSIDL_COMMON_DESKTOPDIRECTORY) + "]")),
            "[" + desktop + "]");
  lstrcpyA(Var(5), "five");
  // The operand bytes 0x85, 0 select variable 5, as the expected "five!" shows.
  EXPECT_EQ(E(script.S(code(CodeVariable, 0x85, 0) + "!")), "five!");
  script.Lang(2, "two");
  // Likewise, 0x82, 0 select LangString 2.
  EXPECT_EQ(E(script.S(code(CodeLangString, 0x82, 0) + "!")), "two!");

  // At the end of the block a code still needs both bytes inside it.
  script.strings.push_back('k');
  script.strings.push_back((char)CodeShellFolder);
  script.strings.push_back(0);
  int32_t last = (int32_t)script.strings.size() - 3;
  // The trailing shell folder code lacks its second operand byte, so only the 'k' comes out.
  EXPECT_EQ(E(last), "k");
}

}  // namespace
}  // namespace kova::test
