// Compile-and-inspect round trips: small scripts are compiled, and their
// header items are read back through HeaderView.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "builder/languages.h"
#include "resources/resource_ids.h"
#include "tests/builder/test_util.h"

using kovac::HeaderView;
using namespace kova::test;

namespace {

// Statements, and how the inspector writes their instructions back. The
// inspector prints integer operands bare when they are plain numbers and
// names jump targets by instruction (@N, 0-based).
struct RoundTrip {
  const char* code;
  const char* listing;
};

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
    {"write-ini f.ini s k v\ndelete-ini f.ini s k\ndelete-ini f.ini s\nflush-ini f.ini\nread-ini $0 f.ini s k",
     "write-ini \"f.ini\" \"s\" \"k\" \"v\"\ndelete-ini \"f.ini\" \"s\" \"k\"\ndelete-ini \"f.ini\" \"s\"\n"
     "flush-ini \"f.ini\"\nread-ini $0 \"f.ini\" \"s\" \"k\"\n"},
    {"exec \"cmd /c dir\"\nexec-wait app.exe $4\nexec-wait app.exe",
     "exec \"cmd /c dir\"\nexec-wait \"app.exe\" $4\nexec-wait \"app.exe\"\n"},
    {"shell-exec \"http://example.com\" verb=open show=maximized",
     "shell-exec \"http://example.com\" verb=\"open\" show=maximized\n"},
    {"plugin \"$PLUGINSDIR\\p.dll\" Run keep-loaded\ncall-dll k.dll Init \"Init: \"",
     "plugin \"$PLUGINSDIR\\p.dll\" \"Run\" keep-loaded\ncall-dll \"k.dll\" \"Init\" \"Init: \"\n"},
    {"shortcut a.lnk b.exe \"-x\" icon=b.exe icon-index=2 show=minimized description=Demo",
     "shortcut \"a.lnk\" \"b.exe\" \"-x\" icon=\"b.exe\" icon-index=2 show=minimized-no-activate "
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
    {"get-install-type $0\nset-install-type custom", "get-install-type $0\nset-install-type 32\n"},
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

TEST(CompileRoundTrip, StatementsReadBackAsWritten) {
  for (const RoundTrip& t : kRoundTrips) {
    SCOPED_TRACE(t.code);
    EXPECT_EQ(SectionCode(t.code), t.listing);
  }
}

// Operands checked against the runtime's operand layouts, independently of
// the inspector's printing. "T:x" is a text operand, "L:n" LangString n,
// a number a raw operand value, "*" any.
struct Layout {
  const char* code;
  int opcode;
  const char* operands[6];
};

const Layout kLayouts[] = {
    {"write-reg HKLM K N V", OpWriteReg, {"-2147483646", "T:K", "T:N", "T:V", "1", "1"}},
    {"write-reg-dword HKCU K N 7", OpWriteReg, {"-2147483647", "T:K", "T:N", "T:7", "4", "4"}},
    {"read-reg $3 HKCU K N", OpReadReg, {"3", "-2147483647", "T:K", "T:N", "0", "*"}},
    {"enum-reg-key $3 HKLM K 2", OpEnumReg, {"3", "-2147483646", "T:K", "T:2", "1", "*"}},
    {"delete-reg-key HKLM K if-empty", OpDeleteReg, {"0", "-2147483646", "T:K", "*", "3", "*"}},
    {"write-ini F S K V", OpWriteIni, {"T:S", "T:K", "T:V", "T:F", "1", "*"}},
    {"delete-ini F S", OpWriteIni, {"T:S", "0", "*", "T:F", "0", "*"}},
    {"read-ini $2 F S K", OpReadIni, {"2", "T:S", "T:K", "T:F", "*", "*"}},
    {"exec-wait C $5", OpExecute, {"T:C", "5", "1", "*", "*", "*"}},
    {"exec C", OpExecute, {"T:C", "-1", "0", "*", "*", "*"}},
    {"set-flag exit-code 3", OpSetFlag, {"11", "T:3", "*", "*", "*", "*"}},
    {"get-flag $1 errors", OpGetFlag, {"1", "2", "*", "*", "*", "*"}},
    {"reboot", OpReboot, {"1263490625", "*", "*", "*", "*", "*"}},
    {"delete X reboot-ok exact", OpDeleteFile, {"T:X", "12", "*", "*", "*", "*"}},
    {"remove-folder X recursive", OpRemoveDirectory, {"T:X", "3", "*", "*", "*", "*"}},
    {"create-folder X", OpCreateDirectory, {"T:X", "0", "*", "*", "*", "*"}},
    {"output-folder X", OpCreateDirectory, {"T:X", "1", "*", "*", "*", "*"}},
    {"rename A B", OpRename, {"T:A", "T:B", "0", "*", "*", "*"}},
    {"full-path $4 P", OpGetFullPath, {"T:P", "4", "1", "*", "*", "*"}},
    {"file-open $1 F read", OpFileOpen, {"1", "-2147483648", "3", "T:F", "*", "*"}},
    {"file-open $1 F update", OpFileOpen, {"1", "-1073741824", "4", "T:F", "*", "*"}},
    {"file-read $2 $1", OpFileRead, {"1", "2", "T:1023", "0", "*", "*"}},
    {"file-seek $1 5", OpFileSeek, {"1", "-1", "T:5", "0", "*", "*"}},
    {"find-first $2 $1 P", OpFindFirst, {"2", "1", "T:P", "*", "*", "*"}},
    {"substring $0 S 1 2", OpStrCopy, {"0", "T:S", "T:2", "T:1", "*", "*"}},
    {"set $0 S", OpStrCopy, {"0", "T:S", "0", "0", "*", "*"}},
    {"calc $0 = 7 / -2", OpIntOp, {"0", "T:7", "T:-2", "3", "*", "*"}},
    {"calc $0 = 1 << 33", OpIntOp, {"0", "T:1", "T:33", "11", "*", "*"}},
    {"push X", OpStack, {"T:X", "0", "0", "*", "*", "*"}},
    {"pop $4", OpStack, {"4", "1", "0", "*", "*", "*"}},
    {"exchange 2", OpStack, {"*", "0", "2", "*", "*", "*"}},
    {"send-message $0 WM_SETTEXT 0 text hi $2 timeout=1000", OpSendMessage,
     {"2", "T:$0", "T:12", "T:0", "T:hi", "4002"}},
    {"create-font $0 Arial 12 700 italic strike", OpCreateFont, {"0", "T:Arial", "T:12", "T:700", "5", "*"}},
    {"shortcut A T X icon=I icon-index=2 show=maximized hotkey=Ctrl+Alt+K description=D", OpCreateShortcut,
     {"T:A", "T:T", "T:X", "T:I", "105579266", "T:D"}},
    {"section-set 2 flags 1 propagate", OpSectionField, {"T:2", "T:1", "-3", "1", "*", "*"}},
    {"section-get $1 3 code-size", OpSectionField, {"T:3", "1", "4", "*", "*", "*"}},
    {"get-install-type $5", OpInstallType, {"T:0", "5", "0", "1", "*", "*"}},
    {"set-install-type 1", OpInstallType, {"T:1", "*", "1", "1", "*", "*"}},
    {"message M yes-no question silent=no", OpMessageBox, {"14680100", "T:M", "0", "0", "0", "0"}},
    {"if exists P goto a\na:", OpIfFileExists, {"T:P", "2", "0", "*", "*", "*"}},
    {"if errors goto a\na:", OpIfFlag, {"2", "0", "2", "0", "*", "*"}},
    {"if flag silent goto a\na:", OpIfFlag, {"2", "0", "8", "-1", "*", "*"}},
    {"if A is exactly B goto a\na:", OpStrCompare, {"T:A", "T:B", "2", "0", "1", "*"}},
    {"if 1 > 2 unsigned goto a\na:", OpIntCompare, {"T:1", "T:2", "0", "0", "2", "1"}},
    {"lock-window on", OpLockWindow, {"0", "*", "*", "*", "*", "*"}},
    {"show-window $0 show", OpShowEnableWindow, {"T:$0", "T:5", "*", "0", "*", "*"}},
    {"enable-window $0 on", OpShowEnableWindow, {"T:$0", "T:1", "*", "1", "*", "*"}},
    {"set-image 1039 B", OpSetImage, {"T:B", "1039", "0", "*", "*", "*"}},
    {"status-mode list", OpStatusText, {"0", "2", "*", "*", "*", "*"}},
    {"details hide", OpShowDetails, {"0", "5", "*", "*", "*", "*"}},
};

TEST(CompileRoundTrip, OperandsFollowTheRuntimeLayouts) {
  for (const Layout& t : kLayouts) {
    SCOPED_TRACE(t.code);
    Compiled c = Compile(std::string("section {\n") + t.code + "\n}\n");
    ASSERT_TRUE(c.ok) << c.messages;
    Instruction in = c.installer.Code(c.installer.Section(0).codeStart);
    EXPECT_EQ(in.opcode, t.opcode);
    for (int k = 0; k < 6; ++k) {
      std::string want = t.operands[k];
      if (want == "*") continue;
      if (want.compare(0, 2, "T:") == 0) {
        EXPECT_GE(in.operands[k], 0) << "operand " << k;
        EXPECT_EQ(c.installer.Text(in.operands[k]), want.substr(2)) << "operand " << k;
      } else {
        EXPECT_EQ(in.operands[k], (int32_t)std::stoll(want)) << "operand " << k;
      }
    }
  }
}

TEST(CompileRoundTrip, OptionalTextsGivenEmptyAreNotMistakenForMissing) {
  // A raw 0 means "not given" to the runtime: an empty INI key must not
  // turn into "delete the section", and an empty status must still make a
  // plain library call.
  Compiled c = Compile("section {\nwrite-ini f.ini \"\" \"\" v\ncall-dll k.dll F\n}\n");
  ASSERT_TRUE(c.ok) << c.messages;
  int start = c.installer.Section(0).codeStart;
  Instruction ini = c.installer.Code(start);
  EXPECT_NE(ini.operands[0], 0);
  EXPECT_NE(ini.operands[1], 0);
  EXPECT_EQ(c.installer.Text(ini.operands[1]), "");
  Instruction dll = c.installer.Code(start + 1);
  EXPECT_NE(dll.operands[2], 0);
  EXPECT_EQ(c.installer.Text(dll.operands[2]), "");
}

TEST(CompileRoundTrip, CodedStringsUseTheRuntimeCodes) {
  Compiled c = Compile("var $name\nsection {\nset $name \"$INSTDIR$ProgramFiles$(Name)\xFD\"\n}\n");
  ASSERT_TRUE(c.ok) << c.messages;
  Instruction in = c.installer.Code(c.installer.Section(0).codeStart);
  EXPECT_EQ(in.operands[0], 10);  // the first named variable
  std::string coded = c.installer.Coded(in.operands[1]);
  const std::string want = "\xFD\x95\x80"  // variable 21
                           "\xFE\x26\x26"  // shell folder: program files, both forms
                           "\xFF\x82\x80"  // LangString 2 (Name)
                           "\xFC\xFD";     // a literal byte 253, escaped
  EXPECT_EQ(coded, want);
}

TEST(CompileRoundTrip, JumpTargetsAreOneBasedAndCallsReachFunctions) {
  Compiled c = Compile(
      "section {\n  call Helper\n  goto end\n  nop\n  end:\n}\n"
      "function Helper {\n  nop\n}\n");
  ASSERT_TRUE(c.ok) << c.messages;
  const HeaderView& v = c.installer;
  // Section: call, goto, nop, return; then the function: nop, return.
  ASSERT_EQ(v.InstructionCount(), 6);
  EXPECT_EQ(v.Code(0).opcode, OpCall);
  EXPECT_EQ(v.Code(0).operands[0], 5);  // instruction 4, 1-based
  EXPECT_EQ(v.Code(1).opcode, OpJump);
  EXPECT_EQ(v.Code(1).operands[0], 4);  // the return at index 3
  EXPECT_EQ(v.Code(3).opcode, OpReturn);
  EXPECT_EQ(v.Code(5).opcode, OpReturn);
  EXPECT_EQ(v.Section(0).codeStart, 0);
  EXPECT_EQ(v.Section(0).codeSize, 3);
}

TEST(CompileRoundTrip, CallbacksAndPageFunctionsGetCodePositions) {
  Compiled c = Compile(
      "page directory leave=Check pre=Skip\npage install-files\n"
      "section {\n nop\n}\n"
      "on startup {\n nop\n}\non folder-check {\n abort\n}\n"
      "function Check {\n nop\n}\nfunction Skip {\n abort\n}\n");
  ASSERT_TRUE(c.ok) << c.messages;
  const HeaderView& v = c.installer;
  const ScriptHeader& h = v.Header();
  EXPECT_EQ(h.callbacks[StartupCallback], 2);
  EXPECT_EQ(h.callbacks[FolderCheckCallback], 4);
  EXPECT_EQ(h.callbacks[CompletedCallback], -1);
  PageRecord dir = v.Page(0);
  EXPECT_EQ(v.Code(dir.onLeave).opcode, OpNone);
  EXPECT_EQ(v.Code(dir.onPre).opcode, OpAbort);
  EXPECT_EQ(dir.onShow, -1);
}

TEST(CompileRoundTrip, PagesGetDialogsFlagsAndTexts) {
  TempDir dir;
  dir.Write("license.txt", "Terms\nMore terms\n");
  Compiled c = Compile(
      "page license license.txt\npage components\npage directory no-check variable=$5 caption=\": Where\"\n"
      "page install-files\npage custom Build leave=Leave\n"
      "function Build {\n nop\n}\nfunction Leave {\n nop\n}\nsection {\n nop\n}\n",
      dir.path());
  ASSERT_TRUE(c.ok) << c.messages;
  const HeaderView& v = c.installer;
  ASSERT_EQ(v.PageCount(), 6);  // the completed step follows install-files
  PageRecord lic = v.Page(0), comp = v.Page(1), d = v.Page(2), inst = v.Page(3), done = v.Page(4),
             custom = v.Page(5);
  EXPECT_EQ(lic.dialogId, IDD_LICENSE);
  EXPECT_EQ(lic.kind, LicensePage);
  EXPECT_EQ(lic.flags, (uint32_t)(PageFlagNextEnabled | PageFlagCancelEnabled | PageFlagLicenseChoice));
  EXPECT_EQ(v.Coded(lic.params[0]), std::string("\x01Terms\r\nMore terms\r\n"));
  EXPECT_EQ(lic.params[1], LangRef(kovac::LsLicenseAccept));
  EXPECT_EQ(comp.dialogId, IDD_COMPONENTS);
  EXPECT_EQ(comp.flags, 0x10Eu);
  EXPECT_EQ(d.dialogId, IDD_DIRECTORY);
  EXPECT_EQ(d.flags, 0x10Eu | PageFlagDirNoCheck);
  EXPECT_EQ(d.params[3], 5);
  EXPECT_EQ(v.Text(d.caption), ": Where");
  EXPECT_EQ(d.nextText, LangRef(kovac::LsInstallButton));
  EXPECT_EQ(inst.dialogId, IDD_INSTFILES);
  EXPECT_EQ(inst.flags, (uint32_t)PageFlagBackVisible);
  EXPECT_EQ(done.kind, CompletedPage);
  EXPECT_EQ(done.dialogId, -1);
  EXPECT_EQ(done.flags, (uint32_t)PageFlagNextEnabled);
  EXPECT_EQ(custom.dialogId, 0);
  EXPECT_EQ(custom.kind, CustomPage);
  EXPECT_GE(custom.onPre, 0);
  EXPECT_GE(custom.onLeave, 0);
}

TEST(CompileRoundTrip, DefaultPagesAndUninstallerPages) {
  Compiled c = Compile(
      "section {\n write-uninstaller u.exe\n}\nuninstall {\n section {\n  nop\n }\n}\n");
  ASSERT_TRUE(c.ok) << c.messages;
  ASSERT_EQ(c.installer.PageCount(), 2);
  EXPECT_EQ(c.installer.Page(0).kind, InstallFilesPage);
  EXPECT_EQ(c.installer.Page(1).kind, CompletedPage);
  ASSERT_TRUE(c.hasUninstaller);
  ASSERT_EQ(c.uninstaller.PageCount(), 3);
  EXPECT_EQ(c.uninstaller.Page(0).kind, UninstallConfirmPage);
  EXPECT_EQ(c.uninstaller.Page(0).dialogId, IDD_UNINSTCONFIRM);
  EXPECT_EQ(c.uninstaller.Page(0).params[3], VarInstallFolder);
  EXPECT_EQ(c.uninstaller.Page(0).nextText, LangRef(kovac::LsUninstallButton));
  // The uninstaller's caption is its own.
  EXPECT_EQ(c.uninstaller.Text(c.uninstaller.LangStringRef(0, LangCaption)), "$(Name) Uninstall");
  EXPECT_EQ(c.installer.Text(c.installer.LangStringRef(0, LangCaption)), "$(Name) Setup");
}

TEST(CompileRoundTrip, SectionsGroupsAndInstallTypes) {
  TempDir dir;
  dir.Write("a.bin", std::string(3000, 'a'));
  Compiled c = Compile(
      "install-type full Full\ninstall-type min Minimal\ncustom-type Custom\n"
      "section \"Core\" required size=10 {\n file a.bin\n}\n"
      "group \"Extras\" expanded bold {\n"
      "  section \"Docs\" types=full id=docs {\n  nop\n  }\n"
      "  section \"Samples\" types=none unselected {\n  nop\n  }\n"
      "}\n"
      "section {\n section-get $0 docs flags\n set-install-type min\n}\n",
      dir.path());
  ASSERT_TRUE(c.ok) << c.messages;
  const HeaderView& v = c.installer;
  ASSERT_EQ(v.SectionCount(), 6);
  SectionRecord core = v.Section(0), group = v.Section(1), docs = v.Section(2), samples = v.Section(3),
                end = v.Section(4), hidden = v.Section(5);
  EXPECT_EQ(v.Text(core.nameRef), "Core");
  EXPECT_EQ(core.flags, (uint32_t)(Selected | ReadOnly));
  EXPECT_EQ(core.typeMask, 3u);
  EXPECT_EQ(core.sizeKb, 10 + 3);  // size= and the file's 3000 bytes
  EXPECT_EQ(group.flags, (uint32_t)(GroupStart | Bold | Expanded | PartlySelected));
  EXPECT_EQ(group.codeStart, -1);
  EXPECT_EQ(docs.typeMask, 1u);
  EXPECT_EQ(samples.typeMask, 0u);
  EXPECT_EQ(samples.flags, 0u);
  EXPECT_EQ(end.flags, (uint32_t)GroupEnd);
  EXPECT_EQ(end.nameRef, group.nameRef) << "a named group's end closes its level in the tree";
  EXPECT_EQ(hidden.nameRef, 0);
  EXPECT_EQ(v.Text(v.Header().installTypes[0]), "Full");
  EXPECT_EQ(v.Text(v.Header().installTypes[1]), "Minimal");
  EXPECT_EQ(v.Header().installTypes[2], 0);
  EXPECT_EQ(v.Text(v.Header().installTypes[CustomType]), "Custom");
  // Section and type ids become their numbers.
  EXPECT_EQ(Listing(v, hidden.codeStart), "section-get $0 2 flags\nset-install-type 1\n");
}

TEST(CompileRoundTrip, HeaderSettings) {
  Compiled c = Compile(
      "name \"Acme\"\ninstall-dir \"$ProgramFiles\\Acme\"\n"
      "install-dir-registry HKLM \"Software\\Acme$$\" \"Path\"\nbrowse-subfolder Acme\n"
      "silent\nauto-close on\ndetails-list never\nroot-folder refused\ncomponent-tree custom-only locked\n"
      "details-colors \"#00FF00\" \"#000000\" progress\nbackground \"#000080\" \"#000000\" \"#FFFFFF\" "
      "font=Tahoma size=30\nlicense-background system:15\n");
  ASSERT_TRUE(c.ok) << c.messages;
  const HeaderView& v = c.installer;
  const ScriptHeader& h = v.Header();
  EXPECT_EQ(h.flags, (uint32_t)(HeaderFlagSilent | HeaderFlagAutoClose | HeaderFlagDetailsNever |
                                HeaderFlagNoRootDir | HeaderFlagCustomTreeOnly | HeaderFlagNoSectionClicks |
                                HeaderFlagColoredProgress));
  EXPECT_EQ(v.Text(h.installDirDefault), "$ProgramFiles\\Acme");
  EXPECT_EQ(h.installRegRoot, 0x80000002u);
  // The registry key is read as plain text: "$$" is two dollar signs here.
  EXPECT_EQ(v.Coded(h.installRegKey), "Software\\Acme$$");
  EXPECT_EQ(v.Coded(h.installRegValue), "Path");
  EXPECT_EQ(v.Text(h.installDirAppend), "Acme");
  EXPECT_EQ(h.logTextColor, 0x00FF00);
  EXPECT_EQ(h.logBgColor, 0);
  EXPECT_EQ(h.bgColorTop, 0x800000);  // COLORREF 0x00BBGGRR
  EXPECT_EQ(h.bgTextColor, 0xFFFFFF);
  EXPECT_EQ(h.licenseBgColor, -15);
  const std::string& item = v.Bytes();
  std::string font = item.substr(h.blocks[BlockBgFont].offset, BgFontSize);
  EXPECT_EQ(std::string(font.c_str() + 28), "Tahoma");
  int32_t height;
  std::memcpy(&height, font.data(), 4);
  EXPECT_EQ(height, -40);
  EXPECT_EQ(h.blocks[BlockData].offset, 0);
  EXPECT_EQ(h.blocks[BlockData].count, 0);
}

TEST(CompileRoundTrip, DefaultInstallFolderFollowsTheName) {
  Compiled c = Compile("name Acme\n");
  ASSERT_TRUE(c.ok) << c.messages;
  EXPECT_EQ(c.installer.Text(c.installer.Header().installDirDefault), "$ProgramFiles\\$(Name)");
  EXPECT_EQ(c.installer.Text(c.installer.LangStringRef(0, kovac::LsName)), "Acme");
}

TEST(CompileRoundTrip, LanguageTablesHoldEveryTextInEachLanguage) {
  Compiled c = Compile(
      "language english\nlanguage german\nlanguage dutch id=0x413\n"
      "text Hello \"Hello\"\ntext german Hello \"Hallo\"\ntext german NextButton \"&Vor >\"\n"
      "section {\n message \"$(Hello)\"\n}\n");
  ASSERT_TRUE(c.ok) << c.messages;
  const HeaderView& v = c.installer;
  EXPECT_EQ(v.LanguageCount(), 3);
  EXPECT_EQ(v.LangStringCount(), kovac::LsBuiltinCount + 1);
  EXPECT_EQ(v.Header().langTableSize, 10 + 4 * (kovac::LsBuiltinCount + 1));
  // The first language is the fallback, which the runtime takes from the
  // end: tables are stored last language first.
  EXPECT_EQ(v.Language(0).langId, 0x413);
  EXPECT_EQ(v.Language(1).langId, 0x407);
  EXPECT_EQ(v.Language(2).langId, 0x409);
  int hello = kovac::LsBuiltinCount;
  auto text = [&](int lang, int n) { return v.Text(v.LangStringRef(lang, n)); };
  EXPECT_EQ(text(2, hello), "Hello");
  EXPECT_EQ(text(1, hello), "Hallo");
  EXPECT_EQ(text(0, hello), "Hello");  // dutch: the text given for all
  EXPECT_EQ(text(1, kovac::LsNextButton), "&Vor >");
  EXPECT_EQ(text(2, kovac::LsNextButton), "&Next >");
  EXPECT_EQ(text(0, kovac::LsNextButton), "&Next >");  // own language: English wording
  EXPECT_EQ(v.Text(v.LangStringRef(1, kovac::LsBackButton)), "< &Zur\xFC" "ck");  // code page 1252
  // Every role the runtime uses has a text in every language.
  for (int lang = 0; lang < 3; ++lang)
    for (int n : {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24, 25, 26, 27,
                  28, 29, 30, 32, 33, 34, 35})
      EXPECT_FALSE(v.Coded(v.LangStringRef(lang, n)).empty()) << "language " << lang << " text " << n;
  // A message naming a text refers to it by number.
  Instruction in = v.Code(v.Section(0).codeStart);
  EXPECT_EQ(in.operands[1], LangRef(hello));
}

TEST(CompileRoundTrip, FilesCarryModeTimeAndSharedItems) {
  TempDir dir;
  dir.Write("pkg/a.txt", "same");
  dir.Write("pkg/sub/b.txt", "same");
  dir.Write("pkg/sub/c.dat", "other");
  dir.Write("pkg/empty/.keep", "");
  struct timespec times[2] = {{1700000000, 0}, {1700000000, 500}};
  utimensat(AT_FDCWD, (dir / "pkg/a.txt").c_str(), times, 0);
  Compiled c = Compile(
      "section {\n output-folder $INSTDIR\n file pkg recursive\n overwrite newer\n file \"pkg\\sub\\*.TXT\" as "
      "renamed.txt\n}\n",
      dir.path());
  ASSERT_FALSE(c.ok);  // as with a pattern is refused
  c = Compile("section {\n output-folder $INSTDIR\n file pkg recursive\n overwrite newer\n file "
              "\"pkg\\sub\\b.txt\" as renamed.txt no-time\n file pkg\\*.none optional\n}\n",
              dir.path());
  ASSERT_TRUE(c.ok) << c.messages;
  const HeaderView& v = c.installer;
  std::vector<Instruction> files;
  std::string folders;
  for (int i = 0; i < v.InstructionCount(); ++i) {
    Instruction in = v.Code(i);
    if (in.opcode == OpExtractFile) files.push_back(in);
    if (in.opcode == OpCreateDirectory && in.operands[1] == 0) folders += v.Text(in.operands[0]) + "\n";
  }
  EXPECT_EQ(folders, "$OUTDIR\\pkg\n$OUTDIR\\pkg\\empty\n$OUTDIR\\pkg\\sub\n");
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(v.Text(files[0].operands[1]), "pkg\\a.txt");
  EXPECT_EQ(v.Text(files[1].operands[1]), "pkg\\empty\\.keep");
  EXPECT_EQ(v.Text(files[2].operands[1]), "pkg\\sub\\b.txt");
  EXPECT_EQ(v.Text(files[3].operands[1]), "pkg\\sub\\c.dat");
  EXPECT_EQ(v.Text(files[4].operands[1]), "renamed.txt");
  // Identical contents share one data item; offsets are 4 + the lengths of
  // the items before.
  EXPECT_EQ(files[0].operands[2], 0);
  EXPECT_EQ(files[1].operands[2], 8);
  EXPECT_EQ(files[2].operands[2], 0);
  EXPECT_EQ(files[3].operands[2], 12);
  EXPECT_EQ(files[4].operands[2], 0);
  EXPECT_EQ(files[0].operands[0] & ExtractModeMask, OverwriteAlways);
  EXPECT_EQ(files[4].operands[0] & ExtractModeMask, OverwriteIfNewer);
  // The retry prompt: abort/retry/ignore, stop icon, abort when silent.
  EXPECT_EQ(files[0].operands[0] >> ExtractPromptShift, 0x12 | (3 << SilentAnswerShift));
  EXPECT_EQ(files[0].operands[5], LangRef(kovac::LsFileRetry));
  // FILETIME of 2023-11-14 22:13:20 UTC plus 500 ns (rounded down to 100s).
  uint64_t ft = (uint64_t)(uint32_t)files[0].operands[3] | ((uint64_t)(uint32_t)files[0].operands[4] << 32);
  EXPECT_EQ(ft, (1700000000ull + 11644473600ull) * 10000000ull + 5);
  EXPECT_EQ(files[4].operands[3], -1);
  EXPECT_EQ(files[4].operands[4], -1);
}

TEST(CompileRoundTrip, ColorRecordsAreSharedAndAddressedByByteOffset) {
  Compiled c = Compile(
      "section {\n set-colors $0 \"#FF0000\" \"#0000FF\"\n set-colors $1 system:8 transparent\n"
      " set-colors $2 \"#FF0000\" \"#0000FF\"\n}\n");
  ASSERT_TRUE(c.ok) << c.messages;
  const HeaderView& v = c.installer;
  ASSERT_EQ(v.ColorCount(), 2);
  EXPECT_EQ(v.Code(0).operands[1], 0);
  EXPECT_EQ(v.Code(1).operands[1], 24);
  EXPECT_EQ(v.Code(2).operands[1], 0);
  ColorRecord a = v.Color(0), b = v.Color(1);
  EXPECT_EQ(a.textColor, 0x0000FF);
  EXPECT_EQ(a.bgColor, 0xFF0000);
  EXPECT_EQ(a.flags, (uint32_t)(ColorSetText | ColorSetBack | ColorBrush));
  EXPECT_EQ(a.bkMode, 2);
  EXPECT_EQ(b.textColor, 8);
  EXPECT_EQ(b.flags, (uint32_t)(ColorSetText | ColorTextSys | ColorBrush));
  EXPECT_EQ(b.bkMode, 1);
  EXPECT_EQ(b.brushStyle, 1);
}

TEST(CompileRoundTrip, DefinesIncludesAndConditionals) {
  TempDir dir;
  dir.Write("common.kvs", "!define GREETING \"Hi ${WHO}\"\n");
  Compiled c = Compile(
      "!define WHO there\n!include common.kvs\n!ifdef MISSING\n!error \"not this\"\n!else\n"
      "section {\n set $0 \"${GREETING}${CRLF}\" \\\n   # continued\n}\n!endif\n",
      dir.path());
  ASSERT_TRUE(c.ok) << c.messages;
  EXPECT_EQ(Listing(c.installer, 0), "set $0 \"Hi there${CRLF}\"\n");
}

TEST(CompileRoundTrip, WarningsForUnusedNames) {
  Compiled c = Compile(
      "var $unused\nfunction Lonely {\n nop\n}\nsection {\n spare:\n nop\n}\n");
  ASSERT_TRUE(c.ok) << c.messages;
  EXPECT_NE(c.messages.find("script.kvs:1:5: warning: variable $unused is never used"), std::string::npos)
      << c.messages;
  EXPECT_NE(c.messages.find("script.kvs:2:10: warning: function Lonely is never used"), std::string::npos)
      << c.messages;
  EXPECT_NE(c.messages.find("script.kvs:6:2: warning: label spare is never used"), std::string::npos)
      << c.messages;
}

}  // namespace

namespace {

// Damaged scripts end in errors, never in a crash or a hang: the demo with
// random bytes changed, lines dropped and lines repeated.
TEST(CompileRoundTrip, SurvivesRandomlyDamagedScripts) {
  std::string demo = ReadFile(std::string(KOVA_SOURCE_DIR) + "/examples/demo/demo.kvs");
  ASSERT_FALSE(demo.empty());
  std::string base = std::string(KOVA_SOURCE_DIR) + "/examples/demo";
  uint32_t seed = 777;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  static const char kBytes[] = "{}$()\"'#\\=:!, \n\tab09";
  int failures = 0;
  for (int round = 0; round < 300; ++round) {
    std::string s = demo;
    int edits = 1 + next() % 6;
    for (int k = 0; k < edits; ++k) {
      size_t at = next() % s.size();
      switch (next() % 4) {
        case 0: s[at] = kBytes[next() % (sizeof kBytes - 1)]; break;
        case 1: s[at] = (char)next(); break;
        case 2: s.erase(at, next() % 40); break;
        default: s.insert(at, s.substr(next() % s.size(), next() % 60)); break;
      }
    }
    Compiled c = Compile(s, base);
    if (!c.ok) ++failures;
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
