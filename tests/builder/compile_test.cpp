// Compiling scripts: each statement's instruction is read back out of the
// header item and checked against the instruction table (its form, every
// operand the form uses) and against values written as expressions of the
// layout's named constants; pages, sections, settings, languages, files
// and colours against the records they fill.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "builder/emit/commands.h"
#include "builder/languages.h"
#include "resources/resource_ids.h"
#include "tests/builder/test_util.h"

namespace kovac_test {

using kovac::HeaderView;

namespace {

// What one operand must hold.
struct Want {
  // Any leaves the operand unchecked. Number compares the raw 32-bit operand. Text requires a
  // non-negative reference whose script text reads back equal to `text`.
  enum Kind { Number, Text, Any } kind = Any;
  int32_t number = 0;
  std::string text;  // script text of a text operand
};
// The value is narrowed to 32 bits, so a flag combination built in wider arithmetic is compared by
// its low 32 bits, which is what the operand holds.
Want N(int64_t v) { return Want{Want::Number, (int32_t)v, ""}; }
Want T(const std::string& text) { return Want{Want::Text, 0, text}; }
// The placeholder for an operand whose value a case does not pin down. It keeps the positions of
// later operands in the list.
const Want _;

// A statement, the form its instruction must have and its operands. The
// form's selectors are checked by reading the form back; operands the form
// does not use must be 0.
struct Layout {
  // The statement alone. The test wraps it in an unnamed section, so its instruction is the first
  // of section 0.
  const char* code;
  FormId form;
  // Operands are listed by position. The list may be shorter than the form's operand count, and
  // operands past its end are compared only through CheckOperands.
  std::vector<Want> operands;
};

// A few cases worth tracing. A jump through variable $3 is stored as -(3+1) = -4, which keeps it
// apart from the non-negative targets. In the "if ... goto a\na:" cases, the label falls on the
// section's closing instruction at index 1, so the target is 1-based 2. "not window" moves that 2
// into the other target slot. Numbers in calc and substring stay texts ("1", "33", "-2"), and the
// unary "!" gets a "0" second operand. Substring's two numbers land in the opposite order.
const Layout kLayouts[] = {
    // Flow and texts.
    {"goto $3", FormJump, {N(-(3 + 1))}},
    {"abort", FormAbort, {N(0)}},
    {"set $0 S", FormStrCopy, {N(0), T("S"), N(0), N(0)}},
    {"substring $0 S 1 2", FormStrCopy, {N(0), T("S"), T("2"), T("1")}},
    {"substring $0 S -2", FormStrCopy, {N(0), T("S"), N(0), T("-2")}},
    {"calc $0 = 7 / -2", FormIntOp, {N(0), T("7"), T("-2"), N(IntDiv)}},
    {"calc $0 = 1 << 33", FormIntOp, {N(0), T("1"), T("33"), N(IntShl)}},
    {"calc $0 = !$1", FormIntOp, {N(0), T("$1"), T("0"), N(IntNot)}},
    {"read-env $0 PATH", FormReadEnv, {N(0), T("PATH")}},
    {"expand-env $0 %X%", FormExpandEnv, {N(0), T("%X%")}},
    {"push X", FormPush, {T("X")}},
    {"pop $4", FormPop, {N(4)}},
    {"exchange 2", FormExchange, {_, _, N(2)}},
    {"status-mode none", FormStatusMode, {_, N(StatusModeNone)}},
    {"status-mode both", FormStatusMode, {_, N(StatusModeList | StatusModeLine)}},
    {"details hide", FormShowDetails, {N(ShowHide), N(ShowShow)}},
    // Flags.
    {"set-flag exit-code 3", FormSetFlag, {N(ExitCode), T("3")}},
    {"exit-code 3", FormSetFlag, {N(ExitCode), T("3")}},
    {"clear-errors", FormSetFlag, {N(ErrorCount), T("0")}},
    {"get-flag $1 errors", FormGetFlag, {N(1), N(ErrorCount)}},
    // The message box: style, silent answer, answers with their targets.
    {"message M yes-no question silent=no", FormMessageBox,
     {N(MessageYesNo | MessageIconQuestion | AnswerNo << SilentAnswerShift), T("M"), N(0), N(0), N(0), N(0)}},
    {"message M ok-cancel default-button-2", FormMessageBox,
     {N(MessageOkCancel | MessageDefaultButton2 | AnswerCancel << SilentAnswerShift), T("M"), N(0), N(0), N(0),
      N(0)}},
    // Conditions: targets 1-based, 0 for the next instruction.
    {"if exists P goto a\na:", FormIfFileExists, {T("P"), N(2), N(0)}},
    {"if errors goto a\na:", FormIfFlag, {N(2), N(0), N(ErrorCount), N(0)}},
    {"if flag silent goto a\na:", FormIfFlag, {N(2), N(0), N(SilentRun), N(-1)}},
    {"if A is exactly B goto a\na:", FormStrCompare, {T("A"), T("B"), N(2), N(0), N(1)}},
    {"if 1 > 2 unsigned goto a\na:", FormIntCompare, {T("1"), T("2"), N(0), N(0), N(2), N(1)}},
    {"if not window $0 goto a\na:", FormIfWindow, {T("$0"), N(0), N(2)}},
    // Files and folders.
    {"create-folder C:\\X", FormCreateFolder, {T("C:\\X"), N(0)}},
    {"output-folder X", FormOutputFolder, {T("X"), N(1)}},
    {"rename A B reboot-ok", FormRename, {T("A"), T("B"), N(1)}},
    {"full-path $4 P", FormLongPath, {T("P"), N(4), N(1)}},
    {"short-path $4 P", FormShortPath, {T("P"), N(4), N(0)}},
    {"temp-file $3", FormTempFile, {N(3), T("$TEMP")}},
    {"delete X reboot-ok exact", FormDeleteFile, {T("X"), N(DeleteFlagRebootOk | DeleteFlagPlainFile)}},
    {"remove-folder X recursive", FormRemoveFolder, {T("X"), N(DeleteFlagFolder | DeleteFlagRecursive)}},
    {"set-attributes X readonly hidden", FormSetFileAttributes, {T("X"), N(0x1 | 0x2)}},  // FILE_ATTRIBUTE_*
    {"copy-files A B", FormCopyFiles,
     {T("A"), T("B"), N(CopyFlagNoConfirmation | CopyFlagNoFolderConfirmation | CopyFlagSimpleProgress)}},
    {"copy-files A B silent files-only", FormCopyFiles,
     {T("A"), T("B"),
      N(CopyFlagNoConfirmation | CopyFlagNoFolderConfirmation | CopyFlagSilent | CopyFlagNoErrorUi |
        CopyFlagFilesOnly)}},
    // Registry and INI files.
    {"write-reg HKLM K N V", FormWriteRegText, {N(RootLocalMachine), T("K"), T("N"), T("V"), _, N(RegTypeString)}},
    {"write-reg-expand HKEY_CURRENT_USER K N V", FormWriteRegText,
     {N(RootCurrentUser), T("K"), T("N"), T("V"), _, N(RegTypeExpandString)}},
    {"write-reg-dword HKCTX K N 7", FormWriteRegDword, {N(RootContext), T("K"), T("N"), T("7"), _, N(RegTypeDword)}},
    {"read-reg $3 HKCU K N", FormReadReg, {N(3), N(RootCurrentUser), T("K"), T("N")}},
    {"read-reg-dword $3 HKU K N", FormReadRegDword, {N(3), N(RootUsers), T("K"), T("N")}},
    {"enum-reg-key $3 HKCR K 2", FormEnumRegKey, {N(3), N(RootClassesRoot), T("K"), T("2")}},
    {"delete-reg-value HKCC K V", FormDeleteRegValue, {_, N(RootCurrentConfig), T("K"), T("V")}},
    {"delete-reg-key HKLM K if-empty", FormDeleteRegKey,
     {_, N(RootLocalMachine), T("K"), _, N(DeleteRegFlagKey | DeleteRegFlagIfEmpty)}},
    {"write-ini C:\\F S K V", FormWriteIni, {T("S"), T("K"), T("V"), T("C:\\F"), N(1)}},
    {"delete-ini C:\\F S", FormDeleteIni, {T("S"), N(0), _, T("C:\\F")}},
    {"flush-ini C:\\F", FormFlushIni, {N(0), N(0), _, T("C:\\F")}},
    {"read-ini $2 C:\\F S K", FormReadIni, {N(2), T("S"), T("K"), T("C:\\F")}},
    // Handles.
    {"file-open $1 F read", FormFileOpen, {N(1), N((int32_t)FileAccessRead), N(FileOpenExisting), T("F")}},
    {"file-open $1 F update", FormFileOpen,
     {N(1), N((int32_t)(FileAccessRead | FileAccessWrite)), N(FileOpenAlways), T("F")}},
    {"file-read $2 $1", FormFileRead, {N(1), N(2), T("1023")}},
    {"file-read-byte $2 $1", FormFileReadByte, {N(1), N(2), T("1")}},
    {"file-seek $1 5", FormFileSeek, {N(1), N(-1), T("5"), N(SeekFromStart)}},
    {"file-seek $1 -4 current $3", FormFileSeek, {N(1), N(3), T("-4"), N(SeekFromCurrent)}},
    {"file-write-byte $1 65", FormFileWriteByte, {N(1), T("65")}},
    {"find-first $2 $1 P", FormFindFirst, {N(2), N(1), T("P")}},
    // Windows.
    {"find-window $0 C", FormFindWindow, {N(0), T("C"), N(0), N(0), N(0)}},
    {"send-message $0 WM_SETTEXT 0 text hi $2 timeout=1000", FormSendMessage,
     {N(2), T("$0"), T("12"), T("0"), T("hi"), N(SendTextLParam | 1000 << SendTimeoutShift)}},
    {"create-font $0 Arial 12 700 italic strike", FormCreateFont,
     {N(0), T("Arial"), T("12"), T("700"), N(FontItalic | FontStrikeOut)}},
    {"create-font $0 Arial 12", FormCreateFont, {N(0), T("Arial"), T("12"), T("400"), N(0)}},
    {"show-window $0 maximized", FormShowWindow, {T("$0"), T(std::to_string(ShowMaximized)), _, N(0)}},
    {"enable-window $0 on", FormEnableWindow, {T("$0"), T("1"), _, N(1)}},
    {"set-image 1039 B", FormSetImage, {T("B"), N(1039), N(0)}},
    {"lock-window on", FormLockWindow, {N(LockWindowOn)}},
    // Processes.
    {"exec-wait C $5", FormExecWait, {T("C"), N(5), N(1)}},
    {"exec C", FormExec, {T("C"), N(-1), N(0)}},
    {"shell-exec F", FormShellExecute, {N(0), T("F"), N(0), N(ShowNormal)}},
    {"plugin L F keep-loaded", FormCallPlugin, {T("L"), T("F"), N(0), N(1), N(0)}},
    {"call-dll L F S use-loaded", FormCallDll, {T("L"), T("F"), T("S"), N(0), N(1)}},
    {"shortcut C:\\A T X icon=I icon-index=2 show=maximized hotkey=Ctrl+Alt+K description=D", FormCreateShortcut,
     {T("C:\\A"), T("T"), T("X"), T("I"),
      N(2 | ShowMaximized << ShortcutShowShift |
        (((HotkeyControl | HotkeyAlt) << HotkeyModifierShift) | 'K') << ShortcutHotkeyShift),
      T("D")}},
    {"shortcut C:\\A T show=minimized hotkey=Shift+F5", FormCreateShortcut,
     {T("C:\\A"), T("T"), N(0), N(0),
      N(ShowMinimizedNoActivate << ShortcutShowShift | ((HotkeyShift << HotkeyModifierShift) | 0x74)
                                                           << ShortcutHotkeyShift),  // VK_F5
      N(0)}},
    {"reboot", FormReboot, {N(RebootGuard)}},
    // Sections and install types.
    {"section-set 2 flags 1 propagate", FormSectionSetWord, {T("2"), T("1"), N(-1 - SectionWordFlags), N(1)}},
    {"section-set 2 name X", FormSectionSetName, {T("2"), T("X"), N(-1 - SectionWordName), N(0), T("X")}},
    {"section-get $1 3 code-size", FormSectionGet, {T("3"), N(1), N(SectionWordCodeSize)}},
    {"get-install-type $5", FormGetInstallType, {T("0"), N(5), N(0), N(1)}},
    {"set-install-type 1", FormSetInstallType, {T("1"), _, N(1), N(1)}},
    {"set-install-type 31", FormSetInstallType, {T("31"), _, N(1), N(1)}},
    {"set-install-type-name 1 X", FormSetInstallTypeName, {T("1"), T("X"), N(1), N(0)}},
};

// The script every code command is used in.
std::string EveryCommandScript() { return std::string(KOVA_SOURCE_DIR) + "/tests/builder/every_command.kvs"; }

}  // namespace

TEST(Compile, OperandsFollowTheInstructionTable) {
  for (const Layout& t : kLayouts) {
    SCOPED_TRACE(t.code);
    // Each case compiles as its own script, so instruction positions and text references start
    // fresh and no case depends on another.
    Compiled c = Compile(std::string("section {\n") + t.code + "\n}\n");
    ASSERT_TRUE(c.ok) << c.messages;
    const HeaderView& v = c.installer;
    // This reads only the section's first instruction. A case with a label adds nothing before it,
    // because the label marks the position after the statement.
    Instruction in = v.Code(v.Section(0).codeStart);
    // ASSERT ends this case's checks when the form differs, since operand positions would mean
    // something else. The opcode is printed to show what was emitted instead.
    ASSERT_EQ(FormOf(in), t.form) << "opcode " << in.opcode;
    // An empty string means every operand fits its slot in the form. Any other string is the
    // mismatch to report.
    EXPECT_EQ(CheckOperands(v, in), "");
    for (size_t k = 0; k < t.operands.size(); ++k) {
      const Want& w = t.operands[k];
      if (w.kind == Want::Number) {
        EXPECT_EQ(in.operands[k], w.number) << "operand " << k;
      } else if (w.kind == Want::Text) {
        // A text operand must be a non-negative reference before it is read back through Text. The
        // text check follows so a bad reference is reported apart from a wrong text.
        EXPECT_GE(in.operands[k], 0) << "operand " << k;
        EXPECT_EQ(v.Text(in.operands[k]), w.text) << "operand " << k;
      }
    }
  }
}

// Every instruction the compiler can write: one script uses every code
// command, and what it compiles to must cover every form of the table, each
// instruction with operands that fit its form.
TEST(Compile, EveryCommandCompilesToInstructionsThatFitTheirForms) {
  // The whole script is read once and used twice: for the word check and then for compiling. If
  // the file cannot be opened, the text is empty, and every command's word check fails.
  std::ifstream in(EveryCommandScript());
  std::stringstream text;
  text << in.rdbuf();
  std::set<std::string> words;  // the first word of each line
  std::istringstream lines(text.str());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream first(line);
    std::string w;
    // `>>` skips leading blanks, so indented lines inside blocks still contribute their first
    // word. Blank lines contribute nothing.
    if (first >> w) words.insert(w);
  }
  // This only proves that each command's word starts some line. It does not check that the line
  // compiled to that command; the form coverage below does that from the other side.
  for (const kovac::Command* c : kovac::AllCommands())
    EXPECT_TRUE(words.count(c->word)) << "every_command.kvs does not use " << c->word;
  // The test's own folder is the base, so relative file names in the script resolve there.
  Compiled c = Compile(text.str(), std::string(KOVA_SOURCE_DIR) + "/tests/builder");
  ASSERT_TRUE(c.ok) << c.messages;
  // The uninstaller must exist because forms used only there are counted through the second
  // header.
  ASSERT_TRUE(c.hasUninstaller);
  std::set<int> seen;
  // `seen` gathers forms from both headers, so a form needs to appear in only one of them.
  for (const HeaderView* v : {&c.installer, &c.uninstaller}) {
    for (int i = 0; i < v->InstructionCount(); ++i) {
      Instruction ins = v->Code(i);
      FormId form = FormOf(ins);
      seen.insert(form);
      // Instructions without a form are accepted only for these two opcodes. They have no form to
      // check operands against, so they skip CheckOperands.
      if (form == FormNone) {
        EXPECT_TRUE(ins.opcode == 200 || ins.opcode == OpReserved65) << "instruction " << i;  // raw-instruction
        continue;
      }
      EXPECT_EQ(CheckOperands(*v, ins), "") << "instruction " << i;
    }
  }
  // Every entry of the form table must have come out of the compiler at least once. Adding a form
  // without a command that emits it fails here.
  for (const InstructionForm& f : InstructionForms) EXPECT_TRUE(seen.count(f.id)) << f.name << " never compiled";
}

