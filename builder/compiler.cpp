// Top level of the compiler: settings, languages and texts, pages,
// sections, callbacks and functions, and the operand helpers that every
// statement uses. Code statements are in code.cpp, the file command in
// files.cpp.
#include "builder/compiler.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "builder/languages.h"
#include "builder/names.h"
#include "resources/resource_ids.h"

namespace fs = std::filesystem;

namespace kovac {

// ---------------------------------------------------------------------------
// Args
// ---------------------------------------------------------------------------

Args::Args(Compiler& c, const Line& line, size_t start, const char* command)
    : c_(c), command_(command) {
  // Positional tokens keep their order for Take/Peek. Options go into a map by key, so their order
  // on the line does not matter and a repeated key is refused at once.
  for (size_t k = start; k < line.tokens.size(); ++k) {
    const Token& t = line.tokens[k];
    if (t.kind == TokKind::Option) {
      if (options_.count(t.key))
        c_.Fail(t.pos, "option " + t.key + "= is given twice");
      options_[t.key] = &t;
    } else {
      positional_.push_back(&t);
    }
  }
  // Works out the column just past the last token, so that "expected ..." errors for a missing
  // argument point at the end of the line. Example: a quoted "abc" at column 10 is 3 + 2 = 5
  // characters long, so endPos_ is column 16. An option id=5 counts 1 + 2 + 1 = 4.
  if (!line.tokens.empty()) {
    const Token& last = line.tokens.back();
    endPos_ = last.pos;
    size_t len = last.text.size() + (last.kind == TokKind::Option ? last.key.size() + 1 : 0) +
                 (last.quoted ? 2 : 0);
    endPos_.col += (int)len + 1;
  }
}

// Looks ahead without consuming anything and returns nullptr once past the last positional token.
// Callers use this to decide whether an optional argument is there.
const Token* Args::Peek(size_t ahead) const {
  return next_ + ahead < positional_.size() ? positional_[next_ + ahead] : nullptr;
}

// Consumes the next positional token. If none is left, it reports "expected <what>" at the
// end-of-line position instead of at any token.
const Token& Args::Take(const std::string& what) {
  if (next_ >= positional_.size()) c_.Fail(endPos_, "expected " + what);
  return *positional_[next_++];
}

// Consumes the next token only if it is the unquoted word w. A quoted "{" or a mismatch leaves the
// cursor where it was.
bool Args::TakeWord(const char* w) {
  const Token* t = Peek();
  if (t && t->kind == TokKind::Word && t->text == w) {
    ++next_;
    return true;
  }
  return false;
}

// Takes a run of allowed bare words in any order and stops at the first token that is not one.
// Whatever stops the run is left for End to report. A word given twice is an error; any other word
// simply ends the run.
std::set<std::string> Args::TakeFlags(std::initializer_list<const char*> allowed) {
  std::set<std::string> out;
  while (const Token* t = Peek()) {
    if (t->kind != TokKind::Word) break;
    bool ok = false;
    for (const char* a : allowed) ok = ok || t->text == a;
    if (!ok) break;
    if (out.count(t->text)) c_.Fail(t->pos, "\"" + t->text + "\" is given twice");
    out.insert(t->text);
    ++next_;
  }
  return out;
}

// Must be called after every Option lookup for the statement. Any option never asked for through
// Option() is reported here as unknown, and so is any leftover positional token.
void Args::End() {
  if (next_ < positional_.size()) {
    const Token* t = positional_[next_];
    c_.Fail(t->pos, std::string("expected the end of the line after ") + command_ +
                        " (found \"" + t->text + "\")");
  }
  for (auto& [key, tok] : options_) {
    if (!usedOptions_.count(key))
      c_.Fail(tok->pos, "unknown option " + key + "= for " + command_);
  }
}

// Asking for an option marks it as used. An option that is allowed only in some branches, such as
// accept= on a page, is therefore refused by End in the other branches.
const Token* Args::Option(const char* key) {
  auto it = options_.find(key);
  if (it == options_.end()) return nullptr;
  usedOptions_.insert(key);
  return it->second;
}

// ---------------------------------------------------------------------------
// Compiler: driver
// ---------------------------------------------------------------------------

Compiler::Compiler(Diagnostics& diag, Preprocessor& pp, Program& program)
    : diag_(diag), pp_(pp), prog_(program), lines_(pp.Lines()) {
  // The uninstaller Part carries its own marker, which PageStatement reads to pick the uninstall
  // texts.
  prog_.uninstaller.uninstaller = true;
}

// Records the error and then throws, so the rest of the statement is abandoned. TopLevel and
// GroupBody catch StatementError per line and go on with the next statement, which lets one run
// report many errors.
void Compiler::Fail(const SourcePos& pos, const std::string& message) {
  diag_.Error(pos, message);
  throw StatementError();
}

namespace {

// Accepts a name whose first character passes IsIdentStart; later characters may also be '-' or
// '.'. Used for function, section, language and install type ids.
bool IsIdentifier(const std::string& s) {
  if (s.empty() || !IsIdentStart(s[0])) return false;
  for (char c : s)
    if (!IsIdentChar(c) && c != '-' && c != '.') return false;
  return true;
}

std::string Lower(std::string s) {
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  for (char& c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

}  // namespace

// A FatalError, thrown when diagnostics report too many errors, ends compilation without the final
// checks in Finish. StatementErrors never reach this point.
void Compiler::Run() {
  try {
    TopLevel(lines_.size(), false);
    Finish();
  } catch (const FatalError&) {
  }
}


// Reads top-level statements up to end. With inUninstall set it is the body of an uninstall block.
// It returns true only when it consumes the } that closes that block. It returns false when it
// runs out of lines, which the caller reports as an unclosed block.
bool Compiler::TopLevel(size_t end, bool inUninstall) {
  Part& part = inUninstall ? prog_.uninstaller : prog_.installer;
  while (cur_ < end) {
    // Checked before each statement so that a flood of errors stops the run instead of going on to
    // the end.
    if (diag_.TooMany()) throw FatalError();
    const Line& line = lines_[cur_++];
    const Token& cmd = line.tokens.front();
    // Reset on every line because the nested call for an uninstall block points part_ at the
    // uninstaller.
    part_ = &part;
    try {
      if (ClosesBlock(line)) {
        if (inUninstall) {
          if (line.tokens.size() > 1)
            diag_.Error(line.tokens[1].pos, "expected the end of the line after }");
          return true;
        }
        Fail(cmd.pos, "unexpected } (no block is open here)");
      }
      if (cmd.kind != TokKind::Word)
        Fail(cmd.pos, "expected a statement (a command word), found a string");
      const std::string& w = cmd.text;
      // A lone word ending in ':' such as "retry:" is a label, which only code bodies accept.
      if (line.tokens.size() == 1 && w.size() > 1 && w.back() == ':')
        Fail(cmd.pos, "labels belong inside a section, function or callback");
      Args a(*this, line, 1, w.c_str());
      if (w == "uninstall") {
        if (inUninstall) Fail(cmd.pos, "uninstall blocks cannot be nested");
        if (!a.TakeWord("{") || !a.AtEnd())
          Fail(a.EndPos(), "expected { after uninstall");
        a.End();
        if (prog_.hasUninstaller) Fail(cmd.pos, "there is already an uninstall block");
        prog_.hasUninstaller = true;
        // Recurses with inUninstall set so that the same statement set fills prog_.uninstaller.
        // cur_ is shared, so on return it is already past the closing }.
        if (!TopLevel(end, true))
          diag_.Error(cmd.pos, "expected } to close the uninstall block opened here");
        // Restores part_, which the nested call left pointing at the uninstaller.
        part_ = &part;
        continue;
      }
      if (w == "section" || w == "group") {
        SectionStatement(line, a, part, w == "group", inUninstall, false);
        continue;
      }
      if (w == "page") {
        PageStatement(line, a, part);
        continue;
      }
      if (w == "on") {
        CallbackStatement(line, a, part, inUninstall);
        continue;
      }
      if (w == "function") {
        FunctionStatement(line, a, inUninstall);
        continue;
      }
      // Setting returns false for words it does not know. Only then is the statement reported as
      // unknown.
      if (Setting(line, cmd, a, part, inUninstall)) continue;
      Fail(cmd.pos, "unknown statement \"" + w +
                        "\" (expected a setting, page, section, group, function or on)");
    } catch (const StatementError&) {
      // When the failed line opened a block, its body is skipped as a whole. Otherwise the body's
      // lines would be read as top-level statements and give a cascade of errors.
      if (OpensBlock(line)) cur_ = SkipBlockLines(lines_, cur_);
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

bool Compiler::Setting(const Line& line, const Token& cmd, Args& a, Part& part,
                       bool inUninstall) {
  const std::string& w = cmd.text;
  // A bare "silent" with nothing after it means on. Fail throws, so the lambda never falls off its
  // end.
  auto onOff = [&](const char* what) -> bool {
    if (a.AtEnd()) return true;
    const Token& t = a.Take(what);
    if (IsWord(t, "on")) return true;
    if (IsWord(t, "off")) return false;
    Fail(t.pos, std::string("expected on or off after ") + w);
  };
  auto setFlag = [&](uint32_t bit, bool on) {
    if (on)
      part.flags |= bit;
    else
      part.flags &= ~bit;
  };
  // Settings stored in prog_ rather than in a Part are refused inside the uninstall block.
  auto globalOnly = [&]() {
    if (inUninstall)
      Fail(cmd.pos, w + " applies to the whole script (expected it outside the uninstall block)");
  };

  if (w == "name") {
    globalOnly();
    const Token& t = a.Take("the product name");
    a.End();
    if (nameGiven_) Fail(cmd.pos, "the name is already given");
    nameGiven_ = true;
    prog_.name = t.text;
    int id = prog_.pool.Intern(Encode(t));
    // Override index -1 is the text for every language that has no entry of its own, as
    // TextStatement does with no language given. The name is shared by both parts.
    prog_.installer.overrides[LsName][-1] = id;
    prog_.uninstaller.overrides[LsName][-1] = id;
    return true;
  }
  if (w == "caption" || w == "branding") {
    const Token& t = a.Take("a text");
    a.End();
    int n = w == "caption" ? LsCaption : LsBranding;
    int id = prog_.pool.Intern(Encode(t));
    // Inside the uninstall block only the uninstaller changes. Outside it, the caption goes to the
    // installer alone while a branding line is copied to both.
    if (inUninstall) {
      part.overrides[n][-1] = id;
    } else {
      // The installer's caption is its own; a branding line is shared.
      prog_.installer.overrides[n][-1] = id;
      if (n == LsBranding) prog_.uninstaller.overrides[n][-1] = id;
    }
    return true;
  }
  if (w == "install-dir") {
    const Token& t = a.Take("the default install folder");
    a.End();
    part.installDirDefault = TextArg(t);
    return true;
  }
  if (w == "install-dir-registry") {
    const Token& root = a.Take("a registry root such as HKLM");
    int32_t r = NamedArg(root, kRootKeys, "a registry root such as HKLM or HKCU");
    // A root that maps to 0 is refused, because the install folder is read from the registry at a
    // fixed root.
    if (r == 0) Fail(root.pos, "expected a fixed registry root such as HKLM or HKCU (HKCTX is decided at run time)");
    const Token& key = a.Take("a registry key");
    const Token& value = a.Take("a value name");
    a.End();
    if (key.text.empty()) Fail(key.pos, "expected a registry key (not an empty text)");
    part.installRegRoot = (uint32_t)r;
    part.installRegKey = PlainText(key);
    part.installRegValue = PlainText(value);
    return true;
  }
  if (w == "browse-subfolder") {
    const Token& t = a.Take("a folder name");
    a.End();
    // An empty folder name stores raw 0, the value that stands for "no text" elsewhere in this
    // file. Any other text must not be empty at run time.
    part.installDirAppend = t.text.empty() ? Operand::R(0) : TextArgNonZero(t);
    return true;
  }
  if (w == "silent") {
    bool on = onOff("on or off");
    a.End();
    setFlag(HeaderFlagSilent, on);
    return true;
  }
  if (w == "auto-close") {
    bool on = onOff("on or off");
    a.End();
    setFlag(HeaderFlagAutoClose, on);
    return true;
  }
  if (w == "details-list") {
    const Token& t = a.Take("shown, hidden or never");
    a.End();
    // Both bits are cleared first, so the last details-list wins and "hidden" leaves neither set.
    part.flags &= ~(HeaderFlagDetailsShown | HeaderFlagDetailsNever);
    if (IsWord(t, "shown"))
      part.flags |= HeaderFlagDetailsShown;
    else if (IsWord(t, "never"))
      part.flags |= HeaderFlagDetailsNever;
    else if (!IsWord(t, "hidden"))
      Fail(t.pos, "expected shown, hidden or never");
    return true;
  }
  if (w == "details-colors") {
    const Token& text = a.Take("a text colour");
    const Token& back = a.Take("a background colour");
    auto flags = a.TakeFlags({"progress"});
    a.End();
    // ColorArg returns -1 for "default", and that is stored as is for these colours.
    part.logTextColor = ColorArg(text, false);
    part.logBgColor = ColorArg(back, false);
    setFlag(HeaderFlagColoredProgress, flags.count("progress") > 0);
    return true;
  }
  if (w == "root-folder") {
    const Token& t = a.Take("allowed or refused");
    a.End();
    if (IsWord(t, "refused"))
      part.flags |= HeaderFlagNoRootDir;
    else if (IsWord(t, "allowed"))
      part.flags &= ~HeaderFlagNoRootDir;
    else
      Fail(t.pos, "expected allowed or refused");
    return true;
  }
  if (w == "component-tree") {
    auto flags = a.TakeFlags({"custom-only", "locked", "normal"});
    // At least one of the three words is required. The error points at the token that stopped the
    // run, or at the end of the line.
    if (flags.empty()) Fail(a.Peek() ? a.Peek()->pos : a.EndPos(), "expected custom-only, locked or normal");
    a.End();
    // Clearing both bits makes "normal" mean neither. Naming the statement again replaces the
    // earlier setting instead of adding to it.
    part.flags &= ~(HeaderFlagCustomTreeOnly | HeaderFlagNoSectionClicks);
    if (flags.count("normal") && flags.size() > 1)
      Fail(cmd.pos, "expected normal on its own");
    if (flags.count("custom-only")) part.flags |= HeaderFlagCustomTreeOnly;
    if (flags.count("locked")) part.flags |= HeaderFlagNoSectionClicks;
    return true;
  }
  if (w == "background") {
    const Token& top = a.Take("the top colour");
    const Token& bottom = a.Take("the bottom colour");
    // The caption colour is optional and is taken only if a positional token is still left.
    const Token* text = a.AtEnd() ? nullptr : &a.Take("the caption colour");
    const Token* font = a.Option("font");
    const Token* size = a.Option("size");
    const Token* weight = a.Option("weight");
    auto flags = a.TakeFlags({"italic"});
    a.End();
    part.bgColorTop = ColorArg(top, false);
    part.bgColorBottom = ColorArg(bottom, false);
    part.bgTextColor = text ? ColorArg(*text, false) : -1;
    // The top colour cannot be "default" (-1). The bottom and caption colours may be.
    if (part.bgColorTop == -1) Fail(top.pos, "expected a colour such as \"#003366\"");
    int32_t pts = size ? ConstArg(*size, nullptr, "a size in points") : 24;
    int32_t wt = weight ? ConstArg(*weight, nullptr, "a font weight such as 700") : 700;
    std::string face = font ? font->text : "Arial";
    // The face check can fail only when font= was given, since the default is five characters.
    // LOGFONTA keeps 32 bytes for the face, and the zero fill supplies the terminator.
    if (face.size() > 31) Fail(font->valuePos, "expected a font name of at most 31 characters");
    // With no size= option pts is 24, so size can only be null here when the range check passes.
    if (pts <= 0 || pts > 1000) Fail(size->valuePos, "expected a size from 1 to 1000 points");
    // LOGFONTA: height, width, escapement, orientation, weight, italic,
    // underline, strike-out, charset, precisions, quality, pitch, face.
    uint8_t* f = part.bgFont;
    std::fill(f, f + BgFontSize, 0);
    // A negative LOGFONT height asks for the character height. Adding 36 before dividing by 72
    // rounds to the nearest pixel. Example: 24 points gives -(2304 + 36) / 72 = -32, and 10 points
    // gives -(960 + 36) / 72 = -13.
    int32_t height = -(pts * 96 + 36) / 72;  // characters of pts points at 96 dpi
    std::memcpy(f + 0, &height, 4);
    std::memcpy(f + 16, &wt, 4);
    f[20] = flags.count("italic") ? 1 : 0;
    f[23] = 1;  // DEFAULT_CHARSET
    std::memcpy(f + 28, face.data(), face.size());
    return true;
  }
  if (w == "license-background") {
    const Token& t = a.Take("a colour");
    a.End();
    int32_t sys = -1;
    // "default" yields c = -1 with no system index, so it is refused here.
    int32_t c = ColorArg(t, true, &sys);
    // A system colour is stored negated, so system:5 becomes -5. A #RRGGBB value is a COLORREF,
    // which is never negative, so the two forms cannot be confused.
    if (sys >= 0)
      part.licenseBgColor = -sys;
    else if (c < 0)
      Fail(t.pos, "expected a colour such as \"#FFFFFF\" or system:5");
    else
      part.licenseBgColor = c;
    return true;
  }
  if (w == "crc-check") {
    globalOnly();
    const Token& t = a.Take("on, off or forced");
    a.End();
    // Clearing both bits first makes "on" leave neither set and the last crc-check win.
    prog_.blockFlags &= ~(BlockFlagNoCrc | BlockFlagForceCrc);
    if (IsWord(t, "off"))
      prog_.blockFlags |= BlockFlagNoCrc;
    else if (IsWord(t, "forced"))
      prog_.blockFlags |= BlockFlagForceCrc;
    else if (!IsWord(t, "on"))
      Fail(t.pos, "expected on, off or forced");
    return true;
  }
  if (w == "install-type") {
    const Token& id = a.Take("an install type id");
    const Token& name = a.Take("the install type's name");
    a.End();
    // "custom" is kept out because TypeArg gives it a fixed meaning.
    if (id.kind != TokKind::Word || !IsIdentifier(id.text) || id.text == "custom")
      Fail(id.pos, "expected an install type id (a name such as full)");
    // Ids must be unique within one Part; the installer and the uninstaller each have their own
    // list.
    for (const InstallTypeDef& t : part.installTypes)
      if (t.id == id.text) Fail(id.pos, "install type " + id.text + " is already defined");
    if (part.installTypes.size() >= (size_t)InstallTypeCount)
      Fail(id.pos, "too many install types (at most 32)");
    if (name.text.empty()) Fail(name.pos, "expected a name that is not empty");
    // The source position is kept with the id so that later checks can point at the definition.
    part.installTypes.push_back(InstallTypeDef{id.text, TextArgNonZero(name), id.pos});
    return true;
  }
  if (w == "custom-type") {
    const Token& name = a.Take("the custom type's name");
    a.End();
    if (name.text.empty()) Fail(name.pos, "expected a name that is not empty");
    part.customType = TextArgNonZero(name);
    return true;
  }
  if (w == "text") {
    TextStatement(a, inUninstall ? &part : nullptr);
    return true;
  }
  if (w == "language") {
    globalOnly();
    LanguageStatement(a);
    return true;
  }
  if (w == "var") {
    globalOnly();
    // "var" needs at least one name but takes any number, for example "var $count $total".
    if (a.AtEnd()) Fail(a.EndPos(), "expected a variable name such as $count");
    while (!a.AtEnd()) {
      const Token& t = a.Take("a variable name");
      if (t.kind != TokKind::Word || t.text.size() < 2 || t.text[0] != '$' ||
          !IsIdentStart(t.text[1]))
        Fail(t.pos, "expected a variable name such as $count");
      std::string name = t.text.substr(1);
      for (char ch : name)
        if (!IsIdentChar(ch)) Fail(t.pos, "expected a variable name of letters, digits and _");
      // A name already taken by a fixed variable, an earlier var or a shell folder is refused.
      // Without this check, $name in texts would resolve to the other meaning first.
      if (FindShellFolder(name) || ResolveVariable(name, t.pos, false) >= 0)
        Fail(t.pos, "$" + name + " is already a variable or folder name");
      static const int kFree[] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                  29, 30, 31, 32, 33, 34, 35};
      // Each new variable takes the next entry of kFree in declaration order. The first var gets
      // kFree[0] and the seventeenth gets the last entry; an eighteenth fails.
      size_t n = userVars_.size();
      if (n >= sizeof(kFree) / sizeof(kFree[0]))
        Fail(t.pos, "too many variables (at most 17 named variables, besides $0 to $9)");
      userVars_[name] = kFree[n];
      userVarPos_[name] = t.pos;
    }
    a.End();
    return true;
  }
  (void)line;
  return false;
}

// A given part means the text applies only to that part, which is the uninstall block. A null part
// means a top-level text shared by both parts.
void Compiler::TextStatement(Args& a, Part* part) {
  // text [LANGUAGE] NAME VALUE
  const Token& first = a.Take("a text name");
  const Token* nameTok = &first;
  int lang = -1;
  // With two or more tokens left, the first is read as a language. That language must already have
  // been declared by an earlier language statement in this script.
  if (a.Left() >= 2) {
    bool found = false;
    for (size_t k = 0; k < prog_.languages.size(); ++k) {
      if (prog_.languages[k].name == first.text) {
        lang = (int)k;
        found = true;
      }
    }
    if (!found) {
      // A built-in language that is simply not declared yet gets its own message, which says to
      // declare it first.
      if (FindBuiltinLanguage(first.text))
        Fail(first.pos, "language " + first.text + " is not used by this script (expected language " +
                            first.text + " before this text)");
      Fail(first.pos, "expected a language used by this script before the text name");
    }
    nameTok = &a.Take("a text name");
  }
  const Token& value = a.Take("the text");
  a.End();
  if (nameTok->kind != TokKind::Word || !IsIdentStart(nameTok->text[0]))
    Fail(nameTok->pos, "expected a text name such as Caption or MyMessage");
  for (char ch : nameTok->text)
    if (!IsIdentChar(ch)) Fail(nameTok->pos, "expected a text name of letters, digits and _");
  // The name may be a built-in text or a user text. The first text statement for a new name
  // creates its entry, and marking it defined stops Finish from reporting it.
  int n = LangStringNumber(nameTok->text, nameTok->pos);
  if (n >= LsBuiltinCount) prog_.userStrings[n - LsBuiltinCount].defined = true;
  int id = prog_.pool.Intern(Encode(value));
  if (part) {
    part->overrides[n][lang] = id;
  } else {
    prog_.installer.overrides[n][lang] = id;
    // As with caption above, a top-level Caption text goes to the installer only; every other text
    // is shared.
    if (n != LsCaption) prog_.uninstaller.overrides[n][lang] = id;
  }
}

void Compiler::LanguageStatement(Args& a) {
  // language NAME [id=LANGID] [rtl] [dialog-offset=N]
  const Token& name = a.Take("a language name such as english or german");
  const Token* id = a.Option("id");
  const Token* offset = a.Option("dialog-offset");
  auto flags = a.TakeFlags({"rtl"});
  a.End();
  if (name.kind != TokKind::Word || !IsIdentifier(name.text))
    Fail(name.pos, "expected a language name such as english or german");
  for (const LanguageDef& l : prog_.languages)
    if (l.name == name.text) Fail(name.pos, "language " + name.text + " is already used");
  LanguageDef def;
  def.name = name.text;
  def.pos = name.pos;
  // For a built-in language the index is found by scanning the null-terminated kBuiltinLanguages
  // table for the matching pointer.
  const BuiltinLanguage* b = FindBuiltinLanguage(name.text);
  if (b) {
    def.langId = b->langId;
    for (int k = 0; kBuiltinLanguages[k]; ++k)
      if (kBuiltinLanguages[k] == b) def.builtin = k;
  } else if (!id) {
    Fail(name.pos, "unknown language " + name.text +
                       " (expected english or german, or id=LANGID for a language of your own)");
  }
  // id= also overrides the id of a built-in language, not only supplies one for an unknown one.
  if (id) {
    int32_t v = ConstArg(*id, nullptr, "a language id such as 0x0407");
    if (v <= 0 || v > 0xFFFF) Fail(id->valuePos, "expected a language id from 1 to 0xFFFF");
    def.langId = (uint16_t)v;
  }
  if (offset) def.dialogOffset = ConstArg(*offset, nullptr, "a dialog number offset");
  def.rtl = flags.count("rtl") ? 1 : 0;
  prog_.languages.push_back(def);
  languagesGiven_ = true;
}

// ---------------------------------------------------------------------------
// Pages
// ---------------------------------------------------------------------------

namespace {

// Reads a license file into the form the license page streams: a format
// byte (1 plain text, 2 rich text) and the text. Plain text gets CR LF line
// ends, which the rich-text control expects.
bool ReadLicense(Preprocessor& pp, const std::string& path, std::string* out, std::string* error) {
  std::string text;
  if (!pp.ReadSource(path, "license file", &text, error)) return false;
  if (text.find('\0') != std::string::npos) {
    *error = "the license file \"" + path + "\" contains a NUL byte (expected a text or RTF file)";
    return false;
  }
  // A UTF-8 byte order mark is dropped, so that neither the RTF prefix test nor the text itself
  // sees those bytes.
  if (text.size() >= 3 && (uint8_t)text[0] == 0xEF && (uint8_t)text[1] == 0xBB &&
      (uint8_t)text[2] == 0xBF)
    text.erase(0, 3);
  bool rtf = text.compare(0, 5, "{\\rtf") == 0;
  std::string body;
  if (rtf) {
    body = text;
  } else {
    for (size_t i = 0; i < text.size(); ++i) {
      // Only a bare LF gets a CR added, so existing CR LF pairs stay as they are. Example:
      // "a\nb\r\nc" becomes "a\r\nb\r\nc".
      if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) body += '\r';
      body += text[i];
    }
  }
  *out = std::string(1, rtf ? '\x02' : '\x01') + body;
  return true;
}

}  // namespace

// Builds one PageDef and appends it to part.pages in script order. Each kind fills its default
// texts and dialog, then the options common to all pages may replace them. End comes last, so
// options that no branch asked for are reported.
void Compiler::PageStatement(const Line& line, Args& a, Part& part) {
  const Token& kindTok = a.Take("a page kind (license, components, directory, install-files, confirm or custom)");
  PageDef p;
  p.pos = kindTok.pos;
  bool un = part.uninstaller;
  auto textOpt = [&](const char* key, Operand& field) {
    if (const Token* t = a.Option(key)) field = TextArg(*t);
  };
  auto funcOpt = [&](const char* key, int& field) {
    if (const Token* t = a.Option(key)) {
      if (t->quoted || !IsIdentifier(t->text)) Fail(t->valuePos, "expected a function name");
      field = FunctionRef(nullptr, *t, true);
    }
  };
  // Raw 0 marks a text that is not set. Page kinds that have a caption, description or enter text
  // replace these defaults.
  p.caption = Operand::R(0);
  p.backText = Operand::R(LangRef(LsBackButton));
  p.nextText = Operand::R(LangRef(LsNextButton));
  p.cancelText = Operand::R(LangRef(LsCancelButton));
  p.enterText = Operand::R(0);
  p.descText = Operand::R(0);
  if (IsWord(kindTok, "license")) {
    p.kind = LicensePage;
    p.dialogId = IDD_LICENSE;
    p.caption = Operand::R(LangRef(LsLicenseCaption));
    p.descText = Operand::R(LangRef(LsLicenseDescription));
    const Token& file = a.Take("the license file");
    std::string body, error;
    fs::path path = file.text;
    // A relative license path is resolved against the folder of the file that holds the page
    // statement, not the working directory.
    if (path.is_relative()) path = fs::path(pp_.DirOf(file.pos)) / path;
    if (!ReadLicense(pp_, path.string(), &body, &error)) Fail(file.pos, error);
    // One license file per language: english="en.txt" german="de.rtf".
    std::map<int, int> perLang;
    for (size_t li = 0; li < prog_.languages.size(); ++li) {
      // Only languages declared before this page statement can be used as option keys. For any
      // other name, End reports an unknown option.
      if (const Token* t = a.Option(prog_.languages[li].name.c_str())) {
        fs::path lp = t->text;
        if (lp.is_relative()) lp = fs::path(pp_.DirOf(t->pos)) / lp;
        std::string lbody;
        if (!ReadLicense(pp_, lp.string(), &lbody, &error)) Fail(t->valuePos, error);
        perLang[(int)li] = prog_.pool.Intern(lbody);
      }
    }
    int bodyId = prog_.pool.Intern(body);
    if (perLang.empty()) {
      p.params[0] = Operand::S(bodyId);
    } else {
      // A LangString of the compiler's own holds the per-language texts.
      std::string name = "License" + std::to_string(prog_.userStrings.size());
      int n = LangStringNumber(name, file.pos);
      prog_.userStrings[n - LsBuiltinCount].defined = true;
      // The main file is the text for languages without a file of their own (-1). Each
      // per-language file goes under that language's index, in this part only.
      part.overrides[n][-1] = bodyId;
      for (auto& [li, id] : perLang) part.overrides[n][li] = id;
      p.params[0] = Operand::R(LangRef(n));
    }
    p.params[1] = Operand::R(LangRef(LsLicenseAccept));
    p.params[2] = Operand::R(LangRef(LsLicenseDecline));
    textOpt("accept", p.params[1]);
    textOpt("decline", p.params[2]);
    p.flags = PageFlagLicenseChoice;
    // choice=none clears the default flags entirely; choice=buttons keeps PageFlagLicenseChoice.
    if (const Token* c = a.Option("choice")) {
      if (c->text == "none")
        p.flags = 0;
      else if (c->text != "buttons")
        Fail(c->valuePos, "expected choice=buttons or choice=none");
    }
  } else if (IsWord(kindTok, "components")) {
    p.kind = ComponentsPage;
    p.dialogId = IDD_COMPONENTS;
    p.caption = Operand::R(LangRef(LsComponentsCaption));
    p.descText = Operand::R(LangRef(LsComponentsDescription));
    p.params[0] = Operand::R(LangRef(LsComponentsTypesPrompt));
    p.params[1] = Operand::R(LangRef(LsComponentsTypesTree));
    p.params[2] = Operand::R(LangRef(LsComponentsPrompt));
    p.params[3] = Operand::R(LangRef(LsComponentsTree));
    textOpt("types-prompt", p.params[0]);
    textOpt("types-tree", p.params[1]);
    textOpt("prompt", p.params[2]);
    textOpt("tree", p.params[3]);
  } else if (IsWord(kindTok, "directory")) {
    p.kind = DirectoryPage;
    p.dialogId = IDD_DIRECTORY;
    p.caption = Operand::R(LangRef(LsDirectoryCaption));
    p.descText = Operand::R(LangRef(LsDirectoryDescription));
    p.params[0] = Operand::R(LangRef(LsDirectoryPrompt));
    p.params[1] = Operand::R(LangRef(LsBrowseButton));
    p.params[2] = Operand::R(LangRef(LsBrowseTitle));
    p.params[3] = Operand::R(VarInstallFolder);
    textOpt("prompt", p.params[0]);
    textOpt("browse", p.params[1]);
    textOpt("browse-title", p.params[2]);
    if (const Token* v = a.Option("variable")) p.params[3] = Operand::R(VarArg(*v));
    if (a.TakeFlags({"no-check"}).size()) p.flags |= PageFlagDirNoCheck;
  } else if (IsWord(kindTok, "install-files")) {
    p.kind = InstallFilesPage;
    p.dialogId = IDD_INSTFILES;
    // The uninstaller is read from part.uninstaller, so the same page kind shows uninstall
    // captions and the completion text in the uninstall block.
    p.caption = Operand::R(LangRef(un ? LsUninstallingCaption : LsInstallingCaption));
    p.descText = Operand::R(LangRef(un ? LsUninstallingDescription : LsInstallingDescription));
    p.params[0] = Operand::R(LangRef(LsShowDetails));
    p.params[1] = Operand::R(LangRef(un ? LsUninstallCompleted : LsCompleted));
    textOpt("details", p.params[0]);
    textOpt("completed", p.params[1]);
  } else if (IsWord(kindTok, "confirm")) {
    p.kind = UninstallConfirmPage;
    p.dialogId = IDD_UNINSTCONFIRM;
    p.caption = Operand::R(LangRef(LsConfirmCaption));
    p.descText = Operand::R(LangRef(LsConfirmDescription));
    p.params[0] = Operand::R(LangRef(LsConfirmPrompt));
    p.params[3] = Operand::R(VarInstallFolder);
    textOpt("prompt", p.params[0]);
    if (const Token* v = a.Option("variable")) p.params[3] = Operand::R(VarArg(*v));
  } else if (IsWord(kindTok, "custom")) {
    p.kind = CustomPage;
    p.dialogId = 0;
    // The builder function may be given as a positional word. Otherwise pre= below supplies it;
    // the check after funcOpt accepts either form.
    if (!a.AtEnd() && a.Peek()->kind == TokKind::Word) {
      const Token& f = a.Take("a function");
      if (!IsIdentifier(f.text)) Fail(f.pos, "expected the name of the function that builds the page");
      p.pre = FunctionRef(nullptr, f, true);
    }
  } else {
    Fail(kindTok.pos,
         "expected a page kind: license, components, directory, install-files, confirm or custom");
  }
  textOpt("caption", p.caption);
  textOpt("back", p.backText);
  textOpt("next", p.nextText);
  textOpt("cancel", p.cancelText);
  textOpt("description", p.descText);
  textOpt("enter", p.enterText);
  funcOpt("pre", p.pre);
  funcOpt("show", p.show);
  funcOpt("leave", p.leave);
  if (const Token* f = a.Option("flags")) {
    // The page's button and state bits, given outright.
    static const NamedValue names[] = {
        {"accepted", PageFlagLicenseAccepted}, {"next", PageFlagNextEnabled},
        {"cancel", PageFlagCancelEnabled},     {"back", PageFlagBackVisible},
        {"choice", PageFlagLicenseChoice},     {"back-enabled", PageFlagBackEnabled},
        {"no-check", PageFlagDirNoCheck},      {nullptr, 0}};
    uint32_t flags = 0;
    std::string list = f->text;
    int64_t v;
    // The flags may be a number, "none" for 0, or a comma-separated list of names whose bits are
    // ORed, e.g. "next,cancel". The result replaces every flag set above, including those from
    // choice= and no-check.
    if (ParseNumber(list, &v)) {
      flags = (uint32_t)v;
    } else if (list != "none") {
      size_t pos = 0;
      // Using <= makes the segment after the last comma get read too. An empty segment from a
      // trailing comma goes to FindNamed like any other name.
      while (pos <= list.size()) {
        size_t q = list.find(',', pos);
        if (q == std::string::npos) q = list.size();
        if (!FindNamed(names, list.substr(pos, q - pos), &v))
          Fail(f->valuePos, "expected page flags such as next,cancel,back,back-enabled (or a number)");
        flags |= (uint32_t)v;
        pos = q + 1;
      }
    }
    p.flags = flags;
    p.flagsGiven = true;
  }
  // Checked after funcOpt, so "page custom pre=Build" also satisfies it.
  if (p.kind == CustomPage && p.pre < 0)
    Fail(kindTok.pos, "expected the function that builds the custom page (page custom BuildPage)");
  a.End();
  (void)line;
  part.pages.push_back(p);
}

// ---------------------------------------------------------------------------
// Sections and groups
// ---------------------------------------------------------------------------

void Compiler::SectionStatement(const Line& line, Args& a, Part& part, bool group,
                                bool inUninstall, bool inGroup) {
  (void)inGroup;
  SectionDef s;
  s.pos = line.tokens.front().pos;
  s.name = Operand::R(0);
  const Token* nameTok = nullptr;
  // Only a quoted token is taken as the name. An unquoted word is left to be caught by the "{"
  // check, whose message notes that names are quoted.
  if (!a.AtEnd() && a.Peek()->kind == TokKind::String) nameTok = &a.Take("a name");
  const Token* id = a.Option("id");
  const Token* types = a.Option("types");
  const Token* size = a.Option("size");
  auto flags = group ? a.TakeFlags({"unselected", "bold", "expanded", "readonly"})
                     : a.TakeFlags({"unselected", "required", "readonly", "bold"});
  // The { must follow all flags on the line; anything after it is reported by End.
  if (!a.TakeWord("{")) Fail(a.Peek() ? a.Peek()->pos : a.EndPos(), std::string("expected { after the ") + (group ? "group" : "section") + " (names are quoted)");
  a.End();
  if (group && !nameTok) Fail(s.pos, "expected the group's name");
  if (nameTok && !nameTok->text.empty()) s.name = TextArg(*nameTok);
  if (id) {
    if (id->quoted || !IsIdentifier(id->text)) Fail(id->valuePos, "expected an id such as core");
    // Id uniqueness is checked only against sections already appended to this part. Groups are
    // appended before their members, so ids inside a group are checked as well.
    for (const SectionDef& o : part.sections)
      if (o.id == id->text) Fail(id->valuePos, "id " + id->text + " is already used by another section");
    s.id = id->text;
  }
  // Points at whichever of the two options was given, preferring types=.
  if (group && (types || size))
    Fail((types ? types : size)->pos, "a group takes its install types and size from its sections");
  if (types) {
    s.typesGiven = true;
    std::string list = types->text;
    // types=none sets typesGiven with an empty list, which is not the same as leaving types= out.
    if (list != "none") {
      size_t p = 0;
      while (p <= list.size()) {
        size_t q = list.find(',', p);
        if (q == std::string::npos) q = list.size();
        std::string t = list.substr(p, q - p);
        if (!IsIdentifier(t)) Fail(types->valuePos, "expected install type ids separated by commas");
        s.types.push_back(t);
        p = q + 1;
      }
    }
  }
  if (size) {
    int64_t v;
    if (!ParseNumber(size->text, &v) || v < 0 || v > 0x7FFFFFFF)
      Fail(size->valuePos, "expected a size in KB");
    s.extraKb = v;
  }
  // Sections start selected unless "unselected" is given. "required" adds Selected and ReadOnly,
  // so "unselected required" still ends selected.
  s.flags = flags.count("unselected") ? 0u : (uint32_t)Selected;
  if (flags.count("required")) s.flags |= Selected | ReadOnly;
  if (flags.count("readonly")) s.flags |= ReadOnly;
  if (flags.count("bold")) s.flags |= Bold;
  if (flags.count("expanded")) s.flags |= Expanded;
  // A group becomes a start marker, then its member sections in order, then an end marker in
  // part.sections. The start is pushed before the body so that members follow it.
  if (group) {
    s.flags |= GroupStart;
    size_t startIndex = part.sections.size();
    part.sections.push_back(s);
    GroupBody(part, inUninstall);
    SectionDef end;
    end.flags = GroupEnd;
    // The end carries the group's name: the component tree closes a level
    // only at an end whose name is not empty, just as it opens one only at
    // a start whose name is not empty.
    end.name = s.name;
    end.pos = s.pos;
    part.sections.push_back(end);
    (void)startIndex;
    return;
  }
  std::string what = "section";
  if (nameTok) what += " \"" + nameTok->text + "\"";
  CodeCtx ctx;
  // A section's code goes into a new block. CodeBody reads lines up to the matching } and returns
  // that closing line's index for CloseBlock.
  ctx.block = NewBlock(what);
  ctx.uninstallScope = inUninstall;
  s.block = ctx.block;
  size_t closing = CodeBody(ctx, line);
  CloseBlock(ctx, closing);
  // A section is appended only after its body has compiled, unlike a group start.
  part.sections.push_back(s);
}

void Compiler::GroupBody(Part& part, bool inUninstall) {
  // cur_ has already moved past the "group ... {" line, so the opener is the line before it. It is
  // used for the error about a missing }.
  size_t openerIndex = cur_ - 1;
  while (cur_ < lines_.size()) {
    if (diag_.TooMany()) throw FatalError();
    const Line& line = lines_[cur_++];
    if (ClosesBlock(line)) {
      if (line.tokens.size() > 1) Fail(line.tokens[1].pos, "expected the end of the line after }");
      return;
    }
    const Token& cmd = line.tokens.front();
    try {
      // Only sections and nested groups may appear inside a group. Both go through
      // SectionStatement with the same part, so they land in the same flat list.
      if (IsWord(cmd, "section") || IsWord(cmd, "group")) {
        Args a(*this, line, 1, cmd.text.c_str());
        SectionStatement(line, a, part, cmd.text == "group", inUninstall, true);
      } else {
        Fail(cmd.pos, "expected section, group or } inside a group");
      }
    } catch (const StatementError&) {
      // As in TopLevel, a failed line that opens a block has its body skipped.
      if (OpensBlock(line)) cur_ = SkipBlockLines(lines_, cur_);
    }
  }
  // Running out of lines means the group never closed. This error throws to the caller, which then
  // stops because cur_ is at the end.
  Fail(lines_[openerIndex].tokens.front().pos, "expected } to close the group opened here");
}

// ---------------------------------------------------------------------------
// Callbacks and functions
// ---------------------------------------------------------------------------

void Compiler::CallbackStatement(const Line& line, Args& a, Part& part, bool inUninstall) {
  const Token& ev = a.Take("an event name such as startup");
  int64_t n;
  // The event word maps to a slot number through kCallbackNames, and that number indexes
  // part.callbacks and part.callbackPos.
  if (ev.kind != TokKind::Word || !FindNamed(kCallbackNames, ev.text, &n))
    Fail(ev.pos,
         "expected an event: startup, completed, failed, cancel, wizard-open, wizard-closed, "
         "section-hover, folder-check, selection-changed or reboot-failed");
  if (!a.TakeWord("{")) Fail(a.Peek() ? a.Peek()->pos : a.EndPos(), "expected { after the event name");
  a.End();
  // A negative slot means no block is attached yet. Each event may have one block per part, so
  // installer and uninstaller may each have their own.
  if (part.callbacks[n] >= 0)
    Fail(ev.pos, "there is already an \"on " + ev.text + "\" block");
  CodeCtx ctx;
  ctx.block = NewBlock("on " + ev.text);
  ctx.uninstallScope = inUninstall;
  part.callbacks[n] = ctx.block;
  part.callbackPos[n] = ev.pos;
  size_t closing = CodeBody(ctx, line);
  CloseBlock(ctx, closing);
}

void Compiler::FunctionStatement(const Line& line, Args& a, bool inUninstall) {
  const Token& name = a.Take("a function name");
  if (name.kind != TokKind::Word || !IsIdentifier(name.text))
    Fail(name.pos, "expected a function name (letters, digits, _, - and .)");
  if (!a.TakeWord("{")) Fail(a.Peek() ? a.Peek()->pos : a.EndPos(), "expected { after the function name");
  a.End();
  // use=false: defining a function does not count as using it. A function referenced earlier
  // already has an entry here, which the definition fills in.
  int fid = FunctionRef(nullptr, name, false);
  Function& f = prog_.functions[fid];
  // A block index >= 0 means the function already has a body. Functions share one namespace across
  // installer and uninstaller.
  if (f.block >= 0) {
    Fail(name.pos, "function " + name.text + " is already defined at " +
                       diag_.FileName(f.pos.file) + ":" + std::to_string(f.pos.line));
  }
  f.pos = name.pos;
  // The scope records where the function was defined: 1 for the uninstall block, -1 for the top
  // level.
  f.scope = inUninstall ? 1 : -1;
  CodeCtx ctx;
  ctx.block = NewBlock("function " + name.text);
  ctx.uninstallScope = inUninstall;
  prog_.functions[fid].block = ctx.block;
  size_t closing = CodeBody(ctx, line);
  CloseBlock(ctx, closing);
}

// Returns the index of the named function and creates an entry on first mention, so calls may come
// before the definition. use=true marks it used and keeps the first use's position. A non-null ctx
// also records a call edge from the current block, once per call.
int Compiler::FunctionRef(CodeCtx* ctx, const Token& t, bool use) {
  auto it = prog_.functionIds.find(t.text);
  int fid;
  if (it == prog_.functionIds.end()) {
    fid = (int)prog_.functions.size();
    Function f;
    f.name = t.text;
    f.usePos = t.pos;
    prog_.functions.push_back(f);
    prog_.functionIds[t.text] = fid;
  } else {
    fid = it->second;
  }
  if (use) {
    if (!prog_.functions[fid].used) prog_.functions[fid].usePos = t.pos;
    prog_.functions[fid].used = true;
  }
  if (ctx) prog_.blocks[ctx->block].calls.push_back(fid);
  return fid;
}

// ---------------------------------------------------------------------------
// Operands
// ---------------------------------------------------------------------------

SourcePos Compiler::PosIn(const Token& t, size_t offset) const {
  // For substituted token text the offsets would not match the source, so the token's own position
  // is used. Otherwise the column is moved to the character at offset within the option value, or
  // within the token when there is no value position.
  if (t.substituted) return t.pos;
  SourcePos p = t.valuePos.file >= 0 ? t.valuePos : t.pos;
  p.col += (int)offset;
  return p;
}

int Compiler::ResolveVariable(const std::string& name, const SourcePos& pos, bool report) {
  (void)pos;
  (void)report;
  // All-digit names are numbered registers: up to two digits, and below VariableCount. -2 means an
  // out-of-range number such as "123", and -1 means no variable by that name.
  if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (name.size() > 2) return -2;
    int n = std::stoi(name);
    return n < VariableCount ? n : -2;
  }
  int64_t v;
  // Fixed names are tried before user variables; var refuses names that clash, so the order only
  // matters for that check.
  if (FindNamed(kFixedVariables, name, &v)) return (int)v;
  auto it = userVars_.find(name);
  if (it != userVars_.end()) {
    // Any successful lookup of a user variable counts as a use, which silences the "never used"
    // warning in Finish.
    usedVars_.insert(name);
    return it->second;
  }
  return -1;
}

std::string Compiler::Hint(const std::string& name) const {
  // Suggests a known name that differs only in letter case. Fixed variables are searched first,
  // then shell folders, then user variables. With no match it falls back to a general note about
  // var and $$.
  std::string low = Lower(name);
  for (const NamedValue* p = kFixedVariables; p->name; ++p)
    if (Lower(p->name) == low) return std::string(" (did you mean $") + p->name + "?)";
  for (const ShellFolder* p = kShellFolders; p->name; ++p)
    if (Lower(p->name) == low) return std::string(" (did you mean $") + p->name + "?)";
  for (auto& [n, v] : userVars_)
    if (Lower(n) == low) return " (did you mean $" + n + "?)";
  return " (declare variables with var, write $$ for a dollar sign)";
}

int Compiler::LangStringNumber(const std::string& name, const SourcePos& pos) {
  // An all-digit name picks a built-in text by number. More than four digits is refused before
  // stoi can overflow.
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
  // Any name not known so far becomes a new user text, numbered after the built-ins. Finish
  // reports it if no text statement ever defines it.
  if (!IsIdentStart(name.empty() ? '0' : name[0])) Fail(pos, "expected a text name after $(");
  int index = (int)prog_.userStrings.size();
  if (LsBuiltinCount + index >= 0x3FFF) Fail(pos, "too many texts");
  UserLangString u;
  u.name = name;
  u.number = LsBuiltinCount + index;
  u.firstUse = pos;
  prog_.userStrings.push_back(u);
  userStringIds_[name] = index;
  return u.number;
}

// Turns token text into the pool's coded form. Bytes at or above CodeEscape are escaped, $$
// becomes a dollar sign, $(Name) becomes a text reference, and $name or ${name} becomes a variable
// or shell-folder code. onlyLang receives the text number when the whole text is exactly one
// $(...).
std::string Compiler::Encode(const Token& t, int* onlyLang) {
  const std::string& s = t.text;
  std::string out;
  int langs = 0, others = 0, lastLang = -1;
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = (uint8_t)s[i];
    if (c != '$') {
      if (c >= CodeEscape) out += (char)CodeEscape;
      out += (char)c;
      ++i;
      ++others;
      continue;
    }
    SourcePos p = PosIn(t, i);
    // A lone $ at the end of the text is an error; a literal dollar sign has to be written $$.
    if (i + 1 >= s.size()) Fail(p, "expected a name after $ (write $$ for a dollar sign)");
    char n = s[i + 1];
    if (n == '$') {
      out += '$';
      i += 2;
      ++others;
      continue;
    }
    if (n == '(') {
      size_t close = s.find(')', i + 2);
      if (close == std::string::npos) Fail(p, "expected ) after the text name in $(...)");
      std::string name = s.substr(i + 2, close - i - 2);
      if (name.empty()) Fail(p, "expected a text name inside $()");
      for (char ch : name)
        if (!IsIdentChar(ch)) Fail(p, "expected a text name of letters, digits and _ inside $()");
      // The number is written as two bytes after the CodeLangString marker.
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
      // An unbraced name runs to the first character that is not an identifier character. So
      // "$1abc" reads the name "1abc", and "${1}abc" is needed for register 1 followed by abc.
      size_t j = i + 1;
      while (j < s.size() && IsIdentChar(s[j])) ++j;
      name = s.substr(i + 1, j - i - 1);
      next = j;
    } else {
      Fail(p, "expected a name after $ (write $$ for a dollar sign)");
    }
    int v = ResolveVariable(name, p, false);
    // For example, $123 or ${99} end up here, since only two-digit numbers below VariableCount
    // resolve.
    if (v == -2) Fail(p, "expected a variable number from 0 to 35");
    if (v >= 0) {
      out += (char)CodeVariable;
      out += (char)CodeNumberLow(v);
      out += (char)CodeNumberHigh(v);
    } else if (const ShellFolder* f = FindShellFolder(name)) {
      out += (char)CodeShellFolder;
      // A folder writes both of its ids; the variant is not chosen at this point.
      out += (char)f->currentUser;
      out += (char)f->allUsers;
    } else {
      std::string shown = n == '{' ? "${" + name + "}" : "$" + name;
      // A braced name with no lowercase letters is reported as a possible define, for example
      // ${VERSION}.
      if (n == '{' && !name.empty() && std::all_of(name.begin(), name.end(), [](char ch) {
            return IsIdentChar(ch) && !(ch >= 'a' && ch <= 'z');
          }))
        Fail(p, "unknown define, variable or folder " + shown + Hint(name));
      Fail(p, "unknown variable or folder " + shown + Hint(name));
    }
    ++others;
    i = next;
  }
  // Example: "$(Caption)" gives langs 1, others 0, so the text number. "$(Caption)!" has others 1,
  // so -1.
  if (onlyLang) *onlyLang = (langs == 1 && others == 0) ? lastLang : -1;
  return out;
}

Operand Compiler::TextArg(const Token& t) {
  int lang = -1;
  std::string coded = Encode(t, &lang);
  // A text that is only one $(...) becomes a direct reference to that text, with no pool string.
  if (lang >= 0) return Operand::R(LangRef(lang));
  return Operand::S(prog_.pool.Intern(coded));
}

Operand Compiler::TextArgNonZero(const Token& t) {
  Operand o = TextArg(t);
  // Only pooled strings change kind; a direct text reference is returned as it is.
  if (o.kind == Operand::Str) o.kind = Operand::StrNonZero;
  return o;
}

Operand Compiler::PlainText(const Token& t) {
  // The text is interned without Encode, so $ sequences stay literal.
  return Operand{Operand::StrNonZero, prog_.pool.Intern(t.text)};
}

bool Compiler::ParseNumber(const std::string& s, int64_t* v) const {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && s[i] == '-') {
    neg = true;
    ++i;
  }
  if (i >= s.size()) return false;
  int radix = 10;
  // 0x or 0X means hex and a leading 0 means octal, while a lone "0" stays decimal. Examples:
  // "0x1F" is 31, "017" is 15, "08" fails, and "0x" or "-" fail.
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
    // Checking after each digit keeps the value within 32 bits, so the 64-bit accumulator never
    // overflows. "0xFFFFFFFF" is accepted.
    if (value > 0xFFFFFFFFull) return false;
  }
  // Negative values go down to -0x80000000, the lowest signed 32-bit number.
  if (neg && value > 0x80000000ull) return false;
  *v = neg ? -(int64_t)value : (int64_t)value;
  return true;
}

