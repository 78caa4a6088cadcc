// Settings: the top-level statements that set a value of the installer or
// the uninstaller (name, folders, flags, colours, install types, texts,
// languages, variables). One table maps each word to its compiler.
#include <algorithm>
#include <cstring>

#include "builder/compiler.h"
#include "builder/compress/codec.h"
#include "builder/resource_statements.h"
#include "builder/languages.h"
#include "builder/names.h"

namespace kovac {

namespace {

// One setting statement: its word, its words and the part it sets.
struct SettingLine {
  // The statement's word, its arguments and the part it sets, borrowed for the length of one
  // statement.
  Compiler& c;
  const Token& cmd;
  Args& a;
  Part& part;
  bool inUninstall;

  // "on", "off", or nothing (on).
  bool OnOff(const char* what) {
    // With nothing after the word, the setting is turned on: "silent" is the same as "silent on".
    if (a.AtEnd()) return true;
    const Token& t = a.Take(what);
    if (IsWord(t, "on")) return true;
    if (IsWord(t, "off")) return false;
    c.Fail(t.pos, std::string("expected on or off after ") + cmd.text);
  }
  void SetFlag(uint32_t bit, bool on) {
    if (on)
      part.flags |= bit;
    else
      part.flags &= ~bit;
  }
};

}  // namespace

// The compilers of the settings. A friend of Compiler: some settings keep
// state of the whole script.
struct SettingStatements {
  // Allowed once per script. It sets the name for both the installer and the uninstaller under key
  // -1, the same key that text statements without a language use.
  static void Name(SettingLine& s) {
    Compiler& c = s.c;
    const Token& t = s.a.Take("the product name");
    s.a.End();
    if (c.nameGiven_) c.Fail(s.cmd.pos, "the name is already given");
    c.nameGiven_ = true;
    c.prog_.name = t.text;
    int id = c.prog_.pool.Intern(c.Encode(t));
    c.prog_.installer.overrides[LsName][-1] = id;
    c.prog_.uninstaller.overrides[LsName][-1] = id;
  }

  // Inside the uninstall block both words set only the uninstaller. Outside it, caption sets only
  // the installer and branding sets both.
  static void CaptionOrBranding(SettingLine& s) {
    Program& prog = s.c.prog_;
    const Token& t = s.a.Take("a text");
    s.a.End();
    int n = s.cmd.text == "caption" ? LsCaption : LsBranding;
    int id = prog.pool.Intern(s.c.Encode(t));
    if (s.inUninstall) {
      s.part.overrides[n][-1] = id;
    } else {
      // The installer's caption is its own; a branding line is shared.
      prog.installer.overrides[n][-1] = id;
      if (n == LsBranding) prog.uninstaller.overrides[n][-1] = id;
    }
  }

  static void InstallDir(SettingLine& s) {
    const Token& t = s.a.Take("the default install folder");
    s.a.End();
    s.part.installDirDefault = s.c.TextArg(t);
    s.part.installDirPos = t.pos;
  }

  static void InstallDirRegistry(SettingLine& s) {
    const Token& root = s.a.Take("a registry root such as HKLM");
    int32_t r = s.c.NamedArg(root, kRootKeys, "a registry root such as HKLM or HKCU");
    // HKCTX is rejected because the root read here must be known before the installer runs. The
    // value name may be empty, but the key may not.
    if (r == RootContext)
      s.c.Fail(root.pos, "expected a fixed registry root such as HKLM or HKCU (HKCTX is decided at run time)");
    const Token& key = s.a.Take("a registry key");
    const Token& value = s.a.Take("a value name");
    s.a.End();
    if (key.text.empty()) s.c.Fail(key.pos, "expected a registry key (not an empty text)");
    s.part.installRegRoot = (uint32_t)r;
    s.part.installRegKey = s.c.PlainText(key);
    s.part.installRegValue = s.c.PlainText(value);
  }

  static void BrowseSubfolder(SettingLine& s) {
    const Token& t = s.a.Take("a folder name");
    s.a.End();
    // An empty name puts the R(0) default back, which clears any earlier browse-subfolder.
    s.part.installDirAppend = t.text.empty() ? Operand::R(0) : s.c.TextArgNonZero(t);
  }