// The command table against the instruction table: each word of a command
// fills an operand of the kind it compiles to.
TEST(Compile, CommandWordsFillOperandsOfTheirKind) {
  using kovac::ArgKind;
  // This maps a command argument's kind to the operand kinds it may fill. Text kinds may fill
  // text, path or string-reference operands. Number and Word may fill number or bit-field
  // operands. Literal fits any slot, because the word itself is matched and nothing is stored. The
  // final false covers values outside the enumeration.
  auto fits = [](ArgKind a, uint8_t kind) {
    switch (a) {
      case ArgKind::Text:
      case ArgKind::TextNonZero:
        return kind == OperandText || kind == OperandPath || kind == OperandStringRef;
      case ArgKind::Integer:
        return kind == OperandInteger;
      case ArgKind::Number:
      case ArgKind::Word:
        return kind == OperandNumber || kind == OperandBits;
      case ArgKind::Variable:
        return kind == OperandVariable;
      case ArgKind::FlagEntry:
        return kind == OperandFlagEntry;
      case ArgKind::Root:
        return kind == OperandRootKey;
      case ArgKind::Target:
        return kind == OperandTarget;
      case ArgKind::Section:
        return kind == OperandSection;
      case ArgKind::InstallType:
        return kind == OperandInstallType;
      case ArgKind::Literal:
        return true;
    }
    return false;
  };
  for (const kovac::Command* c : kovac::AllCommands()) {
    // Commands without a form have no operand table to check against.
    if (c->form == FormNone) continue;
    // The form table is indexed by the command's form id.
    const InstructionForm& f = InstructionForms[c->form];
    for (const kovac::ArgSpec& a : c->args) {
      // A negative slot means the argument fills no operand, such as a keyword that only selects
      // options.
      if (a.slot >= 0) {
        EXPECT_TRUE(fits(a.kind, f.operands[a.slot].kind)) << c->word << " operand " << (int)a.slot;
      }
    }
    for (const kovac::CommandOperand& o : c->operands) {
      // Fixed operands that a command always writes are checked only when numeric, through
      // SlotAccepts against the slot's rules. Fixed texts are skipped.
      if (!o.text) {
        EXPECT_TRUE(SlotAccepts(f.operands[o.slot], o.value)) << c->word << " operand " << (int)o.slot;
      }
    }
  }
}

