// The operand helpers every statement uses: texts (coded with variables,
// folders and named texts), numbers, variables, flag entries, colours,
// section and install type references.
#include <algorithm>
#include <cctype>

#include "builder/compiler.h"
#include "builder/spelling.h"
#include "builder/languages.h"
#include "builder/names.h"

namespace kovac {

// A token made by substitution keeps its own position, because offsets into its substituted text
// match no source column; otherwise the offset is added to the value's column, or to the token's
// column when valuePos has no file. Example: a value starting at column 10 with offset 3 gives
// column 13.
SourcePos Compiler::PosIn(const Token& t, size_t offset) const {
  if (t.substituted) return t.pos;
  SourcePos p = t.valuePos.file >= 0 ? t.valuePos : t.pos;
  p.col += (int)offset;
  return p;
}

// Returns a variable number, -2 for a numeric name out of range, or -1 when unknown so callers can
// try shell folders next. Only user variables are recorded in usedVars_. Example: "7" gives 7,
// "123" gives -2.
int Compiler::ResolveVariable(const std::string& name) {
  if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (name.size() > 2) return -2;
    int n = std::stoi(name);
    return n < VariableCount ? n : -2;
  }
  int64_t v;
  if (FindNamed(kFixedVariables, name, &v)) return (int)v;
  auto it = userVars_.find(name);
  if (it != userVars_.end()) {
    usedVars_.insert(name);
    return it->second;
  }
  return -1;
}

// The candidates are fixed variables, shell folders and user variables, each offered with a "$"
// prefix; with no close match the generic advice is returned instead.
std::string Compiler::Hint(const std::string& name) const {
  std::vector<std::string> names;
  for (const NamedValue* p = kFixedVariables; p->name; ++p) names.push_back(p->name);
  for (const ShellFolder* p = kShellFolders; p->name; ++p) names.push_back(p->name);
  for (auto& [n, v] : userVars_) names.push_back(n);
  std::string hint = DidYouMean(name, names, "$");
  return hint.empty() ? " (declare variables with var, write $$ for a dollar sign)" : hint;
}

// Digits name a built-in text directly and must stay below LsBuiltinCount. Any other name is
// looked up among built-in names, then user texts. A new name is created on first use: the third
// user text gets LsBuiltinCount + 2 and records where it first appeared.
int Compiler::LangStringNumber(const std::string& name, const SourcePos& pos) {
  if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (name.size() > 4 || std::stoi(name) >= LsBuiltinCount)
      Fail(pos, "expected a built-in text number below " + std::to_string(LsBuiltinCount) +
                    " (name your own texts)");
    return std::stoi(name);
  }
  int b = FindBuiltinLangString(name);
  if (b >= 0) return b;
  auto it = userStringIds_.find(name);
  if (it != userStringIds_.end()) return LsBuiltinCount + it->second;
  // An empty name is tested as '0', so it fails here too.
  if (!IsIdentStart(name.empty() ? '0' : name[0])) Fail(pos, "expected a text name after $(");
  int index = (int)prog_.userStrings.size();
  if (LsBuiltinCount + index >= 0x3FFF) Fail(pos, "too many texts");
  UserLangString u;
  u.name = name;
  u.number = LsBuiltinCount + index;
  u.firstUse = pos;
  prog_.userStrings.push_back(u);
  // Later uses of the same name return this number instead of adding another entry.
  userStringIds_[name] = index;
  return u.number;
}