Operand Compiler::IntArg(const Token& t, const NamedValue* symbols) {
  int64_t v;
  // Symbol names are not tried for option values. Both paths store the decimal text of the signed
  // 32-bit value, so "0xFFFFFFFF" is stored as "-1".
  if (t.kind != TokKind::Option && symbols && FindNamed(symbols, t.text, &v))
    return Operand::S(prog_.pool.Intern(std::to_string((int32_t)(uint32_t)v)));
  if (ParseNumber(t.text, &v))
    return Operand::S(prog_.pool.Intern(std::to_string((int32_t)(uint32_t)(int64_t)v)));
  // Text that contains $ is kept as a coded text, so the number is read at run time.
  if (t.text.find('$') != std::string::npos) return TextArg(t);
  Fail(t.kind == TokKind::Option ? t.valuePos : t.pos,
       "expected a number (or a variable holding one), found \"" + t.text + "\"");
}

int32_t Compiler::ConstArg(const Token& t, const NamedValue* symbols, const std::string& what) {
  int64_t v;
  // Same 32-bit conversion as IntArg, but the value must be known now. Text with $ gets its own
  // message.
  if (symbols && FindNamed(symbols, t.text, &v)) return (int32_t)(uint32_t)v;
  if (ParseNumber(t.text, &v)) return (int32_t)(uint32_t)(int64_t)v;
  SourcePos p = t.kind == TokKind::Option ? t.valuePos : t.pos;
  if (t.text.find('$') != std::string::npos)
    Fail(p, "expected " + what + " (a fixed value: variables are not allowed here)");
  Fail(p, "expected " + what + ", found \"" + t.text + "\"");
}

