// Golden error messages: broken scripts are refused with the file, line and
// column of the problem and what was expected there.
#include <gtest/gtest.h>

#include "builder/spelling.h"
#include "tests/builder/test_util.h"

namespace kovac_test {

namespace {

// The messages without the execution-level warning that the default install
// folder ($ProgramFiles) brings; the cases here are about other checks (the
// warning has tests of its own, tests/publish).
std::string WithoutRightsWarning(const std::string& messages) {
  // Builds the result line by line, keeping each line with its own newline. A line is left out
  // when it carries the marker. Empty input gives an empty result.
  std::string out;
  size_t pos = 0;
  while (pos < messages.size()) {
    // Each line is taken together with its newline. When no newline remains, the end is the size
    // of the text, so a last line without a newline is still kept.
    size_t end = messages.find('\n', pos);
    end = end == std::string::npos ? messages.size() : end + 1;
    std::string line = messages.substr(pos, end - pos);
    // The marker may appear anywhere in the line, so any message that mentions it is dropped,
    // whatever its file, line or column.
    if (line.find("(execution-level user)") == std::string::npos) out += line;
    pos = end;
  }
  return out;
}

// One script the compiler must refuse, paired with the first error line it should report. Warnings
// before that line and errors after it are not checked.
struct Broken {
  const char* script;
  const char* error;  // the first error line
};

// Columns count from 1 and point at the start of the problem. In " set $0 \"open" the quote is the
// ninth character, so the unclosed text is reported at 2:9. Paths in include and file errors are
// joined to the base folder ".", giving "./nowhere.kvs".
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
     "script.kvs:2:10: error: unknown variable or folder $INSTDR (did you mean $INSTDIR?)"},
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
    {"section {\n section-get $0 nosuch flags\n}\n", "script.kvs:2:17: error: no section with id=nosuch in the installer or the uninstaller"},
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
    // The installer refuses install type numbers from 32 on, the custom
    // choice's included.
    {"section {\n install-type-name $0 custom\n}\n",
     "script.kvs:2:23: error: expected an install type defined with install-type, or a number from 0 to 31 (the "
     "custom choice has no number these commands accept; get-install-type gives 32 for it, and custom-type "
     "names it)"},
    {"section {\n set-install-type 32\n}\n",
     "script.kvs:2:19: error: expected an install type defined with install-type, or a number from 0 to 31 (the "
     "custom choice has no number these commands accept; get-install-type gives 32 for it, and custom-type "
     "names it)"},
};

}  // namespace

TEST(CompileErrors, BrokenScriptsNameTheSpotAndWhatWasExpected) {
  for (const Broken& b : kBroken) {
    SCOPED_TRACE(b.script);
    // The base folder is ".", which is the folder that include and file paths are resolved against
    // and named by in the messages.
    Compiled c = Compile(b.script, ".");
    EXPECT_FALSE(c.ok);
    std::string first;
    // Scans the messages for the first line containing "error: ". Any warning printed ahead of it,
    // such as the execution-level one, is skipped. If no error line is found, first stays empty
    // and the comparison fails with all messages shown.
    size_t pos = 0;
    while (pos < c.messages.size()) {
      size_t end = c.messages.find('\n', pos);
      std::string line = c.messages.substr(pos, end - pos);
      if (line.find("error: ") != std::string::npos) {
        first = line;
        break;
      }
      // Moves past the newline to the start of the next line.
      pos = end + 1;
    }
    // Prints all of the compiler's messages when the line differs, so any extra or reordered
    // errors are visible.
    EXPECT_EQ(first, b.error) << c.messages;
  }
}