TEST(Compile, OptionalTextsGivenEmptyAreNotMistakenForMissing) {
  // A raw 0 means "not given" to the runtime: an empty INI key must not
  // turn into "delete the section", and an empty status must still make a
  // plain library call.
  Compiled c = Compile("section {\nwrite-ini $TEMP\\f.ini \"\" \"\" v\ncall-dll k.dll F\n}\n");
  ASSERT_TRUE(c.ok) << c.messages;
  int start = c.installer.Section(0).codeStart;
  Instruction ini = c.installer.Code(start);
  // Empty texts must still get non-zero references. Reference 0 is kept for "not given", as the
  // comment above explains.
  EXPECT_NE(ini.operands[0], 0);
  EXPECT_NE(ini.operands[1], 0);
  EXPECT_EQ(c.installer.Text(ini.operands[1]), "");
  Instruction dll = c.installer.Code(start + 1);
  EXPECT_NE(dll.operands[2], 0);
  EXPECT_EQ(c.installer.Text(dll.operands[2]), "");
}

TEST(Compile, CodedStringsUseTheRuntimeCodes) {
  Compiled c = Compile("var $name\nsection {\nset $name \"$INSTDIR$ProgramFiles$(Name)\xFD\"\n}\n");
  ASSERT_TRUE(c.ok) << c.messages;
  // The variable operand holds 10 because user-declared variables are numbered after the built-in
  // ones, starting at 10.
  Instruction in = c.installer.Code(c.installer.Section(0).codeStart);
  EXPECT_EQ(in.operands[0], 10);  // the first named variable
  // Coded returns the stored bytes with the runtime's codes in place. Elsewhere, Text returns the
  // script's spelling of the same string.
  std::string coded = c.installer.Coded(in.operands[1]);
  const std::string want = "\xFD\x95\x80"  // variable 21
                           "\xFE\x26\x26"  // shell folder: program files, both forms
                           "\xFF\x82\x80"  // LangString 2 (Name)
                           "\xFC\xFD";     // a literal byte 253, escaped
  EXPECT_EQ(coded, want);
}

