// Wizard pages: the page statement, with the license file reader.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "builder/compiler.h"
#include "builder/spelling.h"
#include "builder/languages.h"
#include "builder/names.h"
#include "builder/path_text.h"
#include "resources/resource_ids.h"

namespace fs = std::filesystem;

namespace kovac {

namespace {

// Reads a license file into the form the license page streams: a format
// byte (1 plain text, 2 rich text) and the text. Plain text gets CR LF line
// ends, which the rich-text control expects.
bool ReadLicense(Preprocessor& pp, const std::string& path, std::string* out, std::string* error) {
  std::string text;
  if (!pp.ReadSource(path, "license file", &text, error)) return false;
  // A NUL byte anywhere refuses the file instead of cutting it short.
  if (text.find('\0') != std::string::npos) {
    *error = "the license file \"" + path + "\" contains a NUL byte (expected a text or RTF file)";
    return false;
  }
  // A UTF-8 byte order mark is dropped so that the "{\rtf" test sees the first real bytes.
  if (text.size() >= 3 && (uint8_t)text[0] == 0xEF && (uint8_t)text[1] == 0xBB &&
      (uint8_t)text[2] == 0xBF)
    text.erase(0, 3);
  // RTF is recognised only by a case-sensitive "{\rtf" at the very start, and its bytes pass
  // through unchanged.
  bool rtf = text.compare(0, 5, "{\\rtf") == 0;
  std::string body;
  if (rtf) {
    body = text;
  } else {
    for (size_t i = 0; i < text.size(); ++i) {
      // Only a lone LF gains a CR; existing CR LF pairs and bare CRs stay as they are. Example:
      // "a\nb\r\nc" becomes "a\r\nb\r\nc".
      if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) body += '\r';
      body += text[i];
    }
  }
  *out = std::string(1, rtf ? '\x02' : '\x01') + body;
  return true;
}

// One page statement being compiled.
struct PageLine {
  // References to the compiler, the statement's arguments, the part being built and the page being
  // filled; the helpers read options from a and write into p.
  Compiler& c;
  Args& a;
  Part& part;
  PageDef& p;