// Targets the installer would not find as full paths when it runs: the
// whole list of messages of each script.
TEST(CompileErrors, TargetsThatAreNotFullPaths) {
  // The file statements need a real source file to read. With readme.txt present, only the checks
  // on where it goes can produce messages.
  TempDir dir;
  dir.Write("readme.txt", "read me");
  // Each case lists every message expected once the execution-level warning is removed. An empty
  // string means the script compiles with no error and no warning.
  const struct {
    const char* script;
    const char* messages;
  } cases[] = {
      // No output folder at all, or none before the file.
      {"name \"NoOut\"\nsection \"s\" {\n  file \"readme.txt\"\n}\n",
       "script.kvs:3:3: error: file \"readme.txt\" has no folder to go to: no output-folder comes before it (start "
       "with output-folder $INSTDIR)\n"},
      {"name x\nsection {\n file readme.txt\n}\nsection {\n output-folder $INSTDIR\n}\n",
       "script.kvs:3:2: error: file \"readme.txt\" has no folder to go to: no output-folder comes before it (start "
       "with output-folder $INSTDIR)\n"},
      // An output folder set in an earlier section, or by whatever calls a
      // function, or a target that is a full path itself.
      {"name x\nsection {\n output-folder $INSTDIR\n}\nsection {\n file readme.txt\n}\n", ""},
      {"name x\nfunction F {\n file readme.txt\n}\nsection {\n output-folder $TEMP\n call F\n}\n", ""},
      {"name x\nsection {\n file readme.txt as C:\\readme.txt\n file readme.txt as $0\n}\n", ""},
      // The uninstaller starts in its own folder.
      {"name x\nsection {\n write-uninstaller u.exe\n}\nuninstall {\n section {\n  file readme.txt\n }\n}\n",
       ""},
      // An output folder that is not a full path: a warning, and an error
      // for the file that would go there, naming the line.
      {"name x\nsection {\n output-folder sub\n file readme.txt\n}\n",
       "script.kvs:3:2: warning: output-folder \"sub\" is not a full path: what follows would go to a folder "
       "relative to the installer's current folder (start it with $INSTDIR, $TEMP, a folder such as $ProgramFiles, "
       "or a drive)\n"
       "script.kvs:4:2: error: file \"readme.txt\" would not go to a full path: the output folder set on line 3 is "
       "\"sub\"\n"},
      {"name x\nsection {\n output-folder C:\\App\n output-folder \\\\server\\share\n output-folder $PLUGINSDIR\n"
       " output-folder $AppData\\x\n output-folder $EXEDIR\n output-folder $1\n output-folder $(Name)\n}\n",
       ""},
      // INI files, created folders, shortcuts.
      {"name x\nsection {\n write-ini a.ini s k v\n read-ini $0 a.ini s k\n write-ini $INSTDIR\\a.ini s k v\n"
       " flush-ini $0\n}\n",
       "script.kvs:3:2: error: write-ini: the INI file \"a.ini\" is not a full path (Windows would look for it in "
       "its own folder)\n"
       "script.kvs:4:2: error: read-ini: the INI file \"a.ini\" is not a full path (Windows would look for it in "
       "its own folder)\n"},
      {"name x\nsection {\n create-folder docs\n shortcut app.lnk $INSTDIR\\app.exe\n}\n",
       "script.kvs:3:2: error: create-folder \"docs\" is not a full path, so it would create nothing\n"
       "script.kvs:4:2: error: shortcut: the shortcut file \"app.lnk\" is not a full path\n"},
      // An uninstaller name goes into the install folder.
      {"name x\ninstall-dir App\nsection {\n write-uninstaller u.exe\n write-uninstaller C:\\u.exe\n}\n"
       "uninstall {\n}\n",
       "script.kvs:4:2: error: write-uninstaller \"u.exe\" goes into the install folder, and install-dir \"App\" on "
       "line 2 is not a full path\n"},
  };
  // Compiles against the temporary folder so readme.txt is found. Both the order and the wording
  // of the whole list are compared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(WithoutRightsWarning(Compile(c.script, dir.Path()).messages), c.messages);
  }
}