TEST(Compile, JumpTargetsAreOneBasedAndCallsReachFunctions) {
  Compiled c = Compile(
      "section {\n  call Helper\n  goto end\n  nop\n  end:\n}\n"
      "function Helper {\n  nop\n}\n");
  // The layout is: section code at indices 0-3, ending in its return, and the function at 4-5.
  // Each body gets its own closing return.
  ASSERT_TRUE(c.ok) << c.messages;
  const HeaderView& v = c.installer;
  // Section: call, goto, nop, return; then the function: nop, return.
  ASSERT_EQ(v.InstructionCount(), 6);
  EXPECT_EQ(v.Code(0).opcode, OpCall);
  // The function's first instruction is index 4, stored 1-based as 5. The value 0 is thereby left
  // free to mean "the next instruction".
  EXPECT_EQ(v.Code(0).operands[0], 5);  // instruction 4, 1-based
  EXPECT_EQ(v.Code(1).opcode, OpJump);
  // The label `end` marks the section's return at index 3, giving 1-based 4.
  EXPECT_EQ(v.Code(1).operands[0], 4);  // the return at index 3
  EXPECT_EQ(v.Code(3).opcode, OpReturn);
  EXPECT_EQ(v.Code(5).opcode, OpReturn);
  EXPECT_EQ(v.Section(0).codeStart, 0);
  // The count is 3 though the section ends with a return at index 3, so the size leaves out that
  // closing return.
  EXPECT_EQ(v.Section(0).codeSize, 3);
}