int32_t Compiler::NamedArg(const Token& t, const NamedValue* symbols, const std::string& what) {
  int64_t v;
  // Quoted tokens never match a symbol name.
  if (!t.quoted && FindNamed(symbols, t.text, &v)) return (int32_t)(uint32_t)v;
  Fail(t.kind == TokKind::Option ? t.valuePos : t.pos, "expected " + what + ", found \"" + t.text + "\"");
}

int Compiler::VarArg(const Token& t) {
  SourcePos p = t.kind == TokKind::Option ? t.valuePos : t.pos;
  const std::string& s = t.text;
  if (t.quoted || s.size() < 2 || s[0] != '$')
    Fail(p, "expected a variable such as $0 or $count, found \"" + s + "\"");
  std::string name = s.substr(1);
  // ${name} is accepted as well as $name. The inner name must still be all identifier characters,
  // so "$a$b" is refused.
  if (name.size() >= 2 && name.front() == '{' && name.back() == '}')
    name = name.substr(1, name.size() - 2);
  for (char c : name)
    if (!IsIdentChar(c)) Fail(p, "expected a single variable such as $0 or $count, found \"" + s + "\"");
  int v = ResolveVariable(name, p, true);
  if (v == -2) Fail(p, "expected a variable number from 0 to 35");
  if (v < 0) {
    if (FindShellFolder(name)) Fail(p, "$" + name + " is a folder; expected a variable");
    Fail(p, "unknown variable $" + name + Hint(name));
  }
  // This register may be read but never written.
  if (v == VarWizardWindow)
    Fail(p, "$HWND cannot be written (it always reads as the wizard window)");
  return v;
}