// Every text is expanded into a buffer of 1,024 bytes when the installer
// runs.
TEST(CompileErrors, TextsLongerThanTheRunsBuffers) {
  // A text of 1023 bytes is the longest the installer keeps whole. A text of 1024 bytes is refused
  // with an error. A text that holds a variable only gets a warning, since its final length is
  // known only when the installer runs.
  const std::string x1023(1023, 'x'), x1024(1024, 'x'), x900(900, 'x');
  const struct {
    // The script is built at run time from long runs of x, so it is a string rather than a
    // literal.
    std::string script;
    const char* messages;
  } cases[] = {
      {"name x\nsection {\n set $0 \"" + x1023 + "\"\n set $0 \"" + x1023.substr(0, 850) + "$1\"\n}\n", ""},
      {"name x\nsection {\n nop\n message \"" + x1024 + "\"\n}\n",
       "script.kvs:4:10: error: this text is 1024 bytes long, and the installer cuts texts at 1023 bytes\n"},
      {"name x\ntext Long \"" + x1024 + "\"\n", "script.kvs:2:11: error: this text is 1024 bytes long, and the "
                                                  "installer cuts texts at 1023 bytes\n"},
      {"name x\nsection {\n set $0 \"$INSTDIR\\" + x900 + "\"\n}\n",
       "script.kvs:3:9: warning: this text is 901 bytes long before its variables and named texts are filled in; "
       "the installer cuts texts at 1023 bytes\n"},
  };
  // The scripts are over a kilobyte, so the trace shows only their first 40 characters.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script.substr(0, 40));
    // Compile is called here without a base folder, since these scripts have no include or file
    // statements.
    EXPECT_EQ(WithoutRightsWarning(Compile(c.script).messages), c.messages);
  }
}

// "sleep x" is reported once and compiling goes on. The section without quotes around its name is
// refused, and its body is skipped, so "this would cascade" gives no unknown-command error. frob
// in a later section is still found, and the name setting at the end is accepted.
TEST(CompileErrors, ReportsSeveralErrorsAndStopsCascades) {
  // Each broken line is reported once; a broken block's body is skipped.
  Compiled c = Compile(
      "section {\n sleep x\n}\nsection Bad {\n  this would cascade\n}\nsection {\n frob\n}\nname x\n");
  EXPECT_FALSE(c.ok);
  // Exactly three lines, in line order, with nothing that follows from the skipped body.
  EXPECT_EQ(c.messages,
            "script.kvs:2:8: error: expected a number (or a variable holding one), found \"x\"\n"
            "script.kvs:4:9: error: expected { after the section (names are quoted)\n"
            "script.kvs:8:2: error: unknown command \"frob\"\n");
}

// Errors of every phase in one run: statements, commands, and the names
// that can only be judged once the whole script is read (functions,
// labels, section ids, install types); each once, nothing that follows
// from them.
TEST(CompileErrors, EveryPhaseInOneRun) {
  // install-dir is set under $LocalAppData rather than left at the default, so no execution-level
  // warning appears and the messages can be compared without filtering.
  Compiled c = Compile(
      "name x\ninstall-dir \"$LocalAppData\\x\"\nfrob 1\ninstall-type full Full\n"
      "section id=main {\n mesage hi\n section-get $0 nosuch flags\n call Missing\n goto nowhere\n"
      " set-install-type none\n}\n");
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.messages,
            "script.kvs:3:1: error: unknown statement \"frob\" (expected a setting, page, section, group, function "
            "or on)\n"
            "script.kvs:6:2: error: unknown command \"mesage\" (did you mean message?)\n"
            "script.kvs:8:7: error: function Missing is not defined\n"
            "script.kvs:9:7: error: label nowhere is not defined in section\n"
            "script.kvs:7:17: error: no section with id=nosuch in the installer or the uninstaller\n"
            "script.kvs:10:19: error: no install type none in the installer or the uninstaller\n");
}