// Literal bytes are copied, and "$$" becomes one literal byte. "$(name)" becomes CodeLangString
// plus a two-byte number; "$name" or "${name}" becomes a variable or shell-folder code. onlyLang
// receives the text number only when the whole text is a single "$(name)": "$(Welcome)" yields its
// number, while "$(Welcome)!" yields -1.
std::string Compiler::Encode(const Token& t, int* onlyLang) {
  const std::string& s = t.text;
  std::string out;
  int langs = 0, others = 0, lastLang = -1;
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = (uint8_t)s[i];
    if (c != '$') {
      // Bytes at or above CodeEscape would otherwise be read as codes, so they are prefixed to
      // stay literal.
      if (c >= CodeEscape) out += (char)CodeEscape;
      out += (char)c;
      ++i;
      ++others;
      continue;
    }
    SourcePos p = PosIn(t, i);
    if (i + 1 >= s.size()) Fail(p, "expected a name after $ (write $$ for a dollar sign)");
    char n = s[i + 1];
    if (n == '$') {
      out += '$';
      i += 2;
      ++others;
      continue;
    }
    if (n == '(') {
      // The name ends at the first ')' after "$(".
      size_t close = s.find(')', i + 2);
      if (close == std::string::npos) Fail(p, "expected ) after the text name in $(...)");
      std::string name = s.substr(i + 2, close - i - 2);
      if (name.empty()) Fail(p, "expected a text name inside $()");
      for (char ch : name)
        if (!IsIdentChar(ch)) Fail(p, "expected a text name of letters, digits and _ inside $()");
      int num = LangStringNumber(name, p);
      out += (char)CodeLangString;
      out += (char)CodeNumberLow(num);
      out += (char)CodeNumberHigh(num);
      ++langs;
      lastLang = num;
      i = close + 1;
      continue;
    }
    std::string name;
    size_t next;
    if (n == '{') {
      size_t close = s.find('}', i + 2);
      if (close == std::string::npos) Fail(p, "expected } after the name in ${...}");
      name = s.substr(i + 2, close - i - 2);
      next = close + 1;
    } else if (IsIdentChar(n)) {
      size_t j = i + 1;
      while (j < s.size() && IsIdentChar(s[j])) ++j;
      name = s.substr(i + 1, j - i - 1);
      next = j;
    } else {
      Fail(p, "expected a name after $ (write $$ for a dollar sign)");
    }
    int v = ResolveVariable(name);
    if (v == -2) Fail(p, "expected a variable number from 0 to 35");
    // Variable codes (v >= 0) take priority, so a variable shadows a shell folder of the same
    // name.
    if (v == VarPluginFolder) prog_.mentionsPluginFolder = true;  // plugin_calls.cpp
    if (v >= 0) {
      out += (char)CodeVariable;
      out += (char)CodeNumberLow(v);
      out += (char)CodeNumberHigh(v);
    } else if (const ShellFolder* f = FindShellFolder(name)) {
      out += (char)CodeShellFolder;
      out += (char)f->currentUser;
      out += (char)f->allUsers;
    } else {
      std::string shown = n == '{' ? "${" + name + "}" : "$" + name;
      // An unknown "${NAME}" with no lowercase letters reads like an unsubstituted define, so the
      // message names that possibility.
      if (n == '{' && !name.empty() && std::all_of(name.begin(), name.end(), [](char ch) {
            return IsIdentChar(ch) && !(ch >= 'a' && ch <= 'z');
          }))
        Fail(p, "unknown define, variable or folder " + shown + Hint(name));
      Fail(p, "unknown variable or folder " + shown + Hint(name));
    }
    ++others;
    i = next;
  }
  if (onlyLang) *onlyLang = (langs == 1 && others == 0) ? lastLang : -1;
  // Measured on the coded form, after Encode has dropped escapes and replaced names with codes.
  CheckTextLength(t, out);
  return out;
}

// The run expands every text into a buffer of TextSize bytes: a text whose
// own bytes do not fit is refused. One whose variables and named texts are
// only known at run time draws a warning when its own bytes alone come
// within kTextMargin of the limit (the variables' share is typically a
// path); shorter ones are not judged.
void Compiler::CheckTextLength(const Token& t, const std::string& coded) {
  constexpr size_t kLimit = TextSize - 1;
  constexpr size_t kTextMargin = 128;
  size_t fixed = 0;
  bool runTime = false;
  // An escape pair counts as one byte; a code byte at or above CodeVariable and its two number
  // bytes count as none, but they mark the text as filled in at run time. Example: "ab" followed
  // by a variable code gives fixed 2.
  for (size_t i = 0; i < coded.size(); ++i) {
    uint8_t c = (uint8_t)coded[i];
    if (c == CodeEscape) {
      ++i;
    } else if (c >= CodeVariable) {
      runTime = true;
      i += 2;
      continue;
    }
    ++fixed;
  }
  if (fixed > kLimit)
    Fail(t.pos, "this text is " + std::to_string(fixed) + " bytes long, and the installer cuts texts at " +
                    std::to_string(kLimit) + " bytes");
  // textWarnings_ holds positions already warned about, so a text compiled more than once at the
  // same place warns once.
  if (runTime && fixed > kLimit - kTextMargin &&
      textWarnings_.insert({t.pos.file, {t.pos.line, t.pos.col}}).second)
    diag_.Warning(t.pos, "this text is " + std::to_string(fixed) +
                             " bytes long before its variables and named texts are filled in; the installer "
                             "cuts texts at " + std::to_string(kLimit) + " bytes");
}

