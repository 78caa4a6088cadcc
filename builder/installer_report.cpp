#include "builder/installer_report.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "builder/compress/codec.h"  // LZMA hook: the decoder of either codec
#include "builder/languages.h"
#include "builder/names.h"
#include "builder/strings.h"
#include "datablock/crc32.h"
#include "decompress/decompress.h"

namespace kovac {

// ---------------------------------------------------------------------------
// HeaderView
// ---------------------------------------------------------------------------

namespace {

template <typename T>
T Load(const std::string& s, size_t off) {
  T v;
  std::memcpy(&v, s.data() + off, sizeof v);
  return v;
}

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

}  // namespace

bool HeaderView::Parse(const std::string& item, std::string* error) {
  item_ = item;
  if (item.size() < sizeof(ScriptHeader)) {
    *error = "the header item is shorter than a ScriptHeader";
    return false;
  }
  header_ = Load<ScriptHeader>(item, 0);
  static const int kRecord[BlockTableSize] = {sizeof(PageRecord), sizeof(SectionRecord),
                                              sizeof(Instruction), 1, 0, sizeof(ColorRecord),
                                              BgFontSize, 0};
  if (header_.langTableSize < LangTableFixedSize || header_.langTableSize > 0x100000 ||
      (header_.langTableSize - LangTableFixedSize) % 4) {
    *error = "the language table size " + std::to_string(header_.langTableSize) + " is not valid";
    return false;
  }
  for (int b = 0; b < BlockData; ++b) {
    int64_t off = header_.blocks[b].offset, count = header_.blocks[b].count;
    int64_t rec = b == BlockLangTables ? header_.langTableSize : kRecord[b];
    int64_t bytes = b == BlockStrings ? count : b == BlockBgFont ? (count ? BgFontSize : 0) : rec * count;
    if (b == BlockStrings) {
      // The count of the string block is its size only when written by
      // kovac; bound the block by the next one instead.
      int64_t end = (int64_t)item.size();
      for (int o = 0; o < BlockData; ++o)
        if (header_.blocks[o].offset > off && header_.blocks[o].offset < end) end = header_.blocks[o].offset;
      bytes = end - off;
    }
    if (off < 0 || count < 0 || bytes < 0 || off + bytes > (int64_t)item.size()) {
      *error = "block " + std::to_string(b) + " (offset " + std::to_string(off) + ", count " +
               std::to_string(count) + ") lies outside the header item of " + std::to_string(item.size()) +
               " bytes";
      return false;
    }
  }
  pageOff_ = header_.blocks[BlockPages].offset;
  pages_ = header_.blocks[BlockPages].count;
  sectionOff_ = header_.blocks[BlockSections].offset;
  sections_ = header_.blocks[BlockSections].count;
  codeOff_ = header_.blocks[BlockCode].offset;
  instructions_ = header_.blocks[BlockCode].count;
  langOff_ = header_.blocks[BlockLangTables].offset;
  languages_ = header_.blocks[BlockLangTables].count;
  langStrings_ = (header_.langTableSize - LangTableFixedSize) / 4;
  colorOff_ = header_.blocks[BlockColors].offset;
  colors_ = header_.blocks[BlockColors].count;
  int64_t sOff = header_.blocks[BlockStrings].offset;
  int64_t sEnd = (int64_t)item.size();
  for (int o = 0; o < BlockData; ++o)
    if (header_.blocks[o].offset > sOff && header_.blocks[o].offset < sEnd) sEnd = header_.blocks[o].offset;
  strings_ = item.substr(sOff, sEnd - sOff);
  return true;
}

PageRecord HeaderView::Page(int i) const { return Load<PageRecord>(item_, pageOff_ + i * sizeof(PageRecord)); }
SectionRecord HeaderView::Section(int i) const {
  return Load<SectionRecord>(item_, sectionOff_ + i * sizeof(SectionRecord));
}
Instruction HeaderView::Code(int i) const { return Load<Instruction>(item_, codeOff_ + i * sizeof(Instruction)); }
ColorRecord HeaderView::Color(int i) const { return Load<ColorRecord>(item_, colorOff_ + i * sizeof(ColorRecord)); }
LangTableHead HeaderView::Language(int i) const {
  return Load<LangTableHead>(item_, langOff_ + (size_t)i * header_.langTableSize);
}
int32_t HeaderView::LangStringRef(int lang, int n) const {
  return Load<int32_t>(item_, langOff_ + (size_t)lang * header_.langTableSize + LangTableFixedSize + 4 * n);
}

std::string HeaderView::Coded(int32_t ref, int lang) const {
  if (ref < 0) {
    int n = -ref - 1;
    if (n >= langStrings_ || lang < 0 || lang >= languages_) return std::string();
    ref = LangStringRef(lang, n);
  }
  if (ref < 0 || (size_t)ref >= strings_.size()) return std::string();
  size_t end = strings_.find('\0', ref);
  if (end == std::string::npos) end = strings_.size();
  return strings_.substr(ref, end - ref);
}

std::string HeaderView::LangName(int n) {
  const char* name = BuiltinLangStringName(n);
  return name ? name : std::to_string(n);
}

std::string HeaderView::Text(int32_t ref) const {
  if (ref < 0) return "$(" + LangName(-ref - 1) + ")";
  return DecodeCodedText(Coded(ref), [](int n) { return LangName(n); });
}

std::string HeaderView::Quoted(int32_t ref) const { return QuoteScriptText(Text(ref)); }

// ---------------------------------------------------------------------------
// Disassembly
// ---------------------------------------------------------------------------

namespace {

std::string VarName(int32_t n) {
  if (n < 0 || n >= VariableCount) return "$<" + std::to_string(n) + ">";
  const char* fixed = NameOf(kFixedVariables, n);
  return fixed ? std::string("$") + fixed : "$" + std::to_string(n);
}

std::string Target(int32_t t) {
  if (t == 0) return "next";
  if (t < 0) return VarName(-t - 1);
  return "@" + std::to_string(t - 1);
}

std::string Named(const NamedValue* table, int64_t v) {
  const char* n = NameOf(table, v);
  return n ? n : std::to_string(v);
}

std::string FlagName(int32_t e) { return Named(kExecFlags, e); }

std::string Styles(uint32_t style) {
  std::string out;
  uint32_t buttons = style & 0xF;
  out += Named(kMessageStyles, buttons);
  uint32_t rest = style & ~0xFu;
  for (const NamedValue* p = kMessageStyles; p->name; ++p) {
    if (p->value <= 0xF) continue;
    uint32_t v = (uint32_t)p->value;
    uint32_t field = (v & 0xF0) ? 0xF0 : (v & 0xF00) ? 0xF00 : v;
    if ((rest & field) == v) {
      out += " ";
      out += p->name;
      rest &= ~v;
    }
  }
  if (rest) out += " " + Hex(rest);
  return out;
}

std::string FileTimeText(int32_t lo, int32_t hi) {
  if (lo == -1 && hi == -1) return "no time";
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

}  // namespace

std::string HeaderView::Disassemble(int i) const {
  Instruction in = Code(i);
  const int32_t* o = in.operands;
  auto T = [&](int k) { return Quoted(o[k]); };
  // Integer operands are texts; plain numbers print bare.
  auto I = [&](int k) {
    std::string t = Text(o[k]);
    bool plain = !t.empty();
    for (size_t j = 0; j < t.size(); ++j)
      plain = plain && ((t[j] >= '0' && t[j] <= '9') || (j == 0 && t[j] == '-' && t.size() > 1));
    return plain ? t : QuoteScriptText(t);
  };
  auto V = [&](int k) { return VarName(o[k]); };
  auto root = [&](int k) { return Named(kRootKeys, (uint32_t)o[k]); };
  auto ifGoto = [&](const std::string& cond, int32_t t, int32_t f) {
    if (t == 0 && f != 0) return "if not " + cond + " goto " + Target(f);
    std::string s = "if " + cond + " goto " + Target(t);
    if (f != 0) s += " else goto " + Target(f);
    return s;
  };
  std::ostringstream s;
  switch (in.opcode) {
    case OpNone:
      return "nop";
    case OpReturn:
      return "return";
    case OpJump:
      return "goto " + Target(o[0]);
    case OpAbort:
      return o[0] ? "abort " + T(0) : "abort";
    case OpQuit:
      return "quit";
    case OpCall:
      return "call " + Target(o[0]);
    case OpStatusText:
      if (o[1] == 0) return "status " + T(0);
      if (o[1] & 8) return "status-mode restore";
      if (o[1] == 2) return "status-mode list";
      if (o[1] == 4) return "status-mode line";
      if (o[1] == 6) return "status-mode both";
      if (!(o[1] & 6)) return "status-mode none";
      return "status-mode " + std::to_string(o[1]);
    case OpSleep:
      return "sleep " + I(0);
    case OpBringToFront:
      return "bring-to-front";
    case OpShowDetails:
      if (o[0] == 5 && o[1] == 0) return "details show";
      if (o[0] == 0 && o[1] == 5) return "details hide";
      if (o[0] == 0 && o[1] == 0) return "details none";
      return "details list=" + std::to_string(o[0]) + " button=" + std::to_string(o[1]);
    case OpSetFileAttributes: {
      s << "set-attributes " << T(0);
      uint32_t rest = (uint32_t)o[1];
      for (const NamedValue* p = kFileAttributes; p->name; ++p)
        if (rest & p->value) {
          s << " " << p->name;
          rest &= ~(uint32_t)p->value;
        }
      if (rest || o[1] == 0) s << " " << Hex(rest);
      return s.str();
    }
    case OpCreateDirectory:
      return (o[1] ? "output-folder " : "create-folder ") + T(0);
    case OpIfFileExists:
      return ifGoto("exists " + T(0), o[1], o[2]);
    case OpSetFlag:
      if (o[0] == ExitCode) return "exit-code " + I(1);
      if (o[0] == ErrorCount && Text(o[1]) == "0") return "clear-errors";
      return "set-flag " + FlagName(o[0]) + " " + I(1);
    case OpIfFlag: {
      std::string cond = o[0] == ErrorCount && o[3] == 0 ? "errors" : "flag " + FlagName(o[2]);
      if (o[2] == ErrorCount && o[3] == 0) cond = "errors";
      s << ifGoto(cond, o[0], o[1]);
      if (!(o[2] == ErrorCount && o[3] == 0) && o[3] != -1) s << "  # mask " << o[3];
      return s.str();
    }
    case OpGetFlag:
      return "get-flag " + V(0) + " " + FlagName(o[1]);
    case OpRename:
      return "rename " + T(0) + " " + T(1) + (o[2] ? " reboot-ok" : "");
    case OpGetFullPath:
      return (o[2] ? "full-path " : "short-path ") + V(1) + " " + T(0);
    case OpSearchPath:
      return "search-path " + V(0) + " " + T(1);
    case OpGetTempFile:
      return "temp-file " + V(0) + " " + T(1);
    case OpExtractFile: {
      int mode = o[0] & ExtractModeMask;
      s << "file " << T(1) << " overwrite=" << Named(kExtractModes, mode > 4 ? (mode == 6 ? 4 : 3) : mode);
      s << "  # data @" << o[2] << ", " << FileTimeText(o[3], o[4]);
      uint32_t prompt = (uint32_t)(o[0] >> ExtractPromptShift);
      s << ", prompt " << Styles(prompt & MessageStyleMask) << " silent="
        << Named(kMessageAnswers, prompt >> SilentAnswerShift) << " " << Quoted(o[5]);
      return s.str();
    }
    case OpDeleteFile:
      return "delete " + T(0) + (o[1] & DeleteFlagRebootOk ? " reboot-ok" : "") +
             (o[1] & DeleteFlagPlainFile ? " exact" : "");
    case OpMessageBox: {
      uint32_t f = (uint32_t)o[0];
      s << "message " << T(1) << " " << Styles(f & MessageStyleMask);
      uint32_t silent = f >> SilentAnswerShift;
      s << " silent=" << (silent ? Named(kMessageAnswers, silent) : "ask");
      if (o[2]) s << " on " << Named(kMessageAnswers, o[2]) << " goto " << Target(o[3]);
      if (o[4]) s << " on " << Named(kMessageAnswers, o[4]) << " goto " << Target(o[5]);
      return s.str();
    }
    case OpRemoveDirectory:
      return "remove-folder " + T(0) + (o[1] & DeleteFlagRecursive ? " recursive" : "") +
             (o[1] & DeleteFlagRebootOk ? " reboot-ok" : "");
    case OpStrLen:
      return "length " + V(0) + " " + T(1);
    case OpStrCopy:
      if (o[2] == 0 && Text(o[3]).empty()) return "set " + V(0) + " " + T(1);
      if (o[2] == 0 && o[3] == 0) return "set " + V(0) + " " + T(1);
      s << "substring " << V(0) << " " << T(1) << " " << I(3);
      if (o[2]) s << " " << I(2);
      return s.str();
    case OpStrCompare: {
      std::string cond = T(0) + " is " + (o[4] ? "exactly " : "") + T(1);
      return ifGoto(cond, o[2], o[3]);
    }
    case OpReadEnv:
      return (o[2] ? "read-env " : "expand-env ") + V(0) + " " + T(1);
    case OpIntCompare: {
      static const char* const ops[] = {"==", "!=", "<", "<=", ">", ">="};
      static const int slots[6][3] = {{1, 2, 2}, {2, 1, 1}, {2, 1, 2}, {1, 1, 2}, {2, 2, 1}, {1, 2, 1}};
      std::string uns = o[5] ? " unsigned" : "";
      // The operator whose true branch is a jump and whose false branch
      // falls through reads best; otherwise the first that fits.
      int best = -1;
      int32_t bestT = 0, bestF = 0;
      for (int k = 0; k < 6; ++k) {
        int32_t t = 0, f = 0;
        bool tSet = false, fSet = false, ok = true;
        for (int j = 0; j < 3; ++j) {
          int32_t v = o[2 + j];
          if (slots[k][j] == 1) {
            if (tSet && t != v) ok = false;
            t = v;
            tSet = true;
          } else {
            if (fSet && f != v) ok = false;
            f = v;
            fSet = true;
          }
        }
        if (!ok || t == f) continue;
        if (best < 0 || (f == 0 && bestF != 0)) {
          best = k;
          bestT = t;
          bestF = f;
        }
      }
      if (best >= 0) return ifGoto(I(0) + " " + ops[best] + " " + I(1) + uns, bestT, bestF);
      return "compare " + I(0) + " " + I(1) + uns + " equal=" + Target(o[2]) + " less=" + Target(o[3]) +
             " greater=" + Target(o[4]);
    }
    case OpIntOp: {
      static const char* const ops[] = {"+", "-", "*", "/", "|", "&", "^", "!", "||", "&&", "%", "<<", ">>"};
      if (o[3] == IntNot) return "calc " + V(0) + " = ! " + I(1);
      if (o[3] == IntAdd && Text(o[2]) == "0") return "calc " + V(0) + " = " + I(1);
      if (o[3] >= 0 && o[3] < IntOperationCount)
        return "calc " + V(0) + " = " + I(1) + " " + ops[o[3]] + " " + I(2);
      return "calc " + V(0) + " = " + I(1) + "  # operation " + std::to_string(o[3]) + " keeps the value";
    }
    case OpIntFormat:
      return "format " + V(0) + " " + T(1) + " " + I(2);
    case OpStack:
      if (o[2]) return "exchange " + std::to_string(o[2]);
      if (o[1]) return "pop " + V(0);
      return "push " + T(0);
    case OpFindWindow:
      s << "find-window " << (o[0] >= 0 ? V(0) : "-") << " " << T(1) << " " << T(2);
      if (o[3]) s << " parent=" << I(3);
      if (o[4]) s << " after=" << I(4);
      return s.str();
    case OpSendMessage: {
      s << "send-message " << I(1) << " " << I(2);
      s << " " << (o[5] & 1 ? "text " + T(3) : I(3));
      s << " " << (o[5] & 2 ? "text " + T(4) : I(4));
      if (o[0] >= 0) s << " " << V(0);
      if (o[5] >> 2) s << " timeout=" << (o[5] >> 2);
      return s.str();
    }
    case OpIfWindow:
      return ifGoto("window " + I(0), o[1], o[2]);
    case OpGetDlgItem:
      return "get-control " + V(0) + " " + I(1) + " " + I(2);
    case OpSetColors: {
      s << "set-colors " << I(0) << " ";
      int idx = o[1] / (int)sizeof(ColorRecord);
      if (o[1] >= 0 && o[1] % (int)sizeof(ColorRecord) == 0 && idx < colors_) {
        ColorRecord c = Color(idx);
        auto color = [](int32_t v, bool sys) {
          if (sys) return "system:" + std::to_string(v);
          char buf[16];
          std::snprintf(buf, sizeof buf, "\"#%02X%02X%02X\"", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
          return std::string(buf);
        };
        s << (c.flags & ColorSetText ? color(c.textColor, c.flags & ColorTextSys) : "default") << " ";
        if (c.bkMode == 1 && (c.flags & ColorBrush) && !(c.flags & ColorSetBack))
          s << "transparent";
        else
          s << (c.flags & ColorSetBack ? color(c.bgColor, c.flags & ColorBackSys) : "default");
      } else {
        s << "<colour record at " << o[1] << ">";
      }
      return s.str();
    }
    case OpSetImage:
      return "set-image " + std::to_string(o[1]) + " " + T(0) + (o[2] ? " stretch" : "");
    case OpCreateFont:
      s << "create-font " << V(0) << " " << T(1) << " " << I(2) << " " << I(3);
      if (o[4] & 1) s << " italic";
      if (o[4] & 2) s << " underline";
      if (o[4] & 4) s << " strike";
      return s.str();
    case OpShowEnableWindow:
      if (o[3]) return "enable-window " + I(0) + " " + I(1);
      return "show-window " + I(0) + " " + I(1);
    case OpShellExecute:
      s << "shell-exec " << T(1);
      if (o[2]) s << " " << T(2);
      if (o[0]) s << " verb=" << T(0);
      s << " show=" << Named(kShowCommands, o[3]);
      return s.str();
    case OpExecute:
      if (!o[2]) return "exec " + T(0);
      return "exec-wait " + T(0) + (o[1] >= 0 ? " " + V(1) : "");
    case OpGetFileTime:
      return "file-time " + V(0) + " " + V(1) + " " + T(2);
    case OpGetDllVersion:
      return "file-version " + V(0) + " " + V(1) + " " + T(2);
    case OpCallDll:
      s << (o[2] ? "call-dll " : "plugin ") << T(0) << " " << T(1);
      if (o[2]) s << " " << T(2);
      if (o[3]) s << " keep-loaded";
      if (o[4]) s << " use-loaded";
      return s.str();
    case OpCreateShortcut: {
      s << "shortcut " << T(0) << " " << T(1);
      if (o[2]) s << " " << T(2);
      if (o[3]) s << " icon=" << T(3);
      uint32_t packed = (uint32_t)o[4];
      if (packed & 0xFF) s << " icon-index=" << (packed & 0xFF);
      if ((packed >> 8) & 0xFF) s << " show=" << Named(kShowCommands, (packed >> 8) & 0xFF);
      if (packed >> 16) s << " hotkey=" << Hex(packed >> 16);
      if (o[5]) s << " description=" << T(5);
      return s.str();
    }
    case OpCopyFiles:
      s << "copy-files " << T(0) << " " << T(1);
      if (o[2] & 0x4) s << " silent";
      if (o[2] & 0x80) s << " files-only";
      s << "  # flags " << Hex((uint32_t)o[2] & 0xFFFF);
      return s.str();
    case OpReboot:
      return o[0] == RebootGuard ? "reboot" : "reboot  # wrong guard " + Hex((uint32_t)o[0]);
    case OpWriteIni:
      if (!o[0] && !o[1] && !o[4]) return "flush-ini " + T(3);
      if (!o[4]) return "delete-ini " + T(3) + " " + T(0) + (o[1] ? " " + T(1) : "");
      return "write-ini " + T(3) + " " + (o[0] ? T(0) : "<none>") + " " + (o[1] ? T(1) : "<none>") + " " + T(2);
    case OpReadIni:
      return "read-ini " + V(0) + " " + T(3) + " " + T(1) + " " + T(2);
    case OpDeleteReg:
      if (!o[4]) return "delete-reg-value " + root(1) + " " + T(2) + " " + T(3);
      return "delete-reg-key " + root(1) + " " + T(2) + (o[4] & 2 ? " if-empty" : "");
    case OpWriteReg:
      s << (o[4] == RegKindDword ? "write-reg-dword " : o[4] == RegKindBinary ? "write-reg-binary "
                                                          : o[5] == 2        ? "write-reg-expand "
                                                                             : "write-reg ");
      s << root(0) << " " << T(1) << " " << T(2) << " ";
      if (o[4] == RegKindDword)
        s << I(3);
      else if (o[4] == RegKindBinary)
        s << "<data @" << o[3] << ">";
      else
        s << T(3);
      if (!((o[4] == RegKindDword && o[5] == 4) || (o[4] == RegKindBinary && o[5] == 3) ||
            (o[4] == RegKindText && (o[5] == 1 || o[5] == 2))))
        s << "  # kind " << o[4] << ", type " << o[5];
      return s.str();
    case OpReadReg:
      return std::string(o[4] ? "read-reg-dword " : "read-reg ") + V(0) + " " + root(1) + " " + T(2) + " " + T(3);
    case OpEnumReg:
      return std::string(o[4] ? "enum-reg-key " : "enum-reg-value ") + V(0) + " " + root(1) + " " + T(2) + " " +
             I(3);
    case OpFileClose:
      return "file-close " + V(0);
    case OpFileOpen: {
      uint32_t acc = (uint32_t)o[1];
      std::string mode = acc == 0x80000000u && o[2] == 3   ? "read"
                         : acc == 0x40000000u && o[2] == 2 ? "write"
                         : acc == 0x40000000u && o[2] == 4 ? "append"
                         : acc == 0xC0000000u && o[2] == 4 ? "update"
                                                           : Hex(acc) + " " + std::to_string(o[2]);
      return "file-open " + V(0) + " " + T(3) + " " + mode;
    }
    case OpFileWrite:
      return o[2] ? "file-write-byte " + V(0) + " " + I(1) : "file-write " + V(0) + " " + T(1);
    case OpFileRead:
      if (o[3]) return "file-read-byte " + V(1) + " " + V(0);
      return "file-read " + V(1) + " " + V(0) + " " + I(2);
    case OpFileSeek: {
      static const char* const m[] = {"start", "current", "end"};
      s << "file-seek " << V(0) << " " << I(2) << " "
        << (o[3] >= 0 && o[3] <= 2 ? m[o[3]] : std::to_string(o[3]).c_str());
      if (o[1] >= 0) s << " " << V(1);
      return s.str();
    }
    case OpFindClose:
      return "find-close " + V(0);
    case OpFindNext:
      return "find-next " + V(0) + " " + V(1);
    case OpFindFirst:
      return "find-first " + V(0) + " " + V(1) + " " + T(2);
    case OpWriteUninstaller:
      return "write-uninstaller " + T(0) + "  # patch list @" + std::to_string(o[1]) + ", buffer " +
             std::to_string(o[2]) + " bytes";
    case OpSectionField:
      if (o[2] >= 0) return "section-get " + V(1) + " " + I(0) + " " + Named(kSectionFields, o[2]);
      return "section-set " + I(0) + " " + Named(kSectionFields, -o[2] - 1) + " " +
             (o[2] == -1 ? T(4) : I(1)) + (o[3] ? " propagate" : "");
    case OpInstallType:
      if (o[3] && o[2]) return "set-install-type " + I(0);
      if (o[3]) return "get-install-type " + V(1);
      if (o[2]) return "set-install-type-name " + I(0) + " " + T(1);
      return "install-type-name " + V(1) + " " + I(0);
    case OpLockWindow:
      return o[0] ? "lock-window off" : "lock-window on";
    default:
      s << "raw-instruction " << in.opcode;
      for (int k = 0; k < OperandCount; ++k) s << " " << o[k];
      return s.str();
  }
}

// ---------------------------------------------------------------------------
// Data blocks
// ---------------------------------------------------------------------------

namespace {

using Reader = std::function<bool(uint64_t, void*, size_t)>;

bool IsBlockHeader(const DataBlockHeader& h) {
  return h.flags < BlockFlagLimit && h.signature == DataBlockSignature &&
         std::memcmp(h.magic, DataBlockMagic, DataBlockMagicSize) == 0;
}

// Decompresses the stream of a block and splits it into items. keep decides,
// once the header item is known, which items' bytes to keep.
bool ReadBlock(const Reader& read, uint64_t size, BlockInfo* out, std::string* error,
               const std::function<bool(const BlockInfo&, int32_t)>& keep, uint32_t crcSeed,
               bool crcSeeded) {
  // Find the header at a multiple of 512.
  DataBlockHeader h{};
  uint64_t b = 0;
  bool found = false;
  for (; b + DataBlockHeaderSize <= size; b += DataBlockAlign) {
    if (!read(b, &h, sizeof h)) break;
    if (IsBlockHeader(h)) {
      found = true;
      break;
    }
  }
  if (!found) {
    *error = "no KOVA data block found (this is not an installer built by kovac)";
    return false;
  }
  out->offset = b;
  out->header = h;
  out->located = true;
  if (h.totalLength < DataBlockHeaderSize || (uint64_t)h.totalLength > size - b) {
    *error = "the data block's total length " + std::to_string(h.totalLength) +
             " runs past the end of the file (the installer is damaged or incomplete)";
    return false;
  }
  out->crcPresent = !(h.flags & BlockFlagNoCrc);
  uint64_t end = b + h.totalLength - (out->crcPresent ? CrcTrailerSize : 0);
  if (end < b + DataBlockHeaderSize) {
    *error = "the data block is too short";
    return false;
  }
  std::vector<uint8_t> buf(1 << 16);
  if (out->crcPresent) {
    uint32_t crc = crcSeeded ? crcSeed : 0;
    uint64_t from = crcSeeded ? 0 : std::min<uint64_t>(CrcCoverageStart, end);
    if (b == 0 && !crcSeeded) from = 0;
    for (uint64_t p = from; p < end;) {
      size_t n = (size_t)std::min<uint64_t>(buf.size(), end - p);
      if (!read(p, buf.data(), n)) {
        *error = "cannot read the installer";
        return false;
      }
      crc = Crc32Update(crc, buf.data(), (int32_t)n);
      p += n;
    }
    uint32_t stored = 0;
    if (!read(end, &stored, 4)) {
      *error = "cannot read the CRC trailer";
      return false;
    }
    out->crcStored = stored;
    out->crcComputed = crc;
    out->crcOk = stored == crc;
    out->crcChecked = true;
  }

  std::unique_ptr<StreamDecoder> s = MakeStreamDecoder(h.flags);  // LZMA hook: either codec
  out->codec = DescribeStreamCodec(h.flags, read, b + DataBlockHeaderSize, end);  // LZMA hook
  s->nextIn = nullptr;
  s->availIn = 0;
  std::vector<uint8_t> in(1 << 16), outBuf(1 << 16);
  uint64_t inPos = b + DataBlockHeaderSize;
  // Item splitter.
  uint64_t pos = 0;          // stream position
  uint8_t lenBytes[4];
  int lenHave = 0;
  int64_t remaining = -1;    // bytes left in the current item, -1: reading a length
  bool headerDone = false;
  ItemInfo* current = nullptr;
  bool keepCurrent = false;
  int32_t dataStart = 0;
  auto feed = [&](const uint8_t* p, size_t n) -> bool {
    while (n) {
      if (remaining < 0) {
        lenBytes[lenHave++] = *p++;
        --n;
        ++pos;
        if (lenHave < 4) continue;
        lenHave = 0;
        int32_t len;
        std::memcpy(&len, lenBytes, 4);
        if (len < 0) {
          *error = "an item has a negative length " + std::to_string(len);
          return false;
        }
        remaining = len;
        if (!headerDone) {
          if (len != h.headerItemSize) {
            *error = "the header item's length " + std::to_string(len) +
                     " differs from the block header's " + std::to_string(h.headerItemSize);
            return false;
          }
          out->headerItem.reserve(len);
          current = nullptr;
          keepCurrent = true;
        } else {
          ItemInfo info;
          info.dataOffset = (int32_t)(pos - 4 - dataStart);
          info.length = len;
          out->items.push_back(info);
          current = &out->items.back();
          keepCurrent = keep(*out, info.dataOffset) && len <= (256 << 20);
        }
        if (remaining == 0 && !headerDone) {
          headerDone = true;
          dataStart = (int32_t)pos;
        }
        if (remaining == 0) remaining = -1;
        continue;
      }
      size_t take = (size_t)std::min<int64_t>(remaining, (int64_t)n);
      if (keepCurrent) {
        if (!headerDone)
          out->headerItem.append((const char*)p, take);
        else
          current->bytes.append((const char*)p, take);
      }
      p += take;
      n -= take;
      pos += take;
      remaining -= take;
      if (remaining == 0) {
        remaining = -1;
        if (!headerDone) {
          headerDone = true;
          dataStart = (int32_t)pos;
        }
      }
    }
    return true;
  };
  int stalls = 0;
  while (true) {
    if (s->availIn == 0 && inPos < end) {
      size_t n = (size_t)std::min<uint64_t>(in.size(), end - inPos);
      if (!read(inPos, in.data(), n)) {
        *error = "cannot read the installer";
        return false;
      }
      inPos += n;
      s->nextIn = in.data();
      s->availIn = (uint32_t)n;
    }
    uint32_t inBefore = s->availIn;
    s->nextOut = outBuf.data();
    s->availOut = (uint32_t)outBuf.size();
    int r = s->Step();
    size_t produced = outBuf.size() - s->availOut;
    if (!feed(outBuf.data(), produced)) return false;
    if (r == 4) break;
    if (r != 0) {
      *error = "the compressed stream is damaged (decoder result " + std::to_string(r) + ")";
      return false;
    }
    if (produced == 0 && s->availIn == inBefore) {
      if (inPos >= end || ++stalls > 2) {
        *error = "the compressed stream ends before its end marker (the installer is incomplete)";
        return false;
      }
    } else {
      stalls = 0;
    }
  }
  if (remaining >= 0 || lenHave) {
    *error = "the stream ends inside an item";
    return false;
  }
  if (!headerDone) {
    *error = "the stream holds no header item";
    return false;
  }
  out->streamSize = pos;
  return true;
}

// Items the inspector prints from: patch lists, uninstaller blocks and
// binary registry data.
std::set<int32_t> InterestingItems(const HeaderView& v) {
  std::set<int32_t> out;
  for (int i = 0; i < v.InstructionCount(); ++i) {
    Instruction in = v.Code(i);
    if (in.opcode == OpWriteUninstaller) out.insert(in.operands[1]);
    if (in.opcode == OpWriteReg && in.operands[4] == RegKindBinary) out.insert(in.operands[3]);
  }
  return out;
}

}  // namespace

bool ReadDataBlock(const std::string& file, BlockInfo* out, std::string* error, bool keepAll) {
  Reader read = [&](uint64_t off, void* buf, size_t n) {
    if (off + n > file.size()) return false;
    std::memcpy(buf, file.data() + off, n);
    return true;
  };
  return ReadBlock(read, file.size(), out, error, [keepAll](const BlockInfo&, int32_t) { return keepAll; }, 0,
                   false);
}

// ---------------------------------------------------------------------------
// Printing
// ---------------------------------------------------------------------------

namespace {

std::string HeaderFlags(uint32_t f) {
  static const NamedValue names[] = {{"details-shown", 1},     {"details-never", 2},
                                     {"colored-progress", 4},  {"silent", 8},
                                     {"silent-also", 16},      {"auto-close", 32},
                                     {"root-folder-refused", 128}, {"tree-custom-only", 256},
                                     {"tree-locked", 512},     {nullptr, 0}};
  std::string out;
  for (const NamedValue* p = names; p->name; ++p)
    if (f & p->value) out += std::string(out.empty() ? "" : " ") + p->name;
  uint32_t rest = f & ~0x3BFu;
  if (rest) out += (out.empty() ? "" : " ") + Hex(rest);
  return out.empty() ? "none" : out;
}

std::string BlockFlagsText(uint32_t f) {
  std::string out;
  if (f & BlockFlagUninstaller) out += " uninstaller";
  if (f & BlockFlagSilent) out += " silent";
  if (f & BlockFlagNoCrc) out += " no-crc";
  if (f & BlockFlagForceCrc) out += " force-crc";
  if (f & BlockFlagLzma) out += " lzma";  // LZMA hook
  return out.empty() ? " none" : out;
}

std::string ColorText(int32_t c) {
  if (c < 0) return "default";
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return buf;
}

std::string PageKindName(int k) {
  static const char* const names[] = {"license", "components", "directory", "install-files",
                                      "confirm", "completed", "custom"};
  return k >= 0 && k <= 6 ? names[k] : "kind " + std::to_string(k);
}

std::string SectionFlags(uint32_t f) {
  static const NamedValue names[] = {{"selected", Selected},    {"group-start", GroupStart},
                                     {"group-end", GroupEnd},    {"bold", Bold},
                                     {"readonly", ReadOnly},     {"expanded", Expanded},
                                     {"partly-selected", PartlySelected}, {nullptr, 0}};
  std::string out;
  for (const NamedValue* p = names; p->name; ++p)
    if (f & p->value) out += std::string(out.empty() ? "" : " ") + p->name;
  return out.empty() ? "unselected" : out;
}

}  // namespace

void PrintScript(const HeaderView& v, const InspectOptions& options, std::ostream& out) {
  const ScriptHeader& h = v.Header();
  out << "script header:\n";
  out << "  flags " << Hex(h.flags) << " (" << HeaderFlags(h.flags) << ")\n";
  out << "  install-dir " << v.Quoted(h.installDirDefault) << "\n";
  if (h.installRegKey)
    out << "  install-dir-registry " << Named(kRootKeys, h.installRegRoot) << " "
        << QuotePlainText(v.Coded(h.installRegKey)) << " " << QuotePlainText(v.Coded(h.installRegValue)) << "\n";
  if (h.installDirAppend) out << "  browse-subfolder " << v.Quoted(h.installDirAppend) << "\n";
  if (h.bgColorTop != -1)
    out << "  background " << ColorText(h.bgColorTop) << " " << ColorText(h.bgColorBottom) << " "
        << ColorText(h.bgTextColor) << "\n";
  if (h.logBgColor >= 0 || h.logTextColor >= 0)
    out << "  details-colors " << ColorText(h.logTextColor) << " " << ColorText(h.logBgColor) << "\n";
  out << "  license-background "
      << (h.licenseBgColor < 0 ? "system:" + std::to_string(-h.licenseBgColor) : ColorText(h.licenseBgColor))
      << "\n";
  for (int c = 0; c < CallbackCount; ++c)
    if (h.callbacks[c] >= 0) out << "  on " << Named(kCallbackNames, c) << " @" << h.callbacks[c] << "\n";
  for (int t = 0; t < InstallTypeEntries; ++t)
    if (h.installTypes[t])
      out << "  " << (t == CustomType ? "custom-type" : "install-type " + std::to_string(t)) << " "
          << v.Quoted(h.installTypes[t]) << "\n";
  out << "  blocks:";
  static const char* const names[] = {"pages", "sections", "code", "strings", "languages", "colors", "font", "data"};
  for (int b = 0; b < BlockTableSize; ++b)
    out << " " << names[b] << "=" << h.blocks[b].offset << "/" << h.blocks[b].count;
  out << "\n";

  out << "pages: " << v.PageCount() << "\n";
  for (int i = 0; i < v.PageCount(); ++i) {
    PageRecord p = v.Page(i);
    out << "  " << i << ": page " << PageKindName(p.dialogId == 0 ? CustomPage : p.kind) << " dialog "
        << p.dialogId << " flags " << Hex(p.flags);
    if (p.onPre >= 0) out << " pre=@" << p.onPre;
    if (p.onShow >= 0) out << " show=@" << p.onShow;
    if (p.onLeave >= 0) out << " leave=@" << p.onLeave;
    out << "\n      caption=" << v.Quoted(p.caption) << " back=" << v.Quoted(p.backText)
        << " next=" << v.Quoted(p.nextText) << " cancel=" << v.Quoted(p.cancelText) << "\n";
    out << "      description=" << v.Quoted(p.descText);
    if (p.enterText) out << " enter=" << v.Quoted(p.enterText);
    out << "\n      params:";
    for (int k = 0; k < 4; ++k) {
      int32_t x = p.params[k];
      bool isVar = (p.kind == DirectoryPage || p.kind == UninstallConfirmPage) && k == 3;
      if (p.kind == LicensePage && k == 0) {
        std::string lic = x < 0 ? v.Coded(x) : v.Coded(x);
        out << " license=" << (x < 0 ? "$(" + HeaderView::LangName(-x - 1) + ")" : "")
            << (lic.empty() ? "<none>"
                            : std::string(lic[0] == 2 ? "rtf" : "text") + "," + std::to_string(lic.size() - 1) +
                                  " bytes");
      } else if (isVar) {
        out << " " << VarName(x);
      } else if (p.kind == CompletedPage) {
        out << " " << x;
      } else {
        out << " " << (x ? v.Quoted(x) : "0");
      }
    }
    out << "\n";
  }
  out << "sections: " << v.SectionCount() << "\n";
  for (int i = 0; i < v.SectionCount(); ++i) {
    SectionRecord s = v.Section(i);
    out << "  " << i << ": " << (s.flags & GroupStart ? "group " : s.flags & GroupEnd ? "group end" : "section ")
        << (s.nameRef ? v.Quoted(s.nameRef) : (s.flags & GroupEnd) ? "" : "<hidden>") << " ["
        << SectionFlags(s.flags) << "] types " << Hex(s.typeMask) << " code @" << s.codeStart << " size "
        << s.codeSize << " instructions, " << s.sizeKb << " KB\n";
  }
  out << "languages: " << v.LanguageCount() << " (" << v.LangStringCount() << " texts each)\n";
  for (int l = 0; l < v.LanguageCount(); ++l) {
    LangTableHead t = v.Language(l);
    const BuiltinLanguage* b = BuiltinLanguageById(t.langId);
    out << "  " << l << ": " << (b ? b->name : "language") << " id " << Hex(t.langId) << " dialog-offset "
        << t.dialogOffset << (t.rtl ? " rtl" : "") << "\n";
    for (int n = 0; n < v.LangStringCount(); ++n) {
      std::string text =
          DecodeCodedText(v.Coded(-n - 1, l), [](int k) { return HeaderView::LangName(k); });
      if (text.size() > 90) text = text.substr(0, 87) + "...";
      out << "     " << HeaderView::LangName(n) << " " << QuoteScriptText(text) << "\n";
    }
  }
  if (v.ColorCount()) out << "control colours: " << v.ColorCount() << "\n";
  if (options.code) {
    // Where code ranges start, for the reader.
    std::map<int, std::string> starts;
    for (int i = 0; i < v.SectionCount(); ++i) {
      SectionRecord s = v.Section(i);
      if (s.codeStart >= 0)
        starts[s.codeStart] += "section " + (s.nameRef ? v.Quoted(s.nameRef) : std::to_string(i)) + "; ";
    }
    for (int c = 0; c < CallbackCount; ++c)
      if (h.callbacks[c] >= 0) starts[h.callbacks[c]] += std::string("on ") + Named(kCallbackNames, c) + "; ";
    for (int i = 0; i < v.PageCount(); ++i) {
      PageRecord p = v.Page(i);
      if (p.onPre >= 0) starts[p.onPre] += "page " + std::to_string(i) + " pre; ";
      if (p.onShow >= 0) starts[p.onShow] += "page " + std::to_string(i) + " show; ";
      if (p.onLeave >= 0) starts[p.onLeave] += "page " + std::to_string(i) + " leave; ";
    }
    for (int i = 0; i < v.InstructionCount(); ++i) {
      Instruction in = v.Code(i);
      if (in.opcode == OpCall && in.operands[0] > 0) starts[in.operands[0] - 1] += "function; ";
    }
    out << "code: " << v.InstructionCount() << " instructions\n";
    for (int i = 0; i < v.InstructionCount(); ++i) {
      auto it = starts.find(i);
      if (it != starts.end()) out << "  # " << it->second.substr(0, it->second.size() - 2) << "\n";
      char num[16];
      std::snprintf(num, sizeof num, "%6d", i);
      out << num << "  " << v.Disassemble(i) << "\n";
    }
  }
  if (options.strings) {
    out << "strings: " << v.StringBlock().size() << " bytes\n";
    const std::string& sb = v.StringBlock();
    size_t p = 0;
    while (p < sb.size()) {
      size_t e = sb.find('\0', p);
      if (e == std::string::npos) e = sb.size();
      out << "  " << p << ": "
          << QuoteScriptText(DecodeCodedText(sb.substr(p, e - p), [](int k) { return HeaderView::LangName(k); }))
          << "\n";
      p = e + 1;
    }
  }
}

namespace {

void PrintBlock(const BlockInfo& b, const std::string& what, std::ostream& out) {
  out << what << " data block at offset " << b.offset << ": flags" << BlockFlagsText(b.header.flags)
      << ", header item " << b.header.headerItemSize << " bytes, total length " << b.header.totalLength
      << " bytes\n";
  if (b.crcPresent && !b.crcChecked) return;
  if (!b.codec.empty()) out << "  codec " << b.codec << "\n";  // LZMA hook
  if (b.crcPresent)
    out << "  crc " << Hex(b.crcStored) << (b.crcOk ? " (matches)" : " (DOES NOT MATCH: computed " + Hex(b.crcComputed) + ")")
        << "\n";
  else
    out << "  no crc trailer\n";
  out << "  stream " << b.streamSize << " bytes: header item and " << b.items.size() << " data items\n";
}

bool InspectBlock(const Reader& read, uint64_t size, const std::string& what, const InspectOptions& options,
                  std::ostream& out, std::string* error, uint32_t crcSeed, bool seeded, int depth,
                  const std::string& stubBytes) {
  BlockInfo b;
  HeaderView view;
  bool viewOk = false;
  std::set<int32_t> wanted;
  auto keep = [&](const BlockInfo& info, int32_t dataOffset) {
    if (!viewOk) {
      std::string e;
      viewOk = view.Parse(info.headerItem, &e);
      if (viewOk) wanted = InterestingItems(view);
    }
    if (!viewOk) return false;
    if (wanted.count(dataOffset)) return true;
    // The item right behind a patch list is an uninstaller's block.
    if (!info.items.empty() && info.items.size() >= 2) {
      const ItemInfo& prev = info.items[info.items.size() - 2];
      if (wanted.count(prev.dataOffset)) {
        for (int i = 0; i < view.InstructionCount(); ++i) {
          Instruction in = view.Code(i);
          if (in.opcode == OpWriteUninstaller && in.operands[1] == prev.dataOffset) return true;
        }
      }
    }
    return false;
  };
  if (!ReadBlock(read, size, &b, error, keep, crcSeed, seeded)) {
    if (b.located) PrintBlock(b, what, out);
    return false;
  }
  PrintBlock(b, what, out);
  if (!viewOk) {
    std::string e;
    if (!view.Parse(b.headerItem, &e)) {
      *error = "the header item is not well formed: " + e;
      return false;
    }
  }
  PrintScript(view, options, out);
  out << "data items: " << b.items.size() << "\n";
  std::map<int32_t, std::string> uses;
  for (int i = 0; i < view.InstructionCount(); ++i) {
    Instruction in = view.Code(i);
    if (in.opcode == OpExtractFile) uses[in.operands[2]] += "file " + view.Quoted(in.operands[1]) + "; ";
    if (in.opcode == OpWriteReg && in.operands[4] == RegKindBinary) uses[in.operands[3]] += "registry data; ";
    if (in.opcode == OpWriteUninstaller) uses[in.operands[1]] += "uninstaller patch list; ";
  }
  for (size_t k = 0; k < b.items.size(); ++k) {
    const ItemInfo& it = b.items[k];
    auto u = uses.find(it.dataOffset);
    std::string use = u != uses.end() ? u->second.substr(0, u->second.size() - 2) : "";
    if (use.empty() && k > 0 && uses.count(b.items[k - 1].dataOffset) &&
        uses[b.items[k - 1].dataOffset].find("patch list") != std::string::npos)
      use = "uninstaller data block";
    out << "  @" << it.dataOffset << ": " << it.length << " bytes" << (use.empty() ? "" : "  " + use) << "\n";
  }
  // Look into the uninstaller: its block follows its patch list.
  if (depth == 0) {
    for (size_t k = 1; k < b.items.size(); ++k) {
      const ItemInfo& prev = b.items[k - 1];
      auto u = uses.find(prev.dataOffset);
      if (u == uses.end() || u->second.find("patch list") == std::string::npos) continue;
      const ItemInfo& blk = b.items[k];
      if (blk.bytes.size() != (size_t)blk.length) continue;
      // The uninstaller file is this installer's stub (patched) and the
      // block; its CRC covers the stub from byte 512.
      std::string patched = stubBytes;
      const std::string& list = prev.bytes;
      size_t p = 0;
      while (p + 8 <= list.size() && (uint8_t)list[p] != 0) {
        int32_t len, off;
        std::memcpy(&len, &list[p], 4);
        std::memcpy(&off, &list[p + 4], 4);
        if (len < 0 || off < 0 || (size_t)off + len > patched.size() || p + 8 + len > list.size()) break;
        std::memcpy(&patched[off], &list[p + 8], len);
        p += 8 + len;
      }
      uint32_t seed = 0;
      if (patched.size() > (size_t)CrcCoverageStart)
        seed = Crc32Update(0, (const uint8_t*)patched.data() + CrcCoverageStart,
                           (int32_t)(patched.size() - CrcCoverageStart));
      const std::string& bytes = blk.bytes;
      Reader sub = [&](uint64_t off, void* buf, size_t n) {
        if (off + n > bytes.size()) return false;
        std::memcpy(buf, bytes.data() + off, n);
        return true;
      };
      out << "\n";
      if (!InspectBlock(sub, bytes.size(), "uninstaller", options, out, error, seed, true, depth + 1, patched))
        return false;
      break;
    }
  }
  return true;
}

}  // namespace

bool InspectInstaller(const std::string& path, const InspectOptions& options, std::ostream& out,
                      std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot open \"" + path + "\"";
    return false;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, std::fclose);
  if (std::fseek(f, 0, SEEK_END) != 0) {
    *error = "cannot read \"" + path + "\"";
    return false;
  }
  long long size = ftello(f);
  Reader read = [f](uint64_t off, void* buf, size_t n) {
    if (fseeko(f, (off_t)off, SEEK_SET) != 0) return false;
    return std::fread(buf, 1, n, f) == n;
  };
  out << "installer " << path << ": " << size << " bytes\n";
  // The stub (bytes before the block) is kept for the uninstaller's CRC.
  BlockInfo probe;
  std::string stub;
  {
    DataBlockHeader h{};
    for (uint64_t b = 0; b + DataBlockHeaderSize <= (uint64_t)size; b += DataBlockAlign) {
      if (!read(b, &h, sizeof h)) break;
      if (IsBlockHeader(h)) {
        stub.resize(b);
        if (b && !read(0, &stub[0], b)) stub.clear();
        break;
      }
    }
  }
  out << "stub: " << stub.size() << " bytes\n";
  return InspectBlock(read, (uint64_t)size, "installer", options, out, error, 0, false, 0, stub);
}

}  // namespace kovac