int32_t Compiler::ColorArg(const Token& t, bool allowSystem, int32_t* sysIndex) {
  const std::string& s = t.text;
  SourcePos p = t.kind == TokKind::Option ? t.valuePos : t.pos;
  // "default" always gives -1, and system:N also returns -1 with the index passed through
  // sysIndex. Callers without allowSystem cannot tell the two apart, and do not need to.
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
      // Example: "#112233" gives 0x112233, and the swap below returns 0x332211.
      rgb = rgb * 16 + d;
    }
    // COLORREF is 0x00BBGGRR.
    return (int32_t)(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
  }
  Fail(p, std::string("expected a colour as \"#RRGGBB\"") + (allowSystem ? ", system:N" : "") +
              " or default");
}

Operand Compiler::SectionArg(const Token& t, Part* part) {
  (void)part;
  // An unquoted identifier that is not a number is kept by name in sectionRefs. The operand holds
  // its index in that list, and numbers and $ texts go through IntArg.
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
  // "custom" always becomes the number 32 as a string. Other unquoted identifiers are kept by name
  // in typeRefs, like section names.
  if (IsWord(t, "custom")) return Operand::S(prog_.pool.Intern("32"));
  if (!t.quoted && IsIdentifier(t.text)) {
    prog_.typeRefs.push_back(NameRef{t.text, t.pos});
    return Operand{Operand::TypeText, (int32_t)prog_.typeRefs.size() - 1};
  }
  return IntArg(t);
}