// A text that is exactly one named text becomes a reference to it; any other text is interned as
// coded bytes.
Operand Compiler::TextArg(const Token& t) {
  int lang = -1;
  std::string coded = Encode(t, &lang);
  if (lang >= 0) return Operand::R(LangRef(lang));
  return Operand::S(prog_.pool.Intern(coded));
}

Operand Compiler::TextArgNonZero(const Token& t) {
  Operand o = TextArg(t);
  // Only a pooled string changes kind; a named-text reference is returned unchanged.
  if (o.kind == Operand::Str) o.kind = Operand::StrNonZero;
  return o;
}

Operand Compiler::PlainText(const Token& t) {
  // The raw token text is interned without Encode, so "$" sequences stay literal and no length
  // check runs.
  return Operand{Operand::StrNonZero, prog_.pool.Intern(t.text)};
}

// "0x" selects hex, and a leading 0 followed by more digits selects octal: "010" gives 8, "0x1F"
// gives 31, "08" fails. A lone "-", a bare "0x" or any stray character fails. Magnitudes above
// 0xFFFFFFFF fail, and negatives go down to -0x80000000.
bool Compiler::ParseNumber(const std::string& s, int64_t* v) const {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && s[i] == '-') {
    neg = true;
    ++i;
  }
  if (i >= s.size()) return false;
  int radix = 10;
  if (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    radix = 16;
    i += 2;
    if (i >= s.size()) return false;
  } else if (s[i] == '0' && i + 1 < s.size()) {
    radix = 8;
    ++i;
  }
  uint64_t value = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    if (d >= radix) return false;
    value = value * radix + d;
    // Checked after every digit, so the uint64_t accumulator cannot overflow.
    if (value > 0xFFFFFFFFull) return false;
  }
  if (neg && value > 0x80000000ull) return false;
  *v = neg ? -(int64_t)value : (int64_t)value;
  return true;
}

// Symbol names are not looked up for option tokens. Names and numbers are both stored as the
// decimal text of their signed 32-bit value: 0xFFFFFFFF becomes "-1". A text containing "$" is
// left for the run to convert.
Operand Compiler::IntArg(const Token& t, const NamedValue* symbols) {
  int64_t v;
  if (t.kind != TokKind::Option && symbols && FindNamed(symbols, t.text, &v))
    return Operand::S(prog_.pool.Intern(std::to_string((int32_t)(uint32_t)v)));
  if (ParseNumber(t.text, &v))
    return Operand::S(prog_.pool.Intern(std::to_string((int32_t)(uint32_t)(int64_t)v)));
  if (t.text.find('$') != std::string::npos) return TextArg(t);
  Fail(t.kind == TokKind::Option ? t.valuePos : t.pos,
       "expected a number (or a variable holding one), found \"" + t.text + "\"");
}

// Same lookup as IntArg, but the value itself is returned. A "$" gets its own message, because the
// operand must be fixed when compiling.
int32_t Compiler::ConstArg(const Token& t, const NamedValue* symbols, const std::string& what) {
  int64_t v;
  if (symbols && FindNamed(symbols, t.text, &v)) return (int32_t)(uint32_t)v;
  if (ParseNumber(t.text, &v)) return (int32_t)(uint32_t)(int64_t)v;
  SourcePos p = t.kind == TokKind::Option ? t.valuePos : t.pos;
  if (t.text.find('$') != std::string::npos)
    Fail(p, "expected " + what + " (a fixed value: variables are not allowed here)");
  Fail(p, "expected " + what + ", found \"" + t.text + "\"");
}

int32_t Compiler::NamedArg(const Token& t, const NamedValue* symbols, const std::string& what) {
  int64_t v;
  // A quoted token never matches a name, even when its text is in the table.
  if (!t.quoted && FindNamed(symbols, t.text, &v)) return (int32_t)(uint32_t)v;
  Fail(t.kind == TokKind::Option ? t.valuePos : t.pos, "expected " + what + ", found \"" + t.text + "\"");
}

