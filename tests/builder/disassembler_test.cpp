// The lister (kovac inspect): compiled statements read back in the words
// they were written in, and instructions that fit no form of the
// instruction table shown as they are.
#include <gtest/gtest.h>

#include "tests/builder/test_util.h"

namespace kovac_test {

namespace {

// Statements, and how the lister writes their instructions back. Integer
// operands print bare when they are plain numbers; jump targets are named
// by instruction (@N, 0-based).
struct RoundTrip {
  // The statements as written in a script, one per line where several are joined with newlines;
  // each entry is compiled and listed on its own, so labels and jumps only refer to instructions
  // of the same entry.
  const char* code;
  // The exact text the lister is expected to give, one line per instruction, each ending in a
  // newline. Defaults the script left out are printed: temp-file gains "$TEMP", a bare message
  // gains "ok silent=ok", and raw-instruction is padded with zeros to six operands.
  const char* listing;
};

// Numbers come back in one normal form whatever way they were written: 0x2 as 2, 017 as 15, 0x10
// as 16, WM_CLOSE as 16, and hide or off as 0. Texts come back quoted. Some statements become more
// than one instruction: file-open with append gains a following file-seek to the end. A block
// becomes a negated test that jumps past it. For the while entry: @0 leaves the loop for @5 when
// $0 >= 3, @1 adds one, @2 skips the break when $0 != 2, @3 is the break (goto @5), and @4 jumps
// back to @0.
const RoundTrip kRoundTrips[] = {
    {"output-folder $INSTDIR\\bin", "output-folder \"$INSTDIR\\bin\"\n"},
    {"create-folder \"$Programs\\Acme\"", "create-folder \"$Programs\\Acme\"\n"},
    {"set $0 = \"a${TAB}b\"", "set $0 \"a${TAB}b\"\n"},
    {"set $1 '\"quoted\"'", "set $1 '\"quoted\"'\n"},
    {"set $2 \"cost: 5$$\"", "set $2 \"cost: 5$$\"\n"},
    {"set $3 \"${INSTDIR}_old\"", "set $3 \"${INSTDIR}_old\"\n"},
    {"set $4 \"$(Caption)\"", "set $4 \"$(Caption)\"\n"},
    {"substring $0 \"abcdef\" -2", "substring $0 \"abcdef\" -2\n"},
    {"substring $0 \"abcdef\" 1 0x2", "substring $0 \"abcdef\" 1 2\n"},
    {"length $5 $CMDLINE", "length $5 \"$CMDLINE\"\n"},
    {"calc $0 = $1 * 3", "calc $0 = \"$1\" * 3\n"},
    {"calc $0 = !$1", "calc $0 = ! \"$1\"\n"},
    {"calc $0 = 017", "calc $0 = 15\n"},
    {"format $0 \"%08X\" 255", "format $0 \"%08X\" 255\n"},
    {"read-env $0 PATH", "read-env $0 \"PATH\"\n"},
    {"expand-env $0 \"%TEMP%\\x\"", "expand-env $0 \"%TEMP%\\x\"\n"},
    {"push \"x\"\npop $9\nexchange 3", "push \"x\"\npop $9\nexchange 3\n"},
    {"set-flag all-users 1\nget-flag $0 reboot-pending\nclear-errors\nexit-code 3",
     "set-flag all-users 1\nget-flag $0 reboot-pending\nclear-errors\nexit-code 3\n"},
    {"status \"Working\"\nstatus-mode none\nstatus-mode restore\ndetails show",
     "status \"Working\"\nstatus-mode none\nstatus-mode restore\ndetails show\n"},
    {"sleep 250\nbring-to-front\nquit", "sleep 250\nbring-to-front\nquit\n"},
    {"delete \"$INSTDIR\\*.tmp\" reboot-ok", "delete \"$INSTDIR\\*.tmp\" reboot-ok\n"},
    {"remove-folder $INSTDIR recursive reboot-ok", "remove-folder \"$INSTDIR\" recursive reboot-ok\n"},
    {"rename a.txt b.txt reboot-ok", "rename \"a.txt\" \"b.txt\" reboot-ok\n"},
    {"set-attributes x.txt readonly hidden", "set-attributes \"x.txt\" readonly hidden\n"},
    {"full-path $0 x\nshort-path $1 y\nsearch-path $2 notepad.exe\ntemp-file $3",
     "full-path $0 \"x\"\nshort-path $1 \"y\"\nsearch-path $2 \"notepad.exe\"\ntemp-file $3 \"$TEMP\"\n"},
    {"file-time $0 $1 x\nfile-version $2 $3 y", "file-time $0 $1 \"x\"\nfile-version $2 $3 \"y\"\n"},
    {"copy-files \"a\\*\" b silent", "copy-files \"a\\*\" \"b\" silent  # flags 0x614\n"},
    {"write-reg HKLM \"Software\\Acme\" \"Path\" $INSTDIR",
     "write-reg HKLM \"Software\\Acme\" \"Path\" \"$INSTDIR\"\n"},
    {"write-reg-expand HKCU k v \"%PATH%\"", "write-reg-expand HKCU \"k\" \"v\" \"%PATH%\"\n"},
    {"write-reg-dword HKCTX k v 0x10", "write-reg-dword HKCTX \"k\" \"v\" 16\n"},
    {"read-reg $0 HKLM k v\nread-reg-dword $1 HKLM k v",
     "read-reg $0 HKLM \"k\" \"v\"\nread-reg-dword $1 HKLM \"k\" \"v\"\n"},
    {"enum-reg-key $0 HKCU k 0\nenum-reg-value $1 HKCU k $2",
     "enum-reg-key $0 HKCU \"k\" 0\nenum-reg-value $1 HKCU \"k\" \"$2\"\n"},
    {"delete-reg-value HKCU k v\ndelete-reg-key HKCU k\ndelete-reg-key HKCU k if-empty",
     "delete-reg-value HKCU \"k\" \"v\"\ndelete-reg-key HKCU \"k\"\ndelete-reg-key HKCU \"k\" if-empty\n"},
    {"write-ini $TEMP\\f.ini s k v\ndelete-ini $TEMP\\f.ini s k\ndelete-ini $TEMP\\f.ini s\nflush-ini $TEMP\\f.ini\n"
     "read-ini $0 $TEMP\\f.ini s k",
     "write-ini \"$TEMP\\f.ini\" \"s\" \"k\" \"v\"\ndelete-ini \"$TEMP\\f.ini\" \"s\" \"k\"\n"
     "delete-ini \"$TEMP\\f.ini\" \"s\"\nflush-ini \"$TEMP\\f.ini\"\nread-ini $0 \"$TEMP\\f.ini\" \"s\" \"k\"\n"},
    {"exec \"cmd /c dir\"\nexec-wait app.exe $4\nexec-wait app.exe",
     "exec \"cmd /c dir\"\nexec-wait \"app.exe\" $4\nexec-wait \"app.exe\"\n"},
    {"shell-exec \"http://example.com\" verb=open show=maximized",
     "shell-exec \"http://example.com\" verb=\"open\" show=maximized\n"},
    {"plugin \"$PLUGINSDIR\\p.dll\" Run keep-loaded\ncall-dll k.dll Init \"Init: \"",
     "plugin \"$PLUGINSDIR\\p.dll\" \"Run\" keep-loaded\ncall-dll \"k.dll\" \"Init\" \"Init: \"\n"},
    {"shortcut $Desktop\\a.lnk b.exe \"-x\" icon=b.exe icon-index=2 show=minimized description=Demo",
     "shortcut \"$Desktop\\a.lnk\" \"b.exe\" \"-x\" icon=\"b.exe\" icon-index=2 show=minimized-no-activate "
     "description=\"Demo\"\n"},
    {"reboot", "reboot\n"},
    {"find-window $0 \"#32770\" \"Title\"\nget-control $1 $0 1001\nshow-window $1 hide\nenable-window $1 off",
     "find-window $0 \"#32770\" \"Title\"\nget-control $1 \"$0\" 1001\nshow-window \"$1\" 0\n"
     "enable-window \"$1\" 0\n"},
    {"send-message $HWND WM_CLOSE 0 0\nsend-message $0 12 0 text \"hi\" $1 timeout=1000",
     "send-message \"$HWND\" 16 0 0\nsend-message \"$0\" 12 0 text \"hi\" $1 timeout=1000\n"},
    {"set-colors $0 \"#FF0000\" transparent\nset-image 1039 logo.bmp stretch\nlock-window on\nlock-window off",
     "set-colors \"$0\" \"#FF0000\" transparent\nset-image 1039 \"logo.bmp\" stretch\nlock-window on\n"
     "lock-window off\n"},
    {"create-font $0 Tahoma 10 700 italic", "create-font $0 \"Tahoma\" 10 700 italic\n"},
    {"file-open $0 log.txt append\nfile-write $0 \"line${CRLF}\"\nfile-write-byte $0 65\nfile-close $0",
     "file-open $0 \"log.txt\" append\nfile-seek $0 0 end\nfile-write $0 \"line${CRLF}\"\n"
     "file-write-byte $0 65\nfile-close $0\n"},
    {"file-read $1 $0 80\nfile-read-byte $2 $0\nfile-seek $0 -4 current $3",
     "file-read $1 $0 80\nfile-read-byte $2 $0\nfile-seek $0 -4 current $3\n"},
    {"find-first $0 $1 \"*.txt\"\nfind-next $0 $1\nfind-close $1",
     "find-first $0 $1 \"*.txt\"\nfind-next $0 $1\nfind-close $1\n"},
    {"section-get $0 0 flags\nsection-set 0 size 100\nsection-set 0 flags 1 propagate\nsection-set 0 name Renamed",
     "section-get $0 0 flags\nsection-set 0 size 100\nsection-set 0 flags 1 propagate\nsection-set 0 name "
     "\"Renamed\"\n"},
    {"get-install-type $0\nset-install-type 31", "get-install-type $0\nset-install-type 31\n"},
    {"message \"Hello\"", "message \"Hello\" ok silent=ok\n"},
    {"message \"Sure?\" yes-no warning default-button-2", "message \"Sure?\" yes-no warning default-button-2 silent=no\n"},
    {"message \"Ask\" ok silent=ask", "message \"Ask\" ok silent=ask\n"},
    {"raw-instruction 200 1 2 3", "raw-instruction 200 1 2 3 0 0 0\n"},
    {"nop", "nop\n"},
    // Flow: targets are 1-based in the data and printed 0-based.
    {"if exists x { \n nop \n }", "if not exists \"x\" goto @2\nnop\n"},
    {"if errors { \n nop \n } else { \n quit \n }", "if not errors goto @3\nnop\ngoto @4\nquit\n"},
    {"if $0 is yes goto a\nnop\na:", "if \"$0\" is \"yes\" goto @2\nnop\n"},
    {"if $0 is not exactly yes goto a\na:", "if not \"$0\" is exactly \"yes\" goto @1\n"},
    {"if $0 >= 10 goto a\na:", "if \"$0\" >= 10 goto @1\n"},
    {"if $0 < 0 unsigned goto a\na:", "if \"$0\" < 0 unsigned goto @1\n"},
    {"if flag reboot-pending goto a else goto b\na:\nb:", "if flag reboot-pending goto @1 else goto @1\n"},
    {"if window $0 { \n nop \n }", "if not window \"$0\" goto @2\nnop\n"},
    {"while $0 < 3 { \n calc $0 = $0 + 1 \n if $0 == 2 { \n break \n } \n }",
     "if \"$0\" >= 3 goto @5\ncalc $0 = \"$0\" + 1\nif \"$0\" != 2 goto @4\ngoto @5\ngoto @0\n"},
    {"if answer yes to \"Go?\" yes-no { \n nop \n }",
     "message \"Go?\" yes-no silent=yes on yes goto @2\ngoto @3\nnop\n"},
    {"goto $3", "goto $3\n"},
};

}  // namespace

// The expected listing is compared whole. An instruction line that is missing, extra or out of
// order fails the entry, as well as a wrong word.
TEST(Lister, StatementsReadBackAsWritten) {
  for (const RoundTrip& t : kRoundTrips) {
    // Tags any failure with the statement being compiled, so the failing entry can be found among
    // the many in the table.
    SCOPED_TRACE(t.code);
    // The listing must match the table text byte for byte, including the trailing newline and the
    // quoting of each text operand.
    EXPECT_EQ(SectionCode(t.code), t.listing);
  }
}

// Opcode 51 with a value kind of 2 keeps all six operands it was given. Reserved opcode 66 is
// padded with zeros to six operands like any raw-instruction. The third is read as a stack
// instruction from its selectors alone: it lists as pop $0, and the 5 it also holds is not
// printed.
TEST(Lister, InstructionsOutsideTheTableAreShownAsTheyAre) {
  // A registry value of kind 2 and a reserved opcode fit no form; a stack
  // instruction is read by its selectors whatever else it holds.
  EXPECT_EQ(SectionCode("raw-instruction 51 0 1 2 3 2 1\nraw-instruction 66 9\nraw-instruction 31 0 5"),
            "raw-instruction 51 0 1 2 3 2 1\nraw-instruction 66 9 0 0 0 0 0\npop $0\n");
}

}  // namespace kovac_test
