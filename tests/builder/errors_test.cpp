// Golden error messages: broken scripts are refused with the file, line and
// column of the problem and what was expected there.
#include <gtest/gtest.h>

#include "tests/builder/test_util.h"

using namespace kova::test;

namespace {

struct Broken {
  const char* script;
  const char* error;  // the first error line
};

const Broken kBroken[] = {
    // Lexical level.
    {"section {\n set $0 \"open\n}\n",
     "script.kvs:2:9: error: expected a closing double quote before the end of the line"},
    {"section {\n set $0 \"a\"b\n}\n", "script.kvs:2:12: error: expected a space after the closing quote"},
    {"!endif\n", "script.kvs:1:1: error: unexpected !endif (expected !ifdef or !ifndef before it)"},
    {"!ifdef X\nname a\n", "script.kvs:1:1: error: expected !endif for this !ifdef or !ifndef before the end of the file"},
    {"!define A 1\n!define A 2\n",
     "script.kvs:2:9: error: \"A\" is already defined at script.kvs:1 (expected !undef before defining it again)"},
    {"!include nowhere.kvs\n", "script.kvs:1:10: error: cannot read the include file \"./nowhere.kvs\""},
    {"!frobnicate\n",
     "script.kvs:1:1: error: unknown directive !frobnicate (expected !include, !define, !undef, !ifdef, "
     "!ifndef, !else, !endif, !error or !warning)"},
    {"!error \"stop here\"\n", "script.kvs:1:1: error: stop here"},
    // Structure.
    {"section {\n nop\n", "script.kvs:1:1: error: expected } to close the block opened here"},
    {"}\n", "script.kvs:1:1: error: unexpected } (no block is open here)"},
    {"frob 1\n",
     "script.kvs:1:1: error: unknown statement \"frob\" (expected a setting, page, section, group, function or on)"},
    {"section {\n frob\n}\n", "script.kvs:2:2: error: unknown command \"frob\""},
    {"section Core {\n}\n", "script.kvs:1:9: error: expected { after the section (names are quoted)"},
    {"on launch {\n}\n",
     "script.kvs:1:4: error: expected an event: startup, completed, failed, cancel, wizard-open, wizard-closed, "
     "section-hover, folder-check, selection-changed or reboot-failed"},
    {"page wizard\n",
     "script.kvs:1:6: error: expected a page kind: license, components, directory, install-files, confirm or custom"},
    {"page directory colour=red\n", "script.kvs:1:16: error: unknown option colour= for page"},
    {"section {\n if exists x {\n nop\n } elsewhere {\n}\n}\n",
     "script.kvs:4:4: error: expected else or the end of the line after }"},
    {"section {\n break\n}\n", "script.kvs:2:2: error: break is only allowed inside a while block"},
    // Arguments.
    {"section {\n set $0\n}\n", "script.kvs:2:9: error: expected a text"},
    {"section {\n sleep 12abc\n}\n",
     "script.kvs:2:8: error: expected a number (or a variable holding one), found \"12abc\""},
    {"section {\n set x y\n}\n", "script.kvs:2:6: error: expected a variable such as $0 or $count, found \"x\""},
    {"section {\n set $HWND y\n}\n", "script.kvs:2:6: error: $HWND cannot be written (it always reads as the wizard window)"},
    {"section {\n set $0 \"$INSTDR\\x\"\n}\n",
     "script.kvs:2:10: error: unknown variable or folder $INSTDR (declare variables with var, write $$ for a dollar sign)"},
    {"section {\n set $0 \"$instdir\"\n}\n",
     "script.kvs:2:10: error: unknown variable or folder $instdir (did you mean $INSTDIR?)"},
    {"section {\n set $0 \"${UNDEFINED}\"\n}\n",
     "script.kvs:2:10: error: unknown define, variable or folder ${UNDEFINED} (declare variables with var, write $$ "
     "for a dollar sign)"},
    {"section {\n set $0 \"100$\"\n}\n", "script.kvs:2:13: error: expected a name after $ (write $$ for a dollar sign)"},
    {"section {\n message \"$(Nope)\"\n}\n",
     "script.kvs:2:11: error: no text named Nope (expected a built-in text or one defined with text)"},
    {"section {\n format $0 \"%s\" 1\n}\n",
     "script.kvs:2:12: error: expected a format whose one conversion takes a number (%d, %u, %x, %X or %c)"},
    {"section {\n format $0 \"%d and %d\" 1\n}\n",
     "script.kvs:2:12: error: expected a format with exactly one conversion such as %d or %08X"},
    {"section {\n calc $0 = $1+1\n}\n",
     "script.kvs:2:14: error: expected spaces around the operator (calc $x = $a + 1)"},
    {"section {\n message Hi on maybe goto a\n a:\n}\n",
     "script.kvs:2:16: error: expected an answer: ok, cancel, abort, retry, ignore, yes, no, try-again or continue, "
     "found \"maybe\""},
    {"section {\n write-reg HKXX k v d\n}\n",
     "script.kvs:2:12: error: expected a registry root: HKCR, HKCU, HKLM, HKU, HKCC or HKCTX, found \"HKXX\""},
    {"section {\n write-reg-binary HKCU k v \"0g\"\n}\n",
     "script.kvs:2:28: error: expected hexadecimal bytes such as \"01 ff 3a\""},
    {"section {\n set-image $0 x.bmp\n}\n",
     "script.kvs:2:12: error: expected a control id of the wizard window (a fixed value: variables are not allowed "
     "here)"},
    {"background \"#12345\" \"#000000\"\n",
     "script.kvs:1:12: error: expected a colour as \"#RRGGBB\" or default"},
    {"section {\n file nothing.txt\n}\n", "script.kvs:2:7: error: file not found: \"./nothing.txt\""},
    {"language klingon\n",
     "script.kvs:1:10: error: unknown language klingon (expected english or german, or id=LANGID for a language "
     "of your own)"},
    // Names that are never defined or defined twice.
    {"section {\n goto nowhere\n}\n", "script.kvs:2:7: error: label nowhere is not defined in section"},
    {"section {\n a:\n a:\n}\n", "script.kvs:3:2: error: label a is already defined on line 2"},
    {"section {\n call Missing\n}\n", "script.kvs:2:7: error: function Missing is not defined"},
    {"function F {\n}\nfunction F {\n}\nsection {\n call F\n}\n",
     "script.kvs:3:10: error: function F is already defined at script.kvs:1"},
    {"section {\n section-get $0 nosuch flags\n}\n", "script.kvs:2:17: error: no section with id=nosuch in the installer"},
    {"section types=full {\n}\n",
     "script.kvs:1:1: error: unknown install type full (expected one defined with install-type)"},
    {"section {\n write-uninstaller u.exe\n}\n",
     "script.kvs:2:2: error: write-uninstaller needs an uninstall block that says what the uninstaller does"},
    {"uninstall {\n section {\n  write-uninstaller u.exe\n }\n}\n",
     "script.kvs:3:3: error: write-uninstaller belongs to the installer, not to the uninstall block"},
    {"text Loop \"a $(Loop2)\"\ntext Loop2 \"$(Loop)\"\nsection {\n message $(Loop)\n}\n",
     "script.kvs:1:6: error: the text Loop refers to itself (Loop -> Loop2 -> Loop, in english); its expansion "
     "would never end"},
    {"uninstall {\n function Un {\n }\n}\nsection {\n call Un\n}\n",
     "script.kvs:6:7: error: function Un is defined in the uninstall block and cannot be used by the installer"},
};

TEST(CompileErrors, BrokenScriptsNameTheSpotAndWhatWasExpected) {
  for (const Broken& b : kBroken) {
    SCOPED_TRACE(b.script);
    Compiled c = Compile(b.script, ".");
    EXPECT_FALSE(c.ok);
    std::string first;
    size_t pos = 0;
    while (pos < c.messages.size()) {
      size_t end = c.messages.find('\n', pos);
      std::string line = c.messages.substr(pos, end - pos);
      if (line.find("error: ") != std::string::npos) {
        first = line;
        break;
      }
      pos = end + 1;
    }
    EXPECT_EQ(first, b.error) << c.messages;
  }
}

TEST(CompileErrors, ReportsSeveralErrorsAndStopsCascades) {
  // Each broken line is reported once; a broken block's body is skipped.
  Compiled c = Compile(
      "section {\n sleep x\n}\nsection Bad {\n  this would cascade\n}\nsection {\n frob\n}\nname x\n");
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.messages,
            "script.kvs:2:8: error: expected a number (or a variable holding one), found \"x\"\n"
            "script.kvs:4:9: error: expected { after the section (names are quoted)\n"
            "script.kvs:8:2: error: unknown command \"frob\"\n");
}

}  // namespace