  // Chooses how every text is stored, so it comes before the first file
  // command (whose target names it decides).
  static void Unicode(SettingLine& s) {
    const Token& t = s.a.Take("true or false");
    s.a.End();
    Program& prog = s.c.prog_;
    bool on = IsWord(t, "true");
    if (!on && !IsWord(t, "false")) s.c.Fail(t.pos, "expected true or false after unicode");
    // Repeating the current value after a file command passes. Only a change is rejected, because
    // earlier target names were already stored with the old choice.
    if (prog.targetNamesGiven && on != prog.unicode)
      s.c.Fail(s.cmd.pos, "unicode must come before the first file command");
    prog.unicode = on;
    prog.resources.manifest.activeCodePage = on ? "UTF-8" : "";
  }

  static void Silent(SettingLine& s) {
    bool on = s.OnOff("on or off");
    s.a.End();
    s.SetFlag(HeaderFlagSilent, on);
  }

  static void AutoClose(SettingLine& s) {
    bool on = s.OnOff("on or off");
    s.a.End();
    s.SetFlag(HeaderFlagAutoClose, on);
  }

  static void DetailsList(SettingLine& s) {
    const Token& t = s.a.Take("shown, hidden or never");
    s.a.End();
    // Both bits are cleared first, so the last details-list wins. "hidden" leaves both clear.
    s.part.flags &= ~(HeaderFlagDetailsShown | HeaderFlagDetailsNever);
    if (IsWord(t, "shown"))
      s.part.flags |= HeaderFlagDetailsShown;
    else if (IsWord(t, "never"))
      s.part.flags |= HeaderFlagDetailsNever;
    else if (!IsWord(t, "hidden"))
      s.c.Fail(t.pos, "expected shown, hidden or never");
  }

  static void DetailsColors(SettingLine& s) {
    const Token& text = s.a.Take("a text colour");
    const Token& back = s.a.Take("a background colour");
    auto flags = s.a.TakeFlags({"progress"});
    s.a.End();
    s.part.logTextColor = s.c.ColorArg(text, false);
    s.part.logBgColor = s.c.ColorArg(back, false);
    // Leaving out progress clears the flag, so each details-colors line sets the flag again.
    s.SetFlag(HeaderFlagColoredProgress, flags.count("progress") > 0);
  }

  static void RootFolder(SettingLine& s) {
    const Token& t = s.a.Take("allowed or refused");
    s.a.End();
    if (IsWord(t, "refused"))
      s.part.flags |= HeaderFlagNoRootDir;
    else if (IsWord(t, "allowed"))
      s.part.flags &= ~HeaderFlagNoRootDir;
    else
      s.c.Fail(t.pos, "expected allowed or refused");
  }

  static void ComponentTree(SettingLine& s) {
    auto flags = s.a.TakeFlags({"custom-only", "locked", "normal"});
    if (flags.empty()) s.c.Fail(s.a.NextPos(), "expected custom-only, locked or normal");
    s.a.End();
    // The bits are cleared before "normal" is checked. "normal" alone leaves both clear, and
    // "custom-only locked" sets both.
    s.part.flags &= ~(HeaderFlagCustomTreeOnly | HeaderFlagNoSectionClicks);
    if (flags.count("normal") && flags.size() > 1) s.c.Fail(s.cmd.pos, "expected normal on its own");
    if (flags.count("custom-only")) s.part.flags |= HeaderFlagCustomTreeOnly;
    if (flags.count("locked")) s.part.flags |= HeaderFlagNoSectionClicks;
  }

