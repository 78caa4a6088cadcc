/*
 * Turns one compiled instruction back into a line of script text. Disassemble looks up the
 * instruction's form and first tries the hand-written printers in kPrinters. Failing that, it uses
 * the first command in AllCommands whose form matches and whose identifying operands equal the
 * instruction's, and prints that command's words through PrintWords. Anything else becomes a
 * raw-instruction line. A Lister pairs the header view with the instruction's operands and renders
 * each operand as quoted text, a bare or quoted integer, a variable name or a registry root.
 */
#include "builder/disassembler.h"

#include <cstdio>
#include <ctime>
#include <sstream>

#include "builder/emit/commands.h"
#include "builder/strings.h"
#include "datablock/instruction_table.h"

namespace kovac {

// Uppercase hex with a 0x prefix; 255 gives "0xFF". Sixteen bytes hold the prefix, eight digits
// and the terminator.
std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

// Out-of-range numbers print as "$<n>", so -1 gives "$<-1>". In-range numbers use the fixed name
// from kFixedVariables when there is one, otherwise "$" and the number.
std::string VarName(int32_t n) {
  if (n < 0 || n >= VariableCount) return "$<" + std::to_string(n) + ">";
  const char* fixed = NameOf(kFixedVariables, n);
  return fixed ? std::string("$") + fixed : "$" + std::to_string(n);
}

std::string Named(const NamedValue* table, int64_t v) {
  const char* n = NameOf(table, v);
  return n ? n : std::to_string(v);
}

namespace {

// A JumpTarget: 1-based in the data, printed as the 0-based instruction.
std::string Target(int32_t t) {
  // Zero means fall through to the next instruction. A negative value names the variable -t-1, so
  // -1 is variable 0. A positive value is printed one lower, so 5 prints "@4".
  if (t == 0) return "next";
  if (t < 0) return VarName(-t - 1);
  return "@" + std::to_string(t - 1);
}

std::string FlagName(int32_t e) { return Named(kExecFlags, e); }

// Message-box style words: the button set, then every other named field.
std::string Styles(uint32_t style) {
  // The button set is a numbered field, not bits, so it is looked up as one value. The remaining
  // entries are matched against what is left.
  std::string out = Named(kMessageStyles, style & MessageButtonsMask);
  uint32_t rest = style & ~MessageButtonsMask;
  for (const NamedValue* p = kMessageStyles; p->name; ++p) {
    uint32_t v = (uint32_t)p->value;
    // Values that fit inside the button mask are button sets, already printed above.
    if (v <= MessageButtonsMask) continue;
    // Icon and default-button entries are compared against their whole field, so an entry matches
    // only when the field holds exactly its value and not just some shared bits. Any other entry
    // is a flag compared against its own bits.
    uint32_t field = (v & MessageIconMask) ? MessageIconMask : (v & MessageDefaultButtonMask) ? MessageDefaultButtonMask : v;
    if ((rest & field) == v) {
      out += " ";
      out += p->name;
      rest &= ~v;
    }
  }
  // Bits no entry named are printed in hex so the line shows every set bit.
  if (rest) out += " " + Hex(rest);
  return out;
}

std::string FileTimeText(int32_t lo, int32_t hi) {
  // Both halves at -1 mean no time is stored.
  if (lo == -1 && hi == -1) return "no time";
  // The two signed halves are joined as unsigned 32-bit words, hi above lo. The count is then
  // divided into whole seconds and moved by a fixed offset to the epoch gmtime expects.
  uint64_t ft = ((uint64_t)(uint32_t)hi << 32) | (uint32_t)lo;
  int64_t secs = (int64_t)(ft / 10000000ull) - 11644473600LL;
  std::time_t t = (std::time_t)secs;
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

// One instruction being listed: its operands in script words.
struct Lister {
  const HeaderView& v;
  const int32_t* o;

  // Operand k as quoted script text taken from the header's texts.
  std::string T(int k) const { return v.Quoted(o[k]); }
  // Integer operands are texts; plain numbers print bare.
  std::string I(int k) const {
    std::string t = v.Text(o[k]);
    // An empty text is never plain. Otherwise every character must be a digit, except that a
    // leading '-' is allowed when more follows. So "-12" prints bare, while "-" and "12a" are
    // quoted.
    bool plain = !t.empty();
    for (size_t j = 0; j < t.size(); ++j)
      plain = plain && ((t[j] >= '0' && t[j] <= '9') || (j == 0 && t[j] == '-' && t.size() > 1));
    return plain ? t : QuoteScriptText(t);
  }
  std::string V(int k) const { return VarName(o[k]); }
  std::string Root(int k) const { return Named(kRootKeys, (uint32_t)o[k]); }
  // When only the false branch jumps, the condition is printed negated. With t=0 and f=3 this
  // gives "if not cond goto @2". Otherwise the true jump comes first and a non-zero false jump is
  // added as an else.
  std::string IfGoto(const std::string& cond, int32_t t, int32_t f) const {
    if (t == 0 && f != 0) return "if not " + cond + " goto " + Target(f);
    std::string s = "if " + cond + " goto " + Target(t);
    if (f != 0) s += " else goto " + Target(f);
    return s;
  }
};

// ---------------------------------------------------------------------------
// Printing from a command's words
// ---------------------------------------------------------------------------

// Whether the command's own operand values are those of the instruction.
bool CommandFits(const Command& c, const Lister& l) {
  // Only operands marked identifies are compared: text ones through the header's text table,
  // numeric ones by value. Base operands are skipped because flag words may have added bits to
  // them.
  for (const CommandOperand& op : c.operands) {
    if (!op.identifies) continue;
    if (op.text ? l.v.Text(l.o[op.slot]) != op.text : l.o[op.slot] != op.value) return false;
  }
  return true;
}

std::string PrintWords(const Command& c, const Lister& l) {
  std::string s = c.word;
  for (const ArgSpec& arg : c.args) {
    // Arguments without a slot read as 0.
    int32_t x = arg.slot >= 0 ? l.o[arg.slot] : 0;
    switch (arg.kind) {
      case ArgKind::Text:
      case ArgKind::TextNonZero:
        // Optional texts and integers are dropped when 0, and optional variables when negative.
        // These are the values LeftOut stores for a left-out word without fallback, so such words
        // vanish again.
        if (!(arg.optional && x == 0)) s += " " + l.T(arg.slot);
        break;
      case ArgKind::Integer:
      case ArgKind::Section:
      case ArgKind::InstallType:
        if (!(arg.optional && x == 0)) s += " " + l.I(arg.slot);
        break;
      case ArgKind::Number:
        // Numbers always print, even 0, as the stored value.
        s += " " + std::to_string(x);
        break;
      case ArgKind::Variable:
        if (!(arg.optional && x < 0)) s += " " + l.V(arg.slot);
        break;
      case ArgKind::FlagEntry:
        s += " " + FlagName(x);
        break;
      case ArgKind::Root:
        s += " " + l.Root(arg.slot);
        break;
      case ArgKind::Target:
        s += " " + Target(x);
        break;
      case ArgKind::Word:
        // A flag word is printed when any of its bits are set in its slot. Literals print nothing.
        if (x & arg.bits) s += std::string(" ") + arg.what;
        break;
      case ArgKind::Literal:
        break;
    }
  }
  return s;
}

// ---------------------------------------------------------------------------
// Printers of their own
// ---------------------------------------------------------------------------

std::string StatusMode(const Lister& l) {
  int32_t m = l.o[1];
  // The restore bit wins over everything else. "none" covers any value with neither list nor line
  // set. Other mixes of list or line with unknown bits print the number.
  if (m & StatusModeRestore) return "status-mode restore";
  if (m == StatusModeList) return "status-mode list";
  if (m == StatusModeLine) return "status-mode line";
  if (m == (StatusModeList | StatusModeLine)) return "status-mode both";
  if (!(m & (StatusModeList | StatusModeLine))) return "status-mode none";
  return "status-mode " + std::to_string(m);
}

std::string ShowDetails(const Lister& l) {
  const int32_t* o = l.o;
  // Operand 0 is the list state and operand 1 the button state. Only three pairs have words; any
  // other pair prints both numbers.
  if (o[0] == ShowShow && o[1] == ShowHide) return "details show";
  if (o[0] == ShowHide && o[1] == ShowShow) return "details hide";
  if (o[0] == ShowHide && o[1] == ShowHide) return "details none";
  return "details list=" + std::to_string(o[0]) + " button=" + std::to_string(o[1]);
}

std::string SetFileAttributes(const Lister& l) {
  std::string s = "set-attributes " + l.T(0);
  uint32_t rest = (uint32_t)l.o[1];
  // Each attribute sharing any bit with what is left is named, and all its bits are removed.
  for (const NamedValue* p = kFileAttributes; p->name; ++p)
    if (rest & p->value) {
      s += std::string(" ") + p->name;
      rest &= ~(uint32_t)p->value;
    }
  // A leftover is printed in hex. A zero attribute value is printed as "0x0" so the line still
  // carries an attribute argument.
  if (rest || l.o[1] == 0) s += " " + Hex(rest);
  return s;
}

std::string CopyFiles(const Lister& l) {
  std::string s = "copy-files " + l.T(0) + " " + l.T(1);
  if (l.o[2] & CopyFlagSilent) s += " silent";
  if (l.o[2] & CopyFlagFilesOnly) s += " files-only";
  // The trailing comment repeats the low 16 flag bits in hex, including bits the two words above
  // do not cover.
  return s + "  # flags " + Hex((uint32_t)l.o[2] & 0xFFFF);
}

std::string ExtractFile(const Lister& l) {
  const int32_t* o = l.o;
  std::ostringstream s;
  // Operand 0 packs the overwrite mode under ExtractModeMask and the prompt above
  // ExtractPromptShift. Operand 2 is the data offset, operands 3 and 4 the file time halves, and
  // operand 5 the prompt text.
  int mode = o[0] & ExtractModeMask;
  // Modes above "different" have no word: 6 prints as different, 5 and 7
  // as newer.
  s << "file " << l.T(1) << " overwrite="
    << Named(kExtractModes, mode > OverwriteIfDifferent ? (mode == 6 ? OverwriteIfDifferent : OverwriteIfNewer) : mode);
  s << "  # data @" << o[2] << ", " << FileTimeText(o[3], o[4]);
  // The prompt part holds a message style and, above SilentAnswerShift, the answer used when
  // silent.
  uint32_t prompt = (uint32_t)(o[0] >> ExtractPromptShift);
  s << ", prompt " << Styles(prompt & MessageStyleMask)
    << " silent=" << Named(kMessageAnswers, prompt >> SilentAnswerShift) << " " << l.v.Quoted(o[5]);
  return s.str();
}

std::string MessageBox(const Lister& l) {
  const int32_t* o = l.o;
  uint32_t f = (uint32_t)o[0];
  // The style and the silent answer share operand 0. A silent answer of 0 prints "ask".
  std::string s = "message " + l.T(1) + " " + Styles(f & MessageStyleMask);
  uint32_t silent = f >> SilentAnswerShift;
  s += " silent=" + (silent ? Named(kMessageAnswers, silent) : std::string("ask"));
  // Operands 2 to 5 are two answer/target pairs. A pair with answer 0 is left out.
  if (o[2]) s += " on " + Named(kMessageAnswers, o[2]) + " goto " + Target(o[3]);
  if (o[4]) s += " on " + Named(kMessageAnswers, o[4]) + " goto " + Target(o[5]);
  return s;
}

std::string IfFileExists(const Lister& l) { return l.IfGoto("exists " + l.T(0), l.o[1], l.o[2]); }

std::string IfFlag(const Lister& l) {
  const int32_t* o = l.o;
  // Comparing the error-count flag with mask 0 reads as "errors". For other flags a mask of -1 is
  // not shown, and any other mask is noted.
  bool errors = o[2] == ErrorCount && o[3] == 0;
  std::string s = l.IfGoto(errors ? "errors" : "flag " + FlagName(o[2]), o[0], o[1]);
  if (!errors && o[3] != -1) s += "  # mask " + std::to_string(o[3]);
  return s;
}

std::string IfWindow(const Lister& l) { return l.IfGoto("window " + l.I(0), l.o[1], l.o[2]); }

std::string StrCompare(const Lister& l) {
  std::string cond = l.T(0) + " is " + (l.o[4] ? "exactly " : "") + l.T(1);
  return l.IfGoto(cond, l.o[2], l.o[3]);
}

std::string IntCompare(const Lister& l) {
  const int32_t* o = l.o;
  static const char* const ops[] = {"==", "!=", "<", "<=", ">", ">="};
  // For each operator: whether equal, less and greater make it true.
  static const bool holds[6][3] = {{1, 0, 0}, {0, 1, 1}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}};
  std::string uns = o[5] ? " unsigned" : "";
  // The operator whose true branch is a jump and whose false branch falls
  // through reads best; otherwise the first that fits.
  int best = -1;
  int32_t bestT = 0, bestF = 0;
  for (int k = 0; k < 6; ++k) {
    int32_t t = 0, f = 0;
    bool tSet = false, fSet = false, ok = true;
    for (int j = 0; j < 3; ++j) {
      int32_t v = o[2 + j];
      if (holds[k][j]) {
        if (tSet && t != v) ok = false;
        t = v;
        tSet = true;
      } else {
        if (fSet && f != v) ok = false;
        f = v;
        fSet = true;
      }
    }
    // Equal true and false targets make the condition pointless. Three distinct targets fit no
    // operator, so the loop ends with none.
    if (!ok || t == f) continue;
    if (best < 0 || (f == 0 && bestF != 0)) {
      best = k;
      bestT = t;
      bestF = f;
    }
  }
  if (best >= 0) return l.IfGoto(l.I(0) + " " + ops[best] + " " + l.I(1) + uns, bestT, bestF);
  // Without a fitting operator, all three targets are listed.
  return "compare " + l.I(0) + " " + l.I(1) + uns + " equal=" + Target(o[2]) + " less=" + Target(o[3]) +
         " greater=" + Target(o[4]);
}

std::string IntOp(const Lister& l) {
  const int32_t* o = l.o;
  static const char* const ops[] = {"+", "-", "*", "/", "|", "&", "^", "!", "||", "&&", "%", "<<", ">>"};
  // Not is unary, so operand 2 is not printed. Adding the text "0" reads as a plain assignment.
  if (o[3] == IntNot) return "calc " + l.V(0) + " = ! " + l.I(1);
  if (o[3] == IntAdd && l.v.Text(o[2]) == "0") return "calc " + l.V(0) + " = " + l.I(1);
  // The operation number indexes ops directly; numbers outside the range print as an assignment
  // with a note.
  if (o[3] >= 0 && o[3] < IntOperationCount) return "calc " + l.V(0) + " = " + l.I(1) + " " + ops[o[3]] + " " + l.I(2);
  return "calc " + l.V(0) + " = " + l.I(1) + "  # operation " + std::to_string(o[3]) + " keeps the value";
}

std::string SectionGet(const Lister& l) {
  // The result variable is in slot 1 but is printed before the section in slot 0.
  return "section-get " + l.V(1) + " " + l.I(0) + " " + Named(kSectionFields, l.o[2]);
}

std::string SectionSet(const Lister& l) {
  const int32_t* o = l.o;
  // Operand 2 stores the field as -field-1, so -1 is field 0 and the table lookup undoes that. The
  // name field takes its value as text from slot 4; the others take an integer from slot 1.
  return "section-set " + l.I(0) + " " + Named(kSectionFields, -o[2] - 1) + " " +
         (o[2] == -1 - SectionWordName ? l.T(4) : l.I(1)) + (o[3] ? " propagate" : "");
}

std::string FindWindow(const Lister& l) {
  const int32_t* o = l.o;
  // A negative result slot means no variable and prints as "-". A parent or after handle of 0 is
  // left out.
  std::string s = "find-window " + (o[0] >= 0 ? l.V(0) : std::string("-")) + " " + l.T(1) + " " + l.T(2);
  if (o[3]) s += " parent=" + l.I(3);
  if (o[4]) s += " after=" + l.I(4);
  return s;
}

std::string SendMessage(const Lister& l) {
  const int32_t* o = l.o;
  std::string s = "send-message " + l.I(1) + " " + l.I(2);
  // Bits in operand 5 choose whether wParam and lParam are texts. The bits above SendTimeoutShift
  // hold the timeout, and 0 prints none.
  s += " " + (o[5] & SendTextWParam ? "text " + l.T(3) : l.I(3));
  s += " " + (o[5] & SendTextLParam ? "text " + l.T(4) : l.I(4));
  if (o[0] >= 0) s += " " + l.V(0);
  if (o[5] >> SendTimeoutShift) s += " timeout=" + std::to_string(o[5] >> SendTimeoutShift);
  return s;
}

std::string SetColors(const Lister& l) {
  std::string s = "set-colors " + l.I(0) + " ";
  int32_t off = l.o[1];
  // Operand 1 is a byte offset into the colour records. It must be non-negative, a whole multiple
  // of the record size and inside the table; otherwise a placeholder is printed.
  int idx = off / (int)sizeof(ColorRecord);
  if (off < 0 || off % (int)sizeof(ColorRecord) != 0 || idx >= l.v.ColorCount())
    return s + "<colour record at " + std::to_string(off) + ">";
  ColorRecord c = l.v.Color(idx);
  auto color = [](int32_t v, bool sys) {
    if (sys) return "system:" + std::to_string(v);
    char buf[16];
    // The colour's low byte prints first, so 0x00FF8000 gives "#0080FF". A system colour prints
    // its index instead.
    std::snprintf(buf, sizeof buf, "\"#%02X%02X%02X\"", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
    return std::string(buf);
  };
  s += (c.flags & ColorSetText ? color(c.textColor, c.flags & ColorTextSys) : "default") + " ";
  // Transparency is a transparent background mode with a brush and no background colour set.
  if (c.bkMode == BackgroundTransparent && (c.flags & ColorBrush) && !(c.flags & ColorSetBack))
    s += "transparent";
  else
    s += c.flags & ColorSetBack ? color(c.bgColor, c.flags & ColorBackSys) : "default";
  return s;
}

// Any value other than LockWindowOn lists as off.
std::string LockWindow(const Lister& l) { return l.o[0] != LockWindowOn ? "lock-window off" : "lock-window on"; }

std::string ShellExecute(const Lister& l) {
  // Operand 1 is the file and operand 2 the optional parameters. Operand 0 is the optional verb
  // and operand 3 the show command.
  std::string s = "shell-exec " + l.T(1);
  if (l.o[2]) s += " " + l.T(2);
  if (l.o[0]) s += " verb=" + l.T(0);
  return s + " show=" + Named(kShowCommands, l.o[3]);
}

std::string CreateShortcut(const Lister& l) {
  const int32_t* o = l.o;
  std::string s = "shortcut " + l.T(0) + " " + l.T(1);
  if (o[2]) s += " " + l.T(2);
  if (o[3]) s += " icon=" + l.T(3);
  // Operand 4 packs the icon index in its low bits, a show command in the 8 bits at
  // ShortcutShowShift, and the hotkey above ShortcutHotkeyShift. A part that is 0 is not printed.
  uint32_t packed = (uint32_t)o[4];
  if (packed & ShortcutIconIndexMask) s += " icon-index=" + std::to_string(packed & ShortcutIconIndexMask);
  uint32_t show = (packed >> ShortcutShowShift) & 0xFF;
  if (show) s += " show=" + Named(kShowCommands, show);
  if (packed >> ShortcutHotkeyShift) s += " hotkey=" + Hex(packed >> ShortcutHotkeyShift);
  if (o[5]) s += " description=" + l.T(5);
  return s;
}

std::string Reboot(const Lister& l) {
  // A guard value other than RebootGuard is shown in hex after the word.
  return l.o[0] == RebootGuard ? "reboot" : "reboot  # wrong guard " + Hex((uint32_t)l.o[0]);
}

std::string WriteIni(const Lister& l) {
  const int32_t* o = l.o;
  return "write-ini " + l.T(3) + " " + (o[0] ? l.T(0) : "<none>") + " " + (o[1] ? l.T(1) : "<none>") + " " +
         l.T(2);
}

std::string WriteRegBinary(const Lister& l) {
  std::string s = "write-reg-binary " + l.Root(0) + " " + l.T(1) + " " + l.T(2) + " <data @" +
                  std::to_string(l.o[3]) + ">";
  // The data is shown only by its offset in operand 3. A value type other than binary is noted.
  if (l.o[5] != RegTypeBinary) s += "  # type " + std::to_string(l.o[5]);
  return s;
}

std::string FileOpen(const Lister& l) {
  const int32_t* o = l.o;
  uint32_t acc = (uint32_t)o[1];
  // Only four pairs of access and creation mode have words. Any other pair prints the access in
  // hex and the creation number.
  std::string mode = acc == FileAccessRead && o[2] == FileOpenExisting      ? "read"
                     : acc == FileAccessWrite && o[2] == FileCreateAlways   ? "write"
                     : acc == FileAccessWrite && o[2] == FileOpenAlways     ? "append"
                     : acc == (FileAccessRead | FileAccessWrite) && o[2] == FileOpenAlways ? "update"
                                                                          : Hex(acc) + " " + std::to_string(o[2]);
  return "file-open " + l.V(0) + " " + l.T(3) + " " + mode;
}

std::string FileSeek(const Lister& l) {
  const int32_t* o = l.o;
  static const char* const methods[] = {"start", "current", "end"};
  std::string s = "file-seek " + l.V(0) + " " + l.I(2) + " " +
                  (o[3] >= SeekFromStart && o[3] <= SeekFromEnd ? methods[o[3]] : std::to_string(o[3]));
  // The position result variable is optional and omitted when negative.
  if (o[1] >= 0) s += " " + l.V(1);
  return s;
}

std::string WriteUninstaller(const Lister& l) {
  return "write-uninstaller " + l.T(0) + "  # patch list @" + std::to_string(l.o[1]) + ", buffer " +
         std::to_string(l.o[2]) + " bytes";
}

using Printer = std::string (*)(const Lister&);

// Consulted before the command table, so a form listed here never prints through command words.
// One printer may serve several forms.
struct FormPrinter {
  FormId form;
  Printer print;
};

const FormPrinter kPrinters[] = {
    {FormStatusMode, StatusMode},
    {FormShowDetails, ShowDetails},
    {FormIfFileExists, IfFileExists},
    {FormIfFlag, IfFlag},
    {FormMessageBox, MessageBox},
    {FormStrCompare, StrCompare},
    {FormIntCompare, IntCompare},
    {FormIntOp, IntOp},
    {FormSectionGet, SectionGet},
    {FormSectionSetName, SectionSet},
    {FormSectionSetWord, SectionSet},
    {FormExtractFile, ExtractFile},
    {FormSetFileAttributes, SetFileAttributes},
    {FormCopyFiles, CopyFiles},
    {FormWriteIni, WriteIni},
    {FormWriteRegBinary, WriteRegBinary},
    {FormFileOpen, FileOpen},
    {FormFileSeek, FileSeek},
    {FormFindWindow, FindWindow},
    {FormSendMessage, SendMessage},
    {FormIfWindow, IfWindow},
    {FormSetColors, SetColors},
    {FormLockWindow, LockWindow},
    {FormShellExecute, ShellExecute},
    {FormCreateShortcut, CreateShortcut},
    {FormReboot, Reboot},
    {FormWriteUninstaller, WriteUninstaller},
};

std::string Raw(const Instruction& in) {
  // Prints the opcode and every operand as a number, whatever the form.
  std::string s = "raw-instruction " + std::to_string(in.opcode);
  for (int k = 0; k < OperandCount; ++k) s += " " + std::to_string(in.operands[k]);
  return s;
}

}  // namespace

std::string Disassemble(const HeaderView& v, int i) {
  Instruction in = v.Code(i);
  Lister l{v, in.operands};
  FormId form = FormOf(in);
  // Instructions with no form skip both tables.
  if (form == FormNone) return Raw(in);
  for (const FormPrinter& p : kPrinters)
    if (p.form == form) return p.print(l);
  for (const Command* c : AllCommands())
    if (c->form == form && CommandFits(*c, l)) return PrintWords(*c, l);
  return Raw(in);
}

}  // namespace kovac
