// uninstall-entry: the product's entry in Add/Remove Programs. The
// statement is compiled into ordinary code once the whole script is read:
// a hidden section at the end of the installer writes the values under
// Software\Microsoft\Windows\CurrentVersion\Uninstall\<id> (HKLM for an
// installer that runs as administrator, HKCU otherwise), after the files;
// a hidden section at the end of the uninstaller deletes the key.
#include "builder/compiler.h"

namespace kovac {

namespace {

const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// The statement's options (key=value), in the order the docs list them.
const char* const kEntryOptions[] = {"id",  "uninstaller", "name", "version", "publisher",
                                     "icon", "url",         "help", nullptr};

// Writes the lines of the code the statement stands for; every token
// points at the statement, and texts from its options are used as written
// (variables and $(texts) expand when the installer runs).
struct LineMaker {
  SourcePos pos;
  std::vector<Line> lines;

  Token Word(const std::string& text) const {
    Token t;
    t.text = text;
    t.pos = t.valuePos = pos;
    t.substituted = true;
    return t;
  }
  Token Text(const std::string& text) const {
    Token t = Word(text);
    t.kind = TokKind::String;
    t.quoted = true;
    return t;
  }
  void Add(std::vector<Token> tokens) {
    Line l;
    l.tokens = std::move(tokens);
    l.pos = pos;
    lines.push_back(std::move(l));
  }
};

// A text fixed at build time (version information) as script text: "$"
// stands for itself.
std::string Literal(const std::string& text) {
  std::string out;
  for (char ch : text) out += ch == '$' ? std::string("$$") : std::string(1, ch);
  return out;
}

std::string VersionString(const Program& prog, const char* key) {
  if (!prog.resources.versionGiven) return std::string();
  for (const auto& [k, v] : prog.resources.version.strings)
    if (k == key) return v;
  return std::string();
}

}  // namespace

void Compiler::UninstallEntryStatement(const Token& cmd, Args& a) {
  UninstallEntryDef& e = prog_.uninstallEntry;
  std::vector<UninstallEntryDef::Option> options;
  for (const char* const* k = kEntryOptions; *k; ++k)
    if (const Token* t = a.Option(*k)) options.push_back(UninstallEntryDef::Option{*k, t->text, t->valuePos});
  a.End();
  if (e.given) Fail(cmd.pos, "the uninstall entry is already given");
  for (const UninstallEntryDef::Option& o : options) {
    if (o.text.empty()) Fail(o.pos, "expected a value after " + o.key + "=");
    if (o.key == "id" && (o.text.find('\\') != std::string::npos || o.text.find('/') != std::string::npos))
      Fail(o.pos, "expected an id without \\ or / (it names one registry key)");
  }
  e.given = true;
  e.pos = cmd.pos;
  e.options = options;
}

void Compiler::FinishUninstallEntry() {
  const UninstallEntryDef& e = prog_.uninstallEntry;
  if (!e.given) return;
  if (!prog_.hasUninstaller || !prog_.installer.usesUninstaller) {
    diag_.Error(e.pos,
                "uninstall-entry needs an uninstaller (an uninstall block, and write-uninstaller in a section)");
    return;
  }
  const UninstallEntryDef::Option* id = e.Find("id");
  if (!id && prog_.name.empty()) {
    diag_.Error(e.pos, "uninstall-entry needs id=NAME, or a name statement (the key is named after the product)");
    return;
  }

  LineMaker m;
  m.pos = e.pos;
  auto option = [&](const char* key, const std::string& fallback) {
    const UninstallEntryDef::Option* o = e.Find(key);
    Token t = m.Text(o ? o->text : fallback);
    if (o) t.pos = t.valuePos = o->pos;
    return t;
  };
  const bool admin = prog_.resources.manifest.level == ExecutionLevel::RequireAdministrator;
  const Token root = m.Word(admin ? "HKLM" : "HKCU");
  const Token key = m.Text(kUninstallKey + (id ? id->text : prog_.name));
  const Token uninstaller = option("uninstaller", "$INSTDIR\\uninstall.exe");
  auto write = [&](const char* name, const Token& value) {
    m.Add({m.Word("write-reg"), root, key, m.Text(name), value});
  };
  auto dword = [&](const char* name, const Token& value) {
    m.Add({m.Word("write-reg-dword"), root, key, m.Text(name), value});
  };

  // The installer: the values, after everything else.
  size_t installerSections = prog_.installer.sections.size();
  m.Add({m.Word("section"), m.Word("{")});
  write("DisplayName", option("name", "$(Name)"));
  std::string version = VersionString(prog_, "ProductVersion");
  if (e.Find("version") || !version.empty()) write("DisplayVersion", option("version", Literal(version)));
  std::string publisher = VersionString(prog_, "CompanyName");
  if (e.Find("publisher") || !publisher.empty()) write("Publisher", option("publisher", Literal(publisher)));
  write("DisplayIcon", option("icon", uninstaller.text));
  write("UninstallString", m.Text("\"" + uninstaller.text + "\""));
  write("QuietUninstallString", m.Text("\"" + uninstaller.text + "\" /S"));
  write("InstallLocation", m.Text("$INSTDIR"));
  if (e.Find("url")) write("URLInfoAbout", option("url", ""));
  if (e.Find("help")) write("HelpLink", option("help", ""));
  dword("NoModify", m.Word("1"));
  dword("NoRepair", m.Word("1"));
  // EstimatedSize: the sizes (KB) of the sections selected when the
  // installer runs, in $2, with $0 to $2 kept on the stack.
  for (const char* v : {"$0", "$1", "$2"}) m.Add({m.Word("push"), m.Word(v)});
  m.Add({m.Word("set"), m.Word("$2"), m.Word("0")});
  for (size_t i = 0; i < installerSections; ++i) {
    const SectionDef& s = prog_.installer.sections[i];
    if (s.flags & (GroupStart | GroupEnd)) continue;
    std::string n = std::to_string(i);
    m.Add({m.Word("section-get"), m.Word("$0"), m.Word(n), m.Word("flags")});
    m.Add({m.Word("calc"), m.Word("$0"), m.Word("="), m.Word("$0"), m.Word("&"), m.Word("1")});
    m.Add({m.Word("if"), m.Word("$0"), m.Word("!="), m.Word("0"), m.Word("{")});
    m.Add({m.Word("section-get"), m.Word("$1"), m.Word(n), m.Word("size")});
    m.Add({m.Word("calc"), m.Word("$2"), m.Word("="), m.Word("$2"), m.Word("+"), m.Word("$1")});
    m.Add({m.Word("}")});
  }
  dword("EstimatedSize", m.Word("$2"));
  for (const char* v : {"$2", "$1", "$0"}) m.Add({m.Word("pop"), m.Word(v)});
  m.Add({m.Word("}")});
  size_t installerEnd = lines_.size() + m.lines.size();

  // The uninstaller: the key goes, after everything else.
  m.Add({m.Word("section"), m.Word("{")});
  m.Add({m.Word("delete-reg-key"), root, key});
  m.Add({m.Word("}")});

  cur_ = lines_.size();
  for (Line& l : m.lines) lines_.push_back(std::move(l));
  TopLevel(installerEnd, false);
  TopLevel(lines_.size(), true);
}

}  // namespace kovac