TEST(Compile, CallbacksAndPageFunctionsGetCodePositions) {
  Compiled c = Compile(
      "page directory leave=Check pre=Skip\npage install-files\n"
      "section {\n nop\n}\n"
      "on startup {\n nop\n}\non folder-check {\n abort\n}\n"
      "function Check {\n nop\n}\nfunction Skip {\n abort\n}\n");
  ASSERT_TRUE(c.ok) << c.messages;
  const HeaderView& v = c.installer;
  const ScriptHeader& h = v.Header();
  // Code is laid out in script order: section at 0-1, startup at 2-3, folder-check at 4-5, Check
  // at 6-7, Skip at 8-9. Callback values are 0-based indices, unlike jump targets.
  EXPECT_EQ(h.callbacks[StartupCallback], 2);
  EXPECT_EQ(h.callbacks[FolderCheckCallback], 4);
  // A callback with no handler is -1.
  EXPECT_EQ(h.callbacks[CompletedCallback], -1);
  PageRecord dir = v.Page(0);
  // Page functions are 0-based as well, since Code reads them directly. onLeave lands on Check's
  // nop and onPre on Skip's abort.
  EXPECT_EQ(v.Code(dir.onLeave).opcode, OpNone);
  EXPECT_EQ(v.Code(dir.onPre).opcode, OpAbort);
  // A page function not given stays -1.
  EXPECT_EQ(dir.onShow, -1);
}

TEST(Compile, PagesGetDialogsFlagsAndTexts) {
  TempDir dir;
  dir.Write("license.txt", "Terms\nMore terms\n");
  Compiled c = Compile(
      "page license license.txt\npage components\npage directory no-check variable=$5 caption=\": Where\"\n"
      "page install-files\npage custom Build leave=Leave\n"
      "function Build {\n nop\n}\nfunction Leave {\n nop\n}\nsection {\n nop\n}\n",
      dir.path());
  ASSERT_TRUE(c.ok) << c.messages;
  const HeaderView& v = c.installer;
  // Five page statements give six records: a completed page is inserted right after install-files,
  // which pushes the custom page to index 5.
  ASSERT_EQ(v.PageCount(), 6);  // the completed step follows install-files
  PageRecord lic = v.Page(0), comp = v.Page(1), d = v.Page(2), inst = v.Page(3), done = v.Page(4),
             custom = v.Page(5);
  EXPECT_EQ(lic.dialogId, IDD_LICENSE);
  EXPECT_EQ(lic.kind, LicensePage);
  // The first page has no back button. The license choice flag comes from the license page itself.
  EXPECT_EQ(lic.flags, (uint32_t)(PageFlagNextEnabled | PageFlagCancelEnabled | PageFlagLicenseChoice));
  // The file's line ends become CRLF and follow a leading code byte, so the text is read with
  // Coded rather than Text.
  EXPECT_EQ(v.Coded(lic.params[0]), std::string("\x01Terms\r\nMore terms\r\n"));
  EXPECT_EQ(lic.params[1], LangRef(kovac::LsLicenseAccept));
  EXPECT_EQ(comp.dialogId, IDD_COMPONENTS);
  const uint32_t middle = PageFlagNextEnabled | PageFlagCancelEnabled | PageFlagBackVisible | PageFlagBackEnabled;
  EXPECT_EQ(comp.flags, middle);
  EXPECT_EQ(d.dialogId, IDD_DIRECTORY);
  EXPECT_EQ(d.flags, middle | PageFlagDirNoCheck);
  // variable=$5 lands in params[3] as the plain variable number 5.
  EXPECT_EQ(d.params[3], 5);
  // The caption keeps its leading ": " exactly as written.
  EXPECT_EQ(v.Text(d.caption), ": Where");
  // The directory page, the last before install-files, gets the install button text in place of
  // the plain next text.
  EXPECT_EQ(d.nextText, LangRef(kovac::LsInstallButton));
  EXPECT_EQ(inst.dialogId, IDD_INSTFILES);
  // During installation only the back button is visible; next and cancel stay disabled.
  EXPECT_EQ(inst.flags, (uint32_t)PageFlagBackVisible);
  EXPECT_EQ(done.kind, CompletedPage);
  // The completed page has no dialog (-1), while the custom page below has dialog id 0.
  EXPECT_EQ(done.dialogId, -1);
  EXPECT_EQ(done.flags, (uint32_t)PageFlagNextEnabled);
  EXPECT_EQ(custom.dialogId, 0);
  EXPECT_EQ(custom.kind, CustomPage);
  // A custom page's builder function is stored as its onPre, and leave= as its onLeave.
  EXPECT_GE(custom.onPre, 0);
  EXPECT_GE(custom.onLeave, 0);
}

TEST(Compile, DefaultPagesAndUninstallerPages) {
  Compiled c = Compile(
      "section {\n write-uninstaller u.exe\n}\nuninstall {\n section {\n  nop\n }\n}\n");
  ASSERT_TRUE(c.ok) << c.messages;
  // With no page statements, the installer gets install-files followed by the completed page.
  ASSERT_EQ(c.installer.PageCount(), 2);
  EXPECT_EQ(c.installer.Page(0).kind, InstallFilesPage);
  EXPECT_EQ(c.installer.Page(1).kind, CompletedPage);
  ASSERT_TRUE(c.hasUninstaller);
  ASSERT_EQ(c.uninstaller.PageCount(), 3);
  EXPECT_EQ(c.uninstaller.Page(0).kind, UninstallConfirmPage);
  EXPECT_EQ(c.uninstaller.Page(0).dialogId, IDD_UNINSTCONFIRM);
  // The confirm page uses params[3] for a variable, as the directory page does, here the install
  // folder.
  EXPECT_EQ(c.uninstaller.Page(0).params[3], VarInstallFolder);
  EXPECT_EQ(c.uninstaller.Page(0).nextText, LangRef(kovac::LsUninstallButton));
  // The uninstaller's caption is its own.
  EXPECT_EQ(c.uninstaller.Text(c.uninstaller.LangStringRef(0, LangCaption)), "$(Name) Uninstall");
  EXPECT_EQ(c.installer.Text(c.installer.LangStringRef(0, LangCaption)), "$(Name) Setup");
}