  // A text option that replaces a default text.
  void TextOption(const char* key, Operand& field) {
    // An absent option leaves the kind's default text in place.
    if (const Token* t = a.Option(key)) field = c.TextArg(*t);
  }
  void FunctionOption(const char* key, int& field) {
    if (const Token* t = a.Option(key)) {
      if (t->quoted || !IsIdentifier(t->text)) c.Fail(t->valuePos, "expected a function name");
      // The field receives the number FunctionRef assigns to the named function.
      field = c.FunctionRef(nullptr, *t, true);
    }
  }
  // The install folder, or the variable given with variable=.
  void VariableOption() {
    // params[3] defaults to the install folder variable, and variable= replaces it with any
    // writable variable.
    p.params[3] = Operand::R(VarInstallFolder);
    if (const Token* v = a.Option("variable")) p.params[3] = Operand::R(c.VarArg(*v));
  }
  fs::path SourcePath(const Token& t) {
    // Relative paths are taken from the folder of the script that holds the token, not from the
    // compiler's current folder.
    fs::path path = PathOf(t.text);
    return path.is_relative() ? PathOf(c.DirOf(t.pos)) / path : path;
  }
};

// page license FILE [LANGUAGE=FILE ...] [accept=TEXT] [decline=TEXT]
//              [choice=buttons|none]
void LicensePageLine(PageLine& l) {
  PageDef& p = l.p;
  Program& prog = l.c.Prog();
  p.kind = LicensePage;
  p.dialogId = IDD_LICENSE;
  p.caption = Operand::R(LangRef(LsLicenseCaption));
  p.descText = Operand::R(LangRef(LsLicenseDescription));
  const Token& file = l.a.Take("the license file");
  std::string body, error;
  if (!ReadLicense(l.c.Pre(), TextOf(l.SourcePath(file)), &body, &error)) l.c.Fail(file.pos, error);
  // One license file per language: english="en.txt" german="de.rtf".
  std::map<int, int> perLang;
  // Every declared language name is tried as an option key, so english="en.txt" supplies that
  // language's file.
  for (size_t li = 0; li < prog.languages.size(); ++li) {
    if (const Token* t = l.a.Option(prog.languages[li].name.c_str())) {
      std::string lbody;
      if (!ReadLicense(l.c.Pre(), TextOf(l.SourcePath(*t)), &lbody, &error)) l.c.Fail(t->valuePos, error);
      perLang[(int)li] = prog.pool.Intern(lbody);
    }
  }
  int bodyId = prog.pool.Intern(body);
  // Without per-language files, the main file's text goes straight into the page.
  if (perLang.empty()) {
    p.params[0] = Operand::S(bodyId);
  } else {
    // A LangString of the compiler's own holds the per-language texts.
    std::string name = "License" + std::to_string(prog.userStrings.size());
    // The returned number, minus LsBuiltinCount, is the new text's index in userStrings.
    int n = l.c.LangStringNumber(name, file.pos);
    prog.userStrings[n - LsBuiltinCount].defined = true;
    // The main file is stored under key -1, beside one entry per language index that has its own
    // file.
    l.part.overrides[n][-1] = bodyId;
    for (auto& [li, id] : perLang) l.part.overrides[n][li] = id;
    p.params[0] = Operand::R(LangRef(n));
  }
  p.params[1] = Operand::R(LangRef(LsLicenseAccept));
  p.params[2] = Operand::R(LangRef(LsLicenseDecline));
  l.TextOption("accept", p.params[1]);
  l.TextOption("decline", p.params[2]);
  // The choice flag is on by default, and choice=none clears all of the page's flags.
  p.flags = PageFlagLicenseChoice;
  if (const Token* c = l.a.Option("choice")) {
    if (c->text == "none")
      p.flags = 0;
    else if (c->text != "buttons")
      l.c.Fail(c->valuePos, "expected choice=buttons or choice=none");
  }
}

void ComponentsPageLine(PageLine& l) {
  PageDef& p = l.p;
  p.kind = ComponentsPage;
  p.dialogId = IDD_COMPONENTS;
  p.caption = Operand::R(LangRef(LsComponentsCaption));
  p.descText = Operand::R(LangRef(LsComponentsDescription));
  p.params[0] = Operand::R(LangRef(LsComponentsTypesPrompt));
  p.params[1] = Operand::R(LangRef(LsComponentsTypesTree));
  p.params[2] = Operand::R(LangRef(LsComponentsPrompt));
  p.params[3] = Operand::R(LangRef(LsComponentsTree));
  l.TextOption("types-prompt", p.params[0]);
  l.TextOption("types-tree", p.params[1]);
  l.TextOption("prompt", p.params[2]);
  l.TextOption("tree", p.params[3]);
}

void DirectoryPageLine(PageLine& l) {
  PageDef& p = l.p;
  p.kind = DirectoryPage;
  p.dialogId = IDD_DIRECTORY;
  p.caption = Operand::R(LangRef(LsDirectoryCaption));
  p.descText = Operand::R(LangRef(LsDirectoryDescription));
  p.params[0] = Operand::R(LangRef(LsDirectoryPrompt));
  p.params[1] = Operand::R(LangRef(LsBrowseButton));
  p.params[2] = Operand::R(LangRef(LsBrowseTitle));
  l.TextOption("prompt", p.params[0]);
  l.TextOption("browse", p.params[1]);
  l.TextOption("browse-title", p.params[2]);
  l.VariableOption();
  // Any "no-check" flag among the arguments sets the bit.
  if (l.a.TakeFlags({"no-check"}).size()) p.flags |= PageFlagDirNoCheck;
}

void InstallFilesPageLine(PageLine& l) {
  PageDef& p = l.p;
  // The caption, description and completion texts depend on whether the page belongs to the
  // uninstaller.
  bool un = l.part.uninstaller;
  p.kind = InstallFilesPage;
  p.dialogId = IDD_INSTFILES;
  p.caption = Operand::R(LangRef(un ? LsUninstallingCaption : LsInstallingCaption));
  p.descText = Operand::R(LangRef(un ? LsUninstallingDescription : LsInstallingDescription));
  p.params[0] = Operand::R(LangRef(LsShowDetails));
  p.params[1] = Operand::R(LangRef(un ? LsUninstallCompleted : LsCompleted));
  l.TextOption("details", p.params[0]);
  l.TextOption("completed", p.params[1]);
}

void ConfirmPageLine(PageLine& l) {
  PageDef& p = l.p;
  p.kind = UninstallConfirmPage;
  p.dialogId = IDD_UNINSTCONFIRM;
  p.caption = Operand::R(LangRef(LsConfirmCaption));
  p.descText = Operand::R(LangRef(LsConfirmDescription));
  p.params[0] = Operand::R(LangRef(LsConfirmPrompt));
  l.TextOption("prompt", p.params[0]);
  l.VariableOption();
}

// page custom FUNCTION: the function builds the page.
void CustomPageLine(PageLine& l) {
  PageDef& p = l.p;
  p.kind = CustomPage;
  p.dialogId = 0;
  // The function may be given as a bare word here or, since PageStatement reads pre= afterwards,
  // as pre=NAME; either one satisfies the check there.
  if (!l.a.AtEnd() && l.a.Peek()->kind == TokKind::Word) {
    const Token& f = l.a.Take("a function");
    if (!IsIdentifier(f.text)) l.c.Fail(f.pos, "expected the name of the function that builds the page");
    p.pre = l.c.FunctionRef(nullptr, f, true);
  }
}

// PageStatement compares the kind word against every entry's word and calls the matching entry's
// compile function.
const struct {
  const char* word;
  void (*compile)(PageLine&);
} kPageKinds[] = {
    {"license", LicensePageLine},          {"components", ComponentsPageLine}, {"directory", DirectoryPageLine},
    {"install-files", InstallFilesPageLine}, {"confirm", ConfirmPageLine},     {"custom", CustomPageLine},
};

// The page's button and state bits, given outright: names or a number.
uint32_t PageFlags(Compiler& c, const Token& f) {
  // Null-terminated so that FindNamed can walk it.
  static const NamedValue names[] = {
      {"accepted", PageFlagLicenseAccepted}, {"next", PageFlagNextEnabled},
      {"cancel", PageFlagCancelEnabled},     {"back", PageFlagBackVisible},
      {"choice", PageFlagLicenseChoice},     {"back-enabled", PageFlagBackEnabled},
      {"no-check", PageFlagDirNoCheck},      {nullptr, 0}};
  uint32_t flags = 0;
  const std::string& list = f.text;
  int64_t v;
  // A number is taken whole as the bit mask and "none" gives 0; anything else is a comma list.
  // Example: "next,cancel" gives PageFlagNextEnabled | PageFlagCancelEnabled.
  if (c.ParseNumber(list, &v)) return (uint32_t)v;
  if (list == "none") return 0;
  size_t pos = 0;
  // The loop also runs at pos == size, so a trailing comma yields an empty item, which no name
  // matches, and fails.
  while (pos <= list.size()) {
    size_t q = list.find(',', pos);
    if (q == std::string::npos) q = list.size();
    if (!FindNamed(names, list.substr(pos, q - pos), &v))
      c.Fail(f.valuePos, "expected page flags such as next,cancel,back,back-enabled (or a number)");
    flags |= (uint32_t)v;
    pos = q + 1;
  }
  return flags;
}

}  // namespace