  static void Background(SettingLine& s) {
    Args& a = s.a;
    Compiler& c = s.c;
    Part& part = s.part;
    const Token& top = a.Take("the top colour");
    const Token& bottom = a.Take("the bottom colour");
    const Token* text = a.AtEnd() ? nullptr : &a.Take("the caption colour");
    const Token* font = a.Option("font");
    const Token* size = a.Option("size");
    const Token* weight = a.Option("weight");
    auto flags = a.TakeFlags({"italic"});
    a.End();
    part.bgColorTop = c.ColorArg(top, false);
    part.bgColorBottom = c.ColorArg(bottom, false);
    part.bgTextColor = text ? c.ColorArg(*text, false) : -1;
    // Only the top colour must be set. The bottom and caption colours are stored as ColorArg
    // returns them, with -1 for a caption that is not given.
    if (part.bgColorTop == -1) c.Fail(top.pos, "expected a colour such as \"#003366\"");
    int32_t pts = size ? c.ConstArg(*size, nullptr, "a size in points") : 24;
    int32_t wt = weight ? c.ConstArg(*weight, nullptr, "a font weight such as 700") : 700;
    std::string face = font ? font->text : "Arial";
    // The default face and size always pass, so these checks can reach font and size only when
    // those options were given.
    if (face.size() > 31) c.Fail(font->valuePos, "expected a font name of at most 31 characters");
    if (pts <= 0 || pts > 1000) c.Fail(size->valuePos, "expected a size from 1 to 1000 points");
    // LOGFONTA: height, width, escapement, orientation, weight, italic,
    // underline, strike-out, charset, precisions, quality, pitch, face.
    uint8_t* f = part.bgFont;
    std::fill(f, f + BgFontSize, 0);
    // A negative LOGFONT height asks for the character height in pixels, and adding 36 rounds to
    // the nearest pixel. 24 points gives -(2304+36)/72 = -32.
    int32_t height = -(pts * 96 + 36) / 72;  // characters of pts points at 96 dpi
    std::memcpy(f + 0, &height, 4);
    std::memcpy(f + 16, &wt, 4);
    f[20] = flags.count("italic") ? 1 : 0;
    f[23] = 1;  // DEFAULT_CHARSET
    // The face is written at offset 28, after the zero fill. Since it has at most 31 characters,
    // it always ends with a zero byte.
    std::memcpy(f + 28, face.data(), face.size());
  }

  static void LicenseBackground(SettingLine& s) {
    const Token& t = s.a.Take("a colour");
    s.a.End();
    int32_t sys = -1;
    int32_t color = s.c.ColorArg(t, true, &sys);
    // A system colour is stored negated, so system:5 is kept as -5, apart from plain RGB values.
    if (sys >= 0)
      s.part.licenseBgColor = -sys;
    else if (color < 0)
      s.c.Fail(t.pos, "expected a colour such as \"#FFFFFF\" or system:5");
    else
      s.part.licenseBgColor = color;
  }

  // compressor block-sort | lzma [dictionary=SIZE] [filter=x86]: the
  // stream's codec (builder/compress/codec.h).
  static void Compressor(SettingLine& s) {
    const Token& name = s.a.Take("block-sort or lzma");
    std::vector<std::pair<std::string, std::string>> options;
    for (const char* key : {"dictionary", "filter"})
      if (const Token* t = s.a.Option(key)) options.emplace_back(key, t->text);
    s.a.End();
    // ParseCodec gets the dictionary and filter texts in that order and fills prog_.codec. A
    // message that is not empty is the error.
    std::string error = ParseCodec(name.text, options, &s.c.prog_.codec);
    if (!error.empty()) s.c.Fail(name.pos, error);
  }
  static void CrcCheck(SettingLine& s) {
    uint32_t& flags = s.c.prog_.blockFlags;
    const Token& t = s.a.Take("on, off or forced");
    s.a.End();
    // Both bits are cleared first, so "on" leaves the block flags with neither bit set.
    flags &= ~(BlockFlagNoCrc | BlockFlagForceCrc);
    if (IsWord(t, "off"))
      flags |= BlockFlagNoCrc;
    else if (IsWord(t, "forced"))
      flags |= BlockFlagForceCrc;
    else if (!IsWord(t, "on"))
      s.c.Fail(t.pos, "expected on, off or forced");
  }

  static void InstallType(SettingLine& s) {
    Compiler& c = s.c;
    const Token& id = s.a.Take("an install type id");
    const Token& name = s.a.Take("the install type's name");
    s.a.End();
    // "custom" is reserved for the custom type, so it cannot be an install type id.
    if (id.kind != TokKind::Word || !IsIdentifier(id.text) || id.text == "custom")
      c.Fail(id.pos, "expected an install type id (a name such as full)");
    for (const InstallTypeDef& t : s.part.installTypes)
      if (t.id == id.text) c.Fail(id.pos, "install type " + id.text + " is already defined");
    if (s.part.installTypes.size() >= (size_t)InstallTypeCount)
      c.Fail(id.pos, "too many install types (at most 32)");
    if (name.text.empty()) c.Fail(name.pos, "expected a name that is not empty");
    s.part.installTypes.push_back(InstallTypeDef{id.text, c.TextArgNonZero(name), id.pos});
  }