TEST(Compile, SectionsGroupsAndInstallTypes) {
  TempDir dir;
  dir.Write("a.bin", std::string(3000, 'a'));
  Compiled c = Compile(
      "install-type full Full\ninstall-type min Minimal\ncustom-type Custom\n"
      "section \"Core\" required size=10 {\n output-folder $INSTDIR\n file a.bin\n}\n"
      "group \"Extras\" expanded bold {\n"
      "  section \"Docs\" types=full id=docs {\n  nop\n  }\n"
      "  section \"Samples\" types=none unselected {\n  nop\n  }\n"
      "}\n"
      "section {\n section-get $0 docs flags\n set-install-type min\n}\n",
      dir.path());
  ASSERT_TRUE(c.ok) << c.messages;
  const HeaderView& v = c.installer;
  // Six records: Core, the group's start, Docs, Samples, the group's end and the unnamed last
  // section. Group markers take section numbers like real sections.
  ASSERT_EQ(v.SectionCount(), 6);
  SectionRecord core = v.Section(0), group = v.Section(1), docs = v.Section(2), samples = v.Section(3),
                end = v.Section(4), hidden = v.Section(5);
  EXPECT_EQ(v.Text(core.nameRef), "Core");
  // `required` turns into Selected together with ReadOnly.
  EXPECT_EQ(core.flags, (uint32_t)(Selected | ReadOnly));
  // A section without types= belongs to both declared install types: bits 0 and 1 give 3.
  // custom-type adds no bit.
  EXPECT_EQ(core.typeMask, 3u);
  // The file's 3000 bytes count as 3 on top of the declared size=10.
  EXPECT_EQ(core.sizeKb, 10 + 3);  // size= and the file's 3000 bytes
  // The group is partly selected because Docs is selected and Samples is not.
  EXPECT_EQ(group.flags, (uint32_t)(GroupStart | Bold | Expanded | PartlySelected));
  // A group marker carries no code, so its start is -1.
  EXPECT_EQ(group.codeStart, -1);
  EXPECT_EQ(docs.typeMask, 1u);
  EXPECT_EQ(samples.typeMask, 0u);
  // `unselected` clears Selected, and types=none clears every type bit.
  EXPECT_EQ(samples.flags, 0u);
  EXPECT_EQ(end.flags, (uint32_t)GroupEnd);
  EXPECT_EQ(end.nameRef, group.nameRef) << "a named group's end closes its level in the tree";
  // An unnamed section has name reference 0.
  EXPECT_EQ(hidden.nameRef, 0);
  EXPECT_EQ(v.Text(v.Header().installTypes[0]), "Full");
  EXPECT_EQ(v.Text(v.Header().installTypes[1]), "Minimal");
  // Only two types were declared, so slot 2 is empty. The custom type's name sits in its own slot.
  EXPECT_EQ(v.Header().installTypes[2], 0);
  EXPECT_EQ(v.Text(v.Header().installTypes[CustomType]), "Custom");
  // Section and type ids become their numbers.
  Instruction get = v.Code(hidden.codeStart), set = v.Code(hidden.codeStart + 1);
  EXPECT_EQ(FormOf(get), FormSectionGet);
  // `docs` becomes its record number 2, counting the group's start record before it.
  EXPECT_EQ(v.Text(get.operands[0]), "2");
  EXPECT_EQ(FormOf(set), FormSetInstallType);
  // `min` becomes its 0-based type number 1.
  EXPECT_EQ(v.Text(set.operands[0]), "1");
}

TEST(Compile, HeaderSettings) {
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
  EXPECT_EQ(h.installRegRoot, RootLocalMachine);
  // The registry key is read as plain text: "$$" is two dollar signs here.
  EXPECT_EQ(v.Coded(h.installRegKey), "Software\\Acme$$");
  EXPECT_EQ(v.Coded(h.installRegValue), "Path");
  EXPECT_EQ(v.Text(h.installDirAppend), "Acme");
  // "#00FF00" reads the same in either byte order, so it stays 0x00FF00.
  EXPECT_EQ(h.logTextColor, 0x00FF00);
  EXPECT_EQ(h.logBgColor, 0);
  // "#000080" has blue 0x80, which COLORREF's byte order stores as 0x800000.
  EXPECT_EQ(h.bgColorTop, 0x800000);  // COLORREF 0x00BBGGRR
  EXPECT_EQ(h.bgTextColor, 0xFFFFFF);
  // A system colour is stored negated: system:15 gives -15. Colour records below store it
  // differently.
  EXPECT_EQ(h.licenseBgColor, -15);
  const std::string& item = v.Bytes();
  std::string font = item.substr(h.blocks[BlockBgFont].offset, BgFontSize);
  // The font block is laid out as a LOGFONT: face name at byte 28, height as a 32-bit value at
  // byte 0.
  EXPECT_EQ(std::string(font.c_str() + 28), "Tahoma");
  int32_t height;
  std::memcpy(&height, font.data(), 4);
  // size=30 is stored as height -40. A negative LOGFONT height asks for that character height.
  EXPECT_EQ(height, -40);
  // No file is added, so the data block is empty.
  EXPECT_EQ(h.blocks[BlockData].offset, 0);
  EXPECT_EQ(h.blocks[BlockData].count, 0);
}

TEST(Compile, DefaultInstallFolderFollowsTheName) {
  Compiled c = Compile("name Acme\n");
  ASSERT_TRUE(c.ok) << c.messages;
  // The default folder refers to the name through $(Name), not by copying "Acme". The name itself
  // is stored as language string LsName.
  EXPECT_EQ(c.installer.Text(c.installer.Header().installDirDefault), "$ProgramFiles\\$(Name)");
  EXPECT_EQ(c.installer.Text(c.installer.LangStringRef(0, kovac::LsName)), "Acme");
}