// Takes "$name" or "${name}" with an unquoted identifier body; "${count}" resolves "count".
// Unknown names that are shell folders get a message saying so.
int Compiler::VarArg(const Token& t) {
  SourcePos p = t.kind == TokKind::Option ? t.valuePos : t.pos;
  const std::string& s = t.text;
  if (t.quoted || s.size() < 2 || s[0] != '$')
    Fail(p, "expected a variable such as $0 or $count, found \"" + s + "\"");
  std::string name = s.substr(1);
  if (name.size() >= 2 && name.front() == '{' && name.back() == '}')
    name = name.substr(1, name.size() - 2);
  for (char c : name)
    if (!IsIdentChar(c)) Fail(p, "expected a single variable such as $0 or $count, found \"" + s + "\"");
  int v = ResolveVariable(name);
  if (v == -2) Fail(p, "expected a variable number from 0 to 35");
  if (v < 0) {
    if (FindShellFolder(name)) Fail(p, "$" + name + " is a folder; expected a variable");
    Fail(p, "unknown variable $" + name + Hint(name));
  }
  if (v == VarWizardWindow)
    Fail(p, "$HWND cannot be written (it always reads as the wizard window)");
  return v;
}

// A name from kExecFlags or a number, and either must fall in 0 to ExecFlagCount - 1.
int32_t Compiler::FlagArg(const Token& t, const char* what) {
  int32_t e = ConstArg(t, kExecFlags, what);
  if (e < 0 || e >= ExecFlagCount) Fail(t.pos, "expected a flag number from 0 to 12");
  return e;
}

Operand Compiler::CodedText(const std::string& coded) { return Operand::S(prog_.pool.Intern(coded)); }

// "default" returns -1. "system:N" is accepted only when allowSystem is set; it stores N in
// sysIndex and also returns -1. Otherwise the value must be exactly "#RRGGBB".
int32_t Compiler::ColorArg(const Token& t, bool allowSystem, int32_t* sysIndex) {
  const std::string& s = t.text;
  SourcePos p = t.kind == TokKind::Option ? t.valuePos : t.pos;
  if (s == "default") return -1;
  if (allowSystem && s.compare(0, 7, "system:") == 0) {
    int64_t v;
    if (!ParseNumber(s.substr(7), &v) || v < 0 || v > 40)
      Fail(p, "expected a system colour number from 0 to 40 after system:");
    if (sysIndex) *sysIndex = (int32_t)v;
    return -1;
  }
  if (s.size() == 7 && s[0] == '#') {
    uint32_t rgb = 0;
    for (size_t i = 1; i < 7; ++i) {
      char c = s[i];
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) Fail(p, "expected a colour as \"#RRGGBB\" (six hexadecimal digits)");
      rgb = rgb * 16 + d;
    }
    // COLORREF is 0x00BBGGRR.
    return (int32_t)(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
  }
  Fail(p, std::string("expected a colour as \"#RRGGBB\"") + (allowSystem ? ", system:N" : "") +
              " or default");
}

Operand Compiler::SectionArg(const Token& t) {
  // An unquoted identifier without "$" that is not a number becomes a deferred name. Its operand
  // value is its index in sectionRefs, which is resolved once all sections are known. Anything
  // else, such as "12", goes through IntArg.
  if (!t.quoted && IsIdentifier(t.text) && t.text.find('$') == std::string::npos) {
    int64_t v;
    if (!ParseNumber(t.text, &v)) {
      prog_.sectionRefs.push_back(NameRef{t.text, t.pos});
      return Operand{Operand::SectionText, (int32_t)prog_.sectionRefs.size() - 1};
    }
  }
  return IntArg(t);
}

Operand Compiler::TypeArg(const Token& t) {
  // The commands that take a type work on types 0 to 31: the installer
  // refuses the custom type's number (32) at run time, so it is refused here.
  int64_t number;
  if (IsWord(t, "custom") || (ParseNumber(t.text, &number) && (number < 0 || number >= InstallTypeCount)))
    Fail(t.pos, "expected an install type defined with install-type, or a number from 0 to 31 (the custom "
                "choice has no number these commands accept; get-install-type gives 32 for it, and "
                "custom-type names it)");
  // Names are deferred in typeRefs the same way as section names; numbers that passed the range
  // check go through IntArg.
  if (!t.quoted && IsIdentifier(t.text)) {
    prog_.typeRefs.push_back(NameRef{t.text, t.pos});
    return Operand{Operand::TypeText, (int32_t)prog_.typeRefs.size() - 1};
  }
  return IntArg(t);
}
}  // namespace kovac