void Compiler::PageStatement(Args& a, Part& part) {
  const Token& kindTok = a.Take("a page kind (license, components, directory, install-files, confirm or custom)");
  PageDef p;
  p.pos = kindTok.pos;
  // Caption, enter and description texts default to 0 for kinds that do not set their own, such as
  // custom.
  p.caption = Operand::R(0);
  p.backText = Operand::R(LangRef(LsBackButton));
  p.nextText = Operand::R(LangRef(LsNextButton));
  p.cancelText = Operand::R(LangRef(LsCancelButton));
  p.enterText = Operand::R(0);
  p.descText = Operand::R(0);
  PageLine l{*this, a, part, p};
  bool known = false;
  // The kind's compile function runs before the common options below, so caption=, description=
  // and the rest override its defaults.
  for (const auto& k : kPageKinds) {
    if (!IsWord(kindTok, k.word)) continue;
    k.compile(l);
    known = true;
  }
  if (!known) {
    std::vector<std::string> kinds;
    for (const auto& k : kPageKinds) kinds.push_back(k.word);
    Fail(kindTok.pos, "expected a page kind: license, components, directory, install-files, confirm or custom" +
                          DidYouMean(kindTok.text, kinds));
  }
  l.TextOption("caption", p.caption);
  l.TextOption("back", p.backText);
  l.TextOption("next", p.nextText);
  l.TextOption("cancel", p.cancelText);
  l.TextOption("description", p.descText);
  l.TextOption("enter", p.enterText);
  l.FunctionOption("pre", p.pre);
  l.FunctionOption("show", p.show);
  l.FunctionOption("leave", p.leave);
  // flags= replaces the whole set the kind computed, including the license choice bit and
  // no-check.
  if (const Token* f = a.Option("flags")) {
    p.flags = PageFlags(*this, *f);
    p.flagsGiven = true;
  }
  // Checked only after the common options, since pre= can supply the builder function too.
  if (p.kind == CustomPage && p.pre < 0)
    Fail(kindTok.pos, "expected the function that builds the custom page (page custom BuildPage)");
  // Reached only once every option has been read.
  a.End();
  part.pages.push_back(p);
}

}  // namespace kovac
