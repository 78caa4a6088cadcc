// Wizard pages: the page statement, with the license file reader.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "builder/compiler.h"
#include "builder/languages.h"
#include "builder/names.h"
#include "resources/resource_ids.h"

namespace fs = std::filesystem;

namespace kovac {

namespace {

// Reads a license file into the form the license page streams: a format
// byte (1 plain text, 2 rich text) and the text. Plain text gets CR LF line
// ends, which the rich-text control expects.
bool ReadLicense(const std::string& path, std::string* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read the license file \"" + path + "\"";
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  if (text.find('\0') != std::string::npos) {
    *error = "the license file \"" + path + "\" contains a NUL byte (expected a text or RTF file)";
    return false;
  }
  if (text.size() >= 3 && (uint8_t)text[0] == 0xEF && (uint8_t)text[1] == 0xBB &&
      (uint8_t)text[2] == 0xBF)
    text.erase(0, 3);
  bool rtf = text.compare(0, 5, "{\\rtf") == 0;
  std::string body;
  if (rtf) {
    body = text;
  } else {
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) body += '\r';
      body += text[i];
    }
  }
  *out = std::string(1, rtf ? '\x02' : '\x01') + body;
  return true;
}

}  // namespace

void Compiler::PageStatement(Args& a, Part& part) {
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
    if (path.is_relative()) path = fs::path(pp_.DirOf(file.pos)) / path;
    if (!ReadLicense(path.string(), &body, &error)) Fail(file.pos, error);
    // One license file per language: english="en.txt" german="de.rtf".
    std::map<int, int> perLang;
    for (size_t li = 0; li < prog_.languages.size(); ++li) {
      if (const Token* t = a.Option(prog_.languages[li].name.c_str())) {
        fs::path lp = t->text;
        if (lp.is_relative()) lp = fs::path(pp_.DirOf(t->pos)) / lp;
        std::string lbody;
        if (!ReadLicense(lp.string(), &lbody, &error)) Fail(t->valuePos, error);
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
      part.overrides[n][-1] = bodyId;
      for (auto& [li, id] : perLang) part.overrides[n][li] = id;
      p.params[0] = Operand::R(LangRef(n));
    }
    p.params[1] = Operand::R(LangRef(LsLicenseAccept));
    p.params[2] = Operand::R(LangRef(LsLicenseDecline));
    textOpt("accept", p.params[1]);
    textOpt("decline", p.params[2]);
    p.flags = PageFlagLicenseChoice;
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
    if (ParseNumber(list, &v)) {
      flags = (uint32_t)v;
    } else if (list != "none") {
      size_t pos = 0;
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
  if (p.kind == CustomPage && p.pre < 0)
    Fail(kindTok.pos, "expected the function that builds the custom page (page custom BuildPage)");
  a.End();
  part.pages.push_back(p);
}

}  // namespace kovac