  static void CustomType(SettingLine& s) {
    const Token& name = s.a.Take("the custom type's name");
    s.a.End();
    if (name.text.empty()) s.c.Fail(name.pos, "expected a name that is not empty");
    s.part.customType = s.c.TextArgNonZero(name);
  }

  // sign-command "COMMAND": how kovac signs the installer and the
  // uninstaller (kovac build --sign overrides it).
  static void SignCommand(SettingLine& s) {
    const Token& t = s.a.Take("a signing command with {file}");
    s.a.End();
    if (t.text.find("{file}") == std::string::npos)
      s.c.Fail(t.pos, "expected a signing command with {file} where the file to sign goes");
    s.c.prog_.signCommand = t.text;
  }

  // Inside the uninstall block the part is passed, so the text reaches only the uninstaller.
  // Outside it, null makes TextStatement set both parts.
  static void Text(SettingLine& s) { s.c.TextStatement(s.a, s.inUninstall ? &s.part : nullptr); }
  static void Language(SettingLine& s) { s.c.LanguageStatement(s.a); }
  static void Var(SettingLine& s) { s.c.VarStatement(s.a); }
};

namespace {

struct SettingWord {
  const char* word;
  void (*compile)(SettingLine&);
  // Such a word is rejected inside the uninstall block, because it sets state shared by the whole
  // script and not a single part.
  bool wholeScript;  // not allowed inside the uninstall block
};

// Searched in order for an exact word. caption and branding share one compiler, which tells them
// apart by the word itself.
const SettingWord kSettings[] = {
    {"name", SettingStatements::Name, true},
    {"caption", SettingStatements::CaptionOrBranding, false},
    {"branding", SettingStatements::CaptionOrBranding, false},
    {"install-dir", SettingStatements::InstallDir, false},
    {"install-dir-registry", SettingStatements::InstallDirRegistry, false},
    {"browse-subfolder", SettingStatements::BrowseSubfolder, false},
    {"silent", SettingStatements::Silent, false},
    {"auto-close", SettingStatements::AutoClose, false},
    {"details-list", SettingStatements::DetailsList, false},
    {"details-colors", SettingStatements::DetailsColors, false},
    {"root-folder", SettingStatements::RootFolder, false},
    {"component-tree", SettingStatements::ComponentTree, false},
    {"background", SettingStatements::Background, false},
    {"license-background", SettingStatements::LicenseBackground, false},
    {"crc-check", SettingStatements::CrcCheck, true},
    {"compressor", SettingStatements::Compressor, true},
    {"install-type", SettingStatements::InstallType, false},
    {"custom-type", SettingStatements::CustomType, false},
    {"text", SettingStatements::Text, false},
    {"language", SettingStatements::Language, true},
    {"var", SettingStatements::Var, true},
    {"sign-command", SettingStatements::SignCommand, true},
    {"unicode", SettingStatements::Unicode, true},
};

}  // namespace

// The table's words plus the six statements that Setting hands to separate code.
std::vector<std::string> SettingWords() {
  std::vector<std::string> words;
  for (const SettingWord& s : kSettings) words.push_back(s.word);
  // Statements handled beside the table: plug-in folders and the
  // installer's own resources.
  for (const char* w : {"plugin-dir", "icon", "uninstall-icon", "version-info", "execution-level", "uninstall-entry"})
    words.push_back(w);
  return words;
}

// plugin-dir is tried first, then the table, then uninstall-entry. Anything else is passed to
// ResourceStatement, whose false result means the word is not a setting at all.
bool Compiler::Setting(const Token& cmd, Args& a, Part& part, bool inUninstall) {
  if (PluginSetting(cmd, a, inUninstall)) return true;  // plugin-dir (plugin_calls.cpp)
  for (const SettingWord& s : kSettings) {
    if (cmd.text != s.word) continue;
    if (s.wholeScript && inUninstall)
      Fail(cmd.pos, cmd.text + " applies to the whole script (expected it outside the uninstall block)");
    SettingLine setting{*this, cmd, a, part, inUninstall};
    s.compile(setting);
    return true;
  }
  if (cmd.text == "uninstall-entry") {  // uninstall_entry.cpp
    if (inUninstall) Fail(cmd.pos, "uninstall-entry applies to the whole script (expected it outside the uninstall block)");
    UninstallEntryStatement(cmd, a);
    return true;
  }
  // Resource statements (icon, uninstall-icon, version-info, execution-level).
  return ResourceStatement(*this, cmd, a, prog_, DirOf(cmd.pos), inUninstall);
}

void Compiler::TextStatement(Args& a, Part* part) {
  // text [LANGUAGE] NAME VALUE
  const Token& first = a.Take("a text name");
  const Token* nameTok = &first;
  int lang = -1;
  // A language comes first only when two more tokens follow the first one. In "text german Caption
  // \"Hallo\"" two remain after german, while in "text Caption \"x\"" one remains, so Caption is
  // the name.
  if (a.Left() >= 2) {
    bool found = false;
    for (size_t k = 0; k < prog_.languages.size(); ++k) {
      // LanguageStatement rejects duplicate names, so at most one language can match here.
      if (prog_.languages[k].name == first.text) {
        lang = (int)k;
        found = true;
      }
    }
    if (!found) {
      // A built-in language that the script has not declared gets a message that says where its
      // language statement must go.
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
  // Numbers at or above LsBuiltinCount belong to the script's own texts, and such a text is marked
  // as defined.
  int n = LangStringNumber(nameTok->text, nameTok->pos);
  if (n >= LsBuiltinCount) prog_.userStrings[n - LsBuiltinCount].defined = true;
  int id = prog_.pool.Intern(Encode(value));
  if (part) {
    part->overrides[n][lang] = id;
  } else {
    prog_.installer.overrides[n][lang] = id;
    // As with the caption statement, a caption text given outside the uninstall block stays with
    // the installer.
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
  // A built-in language supplies its id and its index in the null-ended kBuiltinLanguages list. An
  // id= option given afterwards replaces the built-in id.
  const BuiltinLanguage* b = FindBuiltinLanguage(name.text);
  if (b) {
    def.langId = b->langId;
    for (int k = 0; kBuiltinLanguages[k]; ++k)
      if (kBuiltinLanguages[k] == b) def.builtin = k;
  } else if (!id) {
    Fail(name.pos, "unknown language " + name.text +
                       " (expected english or german, or id=LANGID for a language of your own)");
  }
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

void Compiler::VarStatement(Args& a) {
  if (a.AtEnd()) Fail(a.EndPos(), "expected a variable name such as $count");
  while (!a.AtEnd()) {
    const Token& t = a.Take("a variable name");
    if (t.kind != TokKind::Word || t.text.size() < 2 || t.text[0] != '$' || !IsIdentStart(t.text[1]))
      Fail(t.pos, "expected a variable name such as $count");
    std::string name = t.text.substr(1);
    for (char ch : name)
      if (!IsIdentChar(ch)) Fail(t.pos, "expected a variable name of letters, digits and _");
    // A name may not hide a shell folder or any variable that ResolveVariable already knows.
    if (FindShellFolder(name) || ResolveVariable(name) >= 0)
      Fail(t.pos, "$" + name + " is already a variable or folder name");
    // Numbers that no fixed role takes.
    static const int kFree[] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 29, 30, 31, 32, 33, 34, 35};
    size_t n = userVars_.size();
    if (n >= sizeof(kFree) / sizeof(kFree[0]))
      Fail(t.pos, "too many variables (at most 17 named variables, besides $0 to $9)");
    // Numbers are handed out in the order of declaration: the first variable gets 10, the eleventh
    // gets 29, and the seventeenth gets 35, which is the last one.
    userVars_[name] = kFree[n];
    userVarPos_[name] = t.pos;
  }
  a.End();
}

}  // namespace kovac