// ---------------------------------------------------------------------------
// Checks at the end
// ---------------------------------------------------------------------------

void Compiler::Finish() {
  // With no language statement the script gets English with language id 0x0409 and builtin index
  // 0. This happens only after all statements are read.
  if (prog_.languages.empty()) {
    LanguageDef def;
    def.name = "english";
    def.langId = 0x0409;
    def.builtin = 0;
    prog_.languages.push_back(def);
  }
  for (const Function& f : prog_.functions) {
    // An undefined function is reported at its first use. A defined one that is never used is only
    // warned about.
    if (f.block < 0)
      diag_.Error(f.usePos, "function " + f.name + " is not defined");
    else if (!f.used)
      diag_.Warning(f.pos, "function " + f.name + " is never used");
  }
  for (const UserLangString& u : prog_.userStrings)
    if (!u.defined)
      diag_.Error(u.firstUse, "no text named " + u.name +
                                  " (expected a built-in text or one defined with text)");
  for (auto& [name, pos] : userVarPos_)
    if (!usedVars_.count(name)) diag_.Warning(pos, "variable $" + name + " is never used");
  for (const CodeBlock& b : prog_.blocks) {
    for (const LabelInfo& l : b.labels) {
      if (l.name.empty()) continue;
      // A label with a negative index was jumped to but never placed in that block.
      if (l.index < 0)
        diag_.Error(l.usePos, "label " + l.name + " is not defined in " + b.what);
      else if (!l.used)
        diag_.Warning(l.pos, "label " + l.name + " is never used");
    }
  }
  if (prog_.hasUninstaller && !prog_.installer.usesUninstaller)
    diag_.Warning(SourcePos{}, "the script has an uninstall block but never runs write-uninstaller");
  if (!prog_.hasUninstaller && prog_.installer.usesUninstaller)
    diag_.Error(prog_.installer.uninstallerUse,
                "write-uninstaller needs an uninstall block that says what the uninstaller does");
  Operand& unDir = prog_.uninstaller.installDirDefault;
  // An uninstaller without its own install-dir (raw 0) takes the installer's default.
  if (unDir.kind == Operand::Raw && unDir.value == 0) unDir = prog_.installer.installDirDefault;
  if (!nameGiven_)
    diag_.Warning(SourcePos{}, "the script gives no name; the product is called \"Application\"");
}

// Starts just after a line that opened a block, at depth 1, and returns the index after the
// matching }, or lines.size() if none. A line that both closes and opens, such as "} else {",
// leaves the depth unchanged.
size_t SkipBlockLines(const std::vector<Line>& lines, size_t i) {
  int depth = 1;
  while (i < lines.size() && depth > 0) {
    const Line& l = lines[i++];
    if (ClosesBlock(l)) --depth;
    if (OpensBlock(l)) ++depth;
  }
  return i;
}

}  // namespace kovac