// "did you mean" for every kind of name: the closest known name of its
// kind, when it is a slip of case or of one or two letters.
TEST(CompileErrors, SpellingHints) {
  // Each case pairs a misspelt name of one kind with the first error line expected, which carries
  // the hint when the name is close enough.
  const struct {
    const char* script;
    const char* error;  // the first error line
  } cases[] = {
      {"instal-dir x\n", "script.kvs:1:1: error: unknown statement \"instal-dir\" (did you mean install-dir?)"},
      {"Name x\n", "script.kvs:1:1: error: unknown statement \"Name\" (did you mean name?)"},
      {"sektion {\n}\n", "script.kvs:1:1: error: unknown statement \"sektion\" (did you mean section?)"},
      {"section {\n mesage hi\n}\n", "script.kvs:2:2: error: unknown command \"mesage\" (did you mean message?)"},
      {"section {\n wihle 1 == 1 {\n }\n}\n",
       "script.kvs:2:2: error: unknown command \"wihle\" (did you mean while?)"},
      {"page directory promt=x\n", "script.kvs:1:16: error: unknown option promt= for page (did you mean prompt=?)"},
      {"var $count\nsection {\n set $cout 1\n}\n", "script.kvs:3:6: error: unknown variable $cout (did you mean $count?)"},
      {"section {\n set $0 \"$ProgramFles\"\n}\n",
       "script.kvs:2:10: error: unknown variable or folder $ProgramFles (did you mean $ProgramFiles?)"},
      {"function Install {\n}\nsection {\n call Instal\n}\n",
       "script.kvs:4:7: error: function Instal is not defined (did you mean Install?)"},
      {"section {\n goto finsh\n finish:\n}\n",
       "script.kvs:2:7: error: label finsh is not defined in section (did you mean finish?)"},
      {"section id=docs {\n}\nsection {\n section-get $0 dcos flags\n}\n",
       "script.kvs:4:17: error: no section with id=dcos in the installer or the uninstaller (did you mean docs?)"},
      {"install-type full Full\nsection {\n set-install-type ful\n}\n",
       "script.kvs:3:19: error: no install type ful in the installer or the uninstaller (did you mean full?)"},
      {"page directroy\n",
       "script.kvs:1:6: error: expected a page kind: license, components, directory, install-files, confirm or "
       "custom (did you mean directory?)"},
      {"on statup {\n}\n",
       "script.kvs:1:4: error: expected an event: startup, completed, failed, cancel, wizard-open, wizard-closed, "
       "section-hover, folder-check, selection-changed or reboot-failed (did you mean startup?)"},
      // Too far from every name: the general message.
      {"section {\n set $0 \"$NOTHING\"\n}\n",
       "script.kvs:2:10: error: unknown variable or folder $NOTHING (declare variables with var, write $$ for a "
       "dollar sign)"},
      {"section {\n frobnicate\n}\n", "script.kvs:2:2: error: unknown command \"frobnicate\""},
      // Names of two letters: only another case is a slip.
      {"section {\n goto ab\n ac:\n}\n", "script.kvs:2:7: error: label ab is not defined in section"},
      {"section {\n goto AC\n ac:\n}\n",
       "script.kvs:2:7: error: label AC is not defined in section (did you mean ac?)"},
  };
  // Each script must fail, and its first error line is compared including any hint.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.script);
    Compiled c = Compile(k.script, ".");
    EXPECT_FALSE(c.ok);
    // Finds the first "error: " and goes back to the newline before it, so the whole line is taken
    // from its "script.kvs:" prefix. When the error is on the first line, rfind finds no newline
    // and the start stays at 0.
    size_t at = c.messages.find("error: ");
    size_t start = at == std::string::npos ? 0 : c.messages.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    // The line is cut at the next newline, so only the first error line is compared.
    EXPECT_EQ(c.messages.substr(start, c.messages.find('\n', start) - start), k.error) << c.messages;
  }
}

// The distance: insertions, deletions, substitutions and swaps of
// neighbours, case ignored; past the limit it stops at limit + 1.
TEST(CompileErrors, EditDistance) {
  // The limit caps the work: once the distance must exceed it, the function stops and returns
  // limit + 1.
  const struct {
    const char* a;
    const char* b;
    int limit;
    int distance;
  } cases[] = {
      {"kitten", "sitting", 5, 3}, {"directroy", "directory", 2, 1}, {"abc", "ABC", 2, 0},
      {"", "abc", 5, 3},           {"abc", "", 5, 3},                {"ca", "abc", 5, 3},
      {"abcdef", "uvwxyz", 2, 3},  {"install-dir", "instal-dir", 2, 1},
  };
  for (const auto& k : cases)
    EXPECT_EQ(kovac::EditDistance(k.a, k.b, k.limit), k.distance) << k.a << " " << k.b;
  // "instal" is one insertion from "install", three from "uninstall" and four from "instal-dir",
  // so the nearest wins.
  EXPECT_EQ(kovac::ClosestName("instal", {"install", "instal-dir", "uninstall"}), "install");
  // When the name is itself in the list, there is no hint, even though another entry differs from
  // it only in case.
  EXPECT_EQ(kovac::ClosestName("name", {"Name", "name"}), "");  // known as it is
}

}  // namespace kovac_test