TEST(Compile, LanguageTablesHoldEveryTextInEachLanguage) {
  Compiled c = Compile(
      "language english\nlanguage german\nlanguage frisian id=0x462\n"
      "text Hello \"Hello\"\ntext german Hello \"Hallo\"\ntext german NextButton \"&Vor >\"\n"
      "section {\n message \"$(Hello)\"\n}\n");
  ASSERT_TRUE(c.ok) << c.messages;
  const HeaderView& v = c.installer;
  EXPECT_EQ(v.LanguageCount(), 3);
  // Built-in strings come first, and the single user text takes the next number, LsBuiltinCount.
  EXPECT_EQ(v.LangStringCount(), kovac::LsBuiltinCount + 1);
  // Each table is a fixed 10 bytes plus a 4-byte reference per string. With LsBuiltinCount + 1
  // strings, that is 10 + 4 × (LsBuiltinCount + 1).
  EXPECT_EQ(v.Header().langTableSize, 10 + 4 * (kovac::LsBuiltinCount + 1));
  // The first language is the fallback, which the runtime takes from the
  // end: tables are stored last language first.
  EXPECT_EQ(v.Language(0).langId, 0x462);
  EXPECT_EQ(v.Language(1).langId, 0x407);
  EXPECT_EQ(v.Language(2).langId, 0x409);
  int hello = kovac::LsBuiltinCount;
  auto text = [&](int lang, int n) { return v.Text(v.LangStringRef(lang, n)); };
  EXPECT_EQ(text(2, hello), "Hello");
  EXPECT_EQ(text(1, hello), "Hallo");
  // Frisian has no text of its own, so it gets the text given without a language.
  EXPECT_EQ(text(0, hello), "Hello");  // frisian: the text given for all
  EXPECT_EQ(text(1, kovac::LsNextButton), "&Vor >");
  EXPECT_EQ(text(2, kovac::LsNextButton), "&Next >");
  EXPECT_EQ(text(0, kovac::LsNextButton), "&Next >");  // own language: English wording
  // The built-in German wording is stored as single-byte code page 1252 text, so ü is byte 0xFC.
  EXPECT_EQ(v.Text(v.LangStringRef(1, kovac::LsBackButton)), "< &Zur\xFC" "ck");  // code page 1252
  // Every role the runtime uses has a text in every language.
  for (int lang = 0; lang < 3; ++lang)
    for (int n : {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24, 25, 26, 27,
                  28, 29, 30, 32, 33, 34, 35})
      EXPECT_FALSE(v.Coded(v.LangStringRef(lang, n)).empty()) << "language " << lang << " text " << n;
  // A message naming a text refers to it by number.
  Instruction in = v.Code(v.Section(0).codeStart);
  // A message naming a text stores a language reference rather than a copy of the text.
  EXPECT_EQ(in.operands[1], LangRef(hello));
}

TEST(Compile, FilesCarryModeTimeAndSharedItems) {
  TempDir dir;
  dir.Write("pkg/a.txt", "same");
  dir.Write("pkg/sub/b.txt", "same");
  dir.Write("pkg/sub/c.dat", "other");
  dir.Write("pkg/empty/.keep", "");
  // The second timespec is the modification time. The 500 ns part checks the rounding to
  // FILETIME's 100 ns units.
  struct timespec times[2] = {{1700000000, 0}, {1700000000, 500}};
  utimensat(AT_FDCWD, (dir / "pkg/a.txt").c_str(), times, 0);
  Compiled c = Compile(
      "section {\n output-folder $INSTDIR\n file pkg recursive\n overwrite newer\n file \"pkg\\sub\\*.TXT\" as "
      "renamed.txt\n}\n",
      dir.path());
  // The failing first compile shows that `as` with a wildcard is refused.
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
    // Only directory creations whose second operand is 0 are counted. The layout table gives
    // output-folder a 1 there, so only the folders made by the recursive file remain.
    if (in.opcode == OpCreateDirectory && in.operands[1] == 0) folders += v.Text(in.operands[0]) + "\n";
  }
  // Folders and files come in sorted path order. The empty folder is created too.
  EXPECT_EQ(folders, "$OUTDIR\\pkg\n$OUTDIR\\pkg\\empty\n$OUTDIR\\pkg\\sub\n");
  // Five files: four from the recursive copy plus b.txt renamed. The *.none pattern matches
  // nothing and, being optional, adds no instruction and no error.
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(v.Text(files[0].operands[1]), "pkg\\a.txt");
  EXPECT_EQ(v.Text(files[1].operands[1]), "pkg\\empty\\.keep");
  EXPECT_EQ(v.Text(files[2].operands[1]), "pkg\\sub\\b.txt");
  EXPECT_EQ(v.Text(files[3].operands[1]), "pkg\\sub\\c.dat");
  EXPECT_EQ(v.Text(files[4].operands[1]), "renamed.txt");
  // Identical contents share one data item; offsets are 4 + the lengths of
  // the items before.
  EXPECT_EQ(files[0].operands[2], 0);
  // Each data item is a 4-byte length followed by its bytes. "same" fills 0-8, so the empty .keep
  // starts at 8. It takes only its 4 length bytes, so "other" starts at 12.
  EXPECT_EQ(files[1].operands[2], 8);
  EXPECT_EQ(files[2].operands[2], 0);
  EXPECT_EQ(files[3].operands[2], 12);
  EXPECT_EQ(files[4].operands[2], 0);
  EXPECT_EQ(files[0].operands[0] & ExtractModeMask, OverwriteAlways);
  // `overwrite newer` comes after the recursive file, so only the later file picks it up.
  EXPECT_EQ(files[4].operands[0] & ExtractModeMask, OverwriteIfNewer);
  // The retry prompt: abort/retry/ignore, stop icon, abort when silent.
  EXPECT_EQ(files[0].operands[0] >> ExtractPromptShift,
            (int32_t)(MessageAbortRetryIgnore | MessageIconStop) | AnswerAbort << SilentAnswerShift);
  EXPECT_EQ(files[0].operands[5], LangRef(kovac::LsFileRetry));
  // FILETIME of 2023-11-14 22:13:20 UTC plus 500 ns (rounded down to 100s).
  uint64_t ft = (uint64_t)(uint32_t)files[0].operands[3] | ((uint64_t)(uint32_t)files[0].operands[4] << 32);
  // FILETIME counts 100 ns units from 1601, which is 11644473600 seconds before 1970. 1700000000 s
  // gives the seconds part, and 500 ns adds 5 units.
  EXPECT_EQ(ft, (1700000000ull + 11644473600ull) * 10000000ull + 5);
  // no-time stores -1 in both halves in place of a time.
  EXPECT_EQ(files[4].operands[3], -1);
  EXPECT_EQ(files[4].operands[4], -1);
}

TEST(Compile, ColorRecordsAreSharedAndAddressedByByteOffset) {
  Compiled c = Compile(
      "section {\n set-colors $0 \"#FF0000\" \"#0000FF\"\n set-colors $1 system:8 transparent\n"
      " set-colors $2 \"#FF0000\" \"#0000FF\"\n}\n");
  ASSERT_TRUE(c.ok) << c.messages;
  const HeaderView& v = c.installer;
  // The third set-colors repeats the first, so only two records exist.
  ASSERT_EQ(v.ColorCount(), 2);
  EXPECT_EQ(v.Code(0).operands[1], 0);
  // The colour operand is a byte offset into the records, not an index: the second record starts
  // at sizeof(ColorRecord).
  EXPECT_EQ(v.Code(1).operands[1], (int32_t)sizeof(ColorRecord));
  EXPECT_EQ(v.Code(2).operands[1], 0);
  ColorRecord a = v.Color(0), b = v.Color(1);
  // "#FF0000" as text colour becomes 0x0000FF in COLORREF byte order, and the blue background
  // becomes 0xFF0000.
  EXPECT_EQ(a.textColor, 0x0000FF);
  EXPECT_EQ(a.bgColor, 0xFF0000);
  EXPECT_EQ(a.flags, (uint32_t)(ColorSetText | ColorSetBack | ColorBrush));
  EXPECT_EQ(a.bkMode, BackgroundOpaque);
  // In a colour record, a system colour keeps its number 8 and is marked by ColorTextSys, unlike
  // the header's negated form.
  EXPECT_EQ(b.textColor, 8);
  EXPECT_EQ(b.flags, (uint32_t)(ColorSetText | ColorTextSys | ColorBrush));
  EXPECT_EQ(b.bkMode, BackgroundTransparent);
  // `transparent` sets both the transparent background mode and a hollow brush.
  EXPECT_EQ(b.brushStyle, BrushHollow);
}

TEST(Compile, DefinesIncludesAndConditionals) {
  TempDir dir;
  // GREETING refers to WHO, which the main script defines before the include.
  dir.Write("common.kvs", "!define GREETING \"Hi ${WHO}\"\n");
  Compiled c = Compile(
      "!define WHO there\n!include common.kvs\n!ifdef MISSING\n!error \"not this\"\n!else\n"
      "section {\n set $0 \"${GREETING}${CRLF}\" \\\n   # continued\n}\n!endif\n",
      dir.path());
  ASSERT_TRUE(c.ok) << c.messages;
  Instruction set = c.installer.Code(0);
  EXPECT_EQ(FormOf(set), FormStrCopy);
  // ${CRLF} expands to a carriage return and line feed.
  EXPECT_EQ(c.installer.Coded(set.operands[1]), "Hi there\r\n");
}

TEST(Compile, WarningsForUnusedNames) {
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

// Damaged scripts end in errors, never in a crash or a hang: the demo with
// random bytes changed, lines dropped and lines repeated.
TEST(Compile, SurvivesRandomlyDamagedScripts) {
  std::string demo = ReadFile(std::string(KOVA_SOURCE_DIR) + "/examples/demo/demo.kvs");
  ASSERT_FALSE(demo.empty());
  std::string base = std::string(KOVA_SOURCE_DIR) + "/examples/demo";
  // A fixed seed makes the same 300 damaged scripts on every run. The generator is the classic
  // linear congruential one, and `>> 8` drops its weakest low bits.
  uint32_t seed = 777;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  static const char kBytes[] = "{}$()\"'#\\=:!, \n\tab09";
  int failures = 0;
  for (int round = 0; round < 300; ++round) {
    std::string s = demo;
    // Each round makes 1 to 6 edits to a fresh copy of the demo.
    int edits = 1 + next() % 6;
    for (int k = 0; k < edits; ++k) {
      size_t at = next() % s.size();
      switch (next() % 4) {
        // The byte comes from a set of characters the parser treats specially. sizeof − 1 leaves
        // out the string's terminating NUL.
        case 0: s[at] = kBytes[next() % (sizeof kBytes - 1)]; break;
        case 1: s[at] = (char)next(); break;
        // Up to 39 characters are removed; erase stops at the end of the string.
        case 2: s.erase(at, next() % 40); break;
        // A piece of up to 59 characters copied from elsewhere is inserted, which repeats lines or
        // their parts. substr stops at the end of the string.
        default: s.insert(at, s.substr(next() % s.size(), next() % 60)); break;
      }
    }
    // The base folder is the demo's, so files the demo names still resolve.
    Compiled c = Compile(s, base);
    if (!c.ok) ++failures;
  }
  // At least one round must fail, showing that the damage reached the parser. Every one of the 300
  // compiles must also have returned at all.
  EXPECT_GT(failures, 0);
}

}  // namespace kovac_test
