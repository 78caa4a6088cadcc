/*
 * Handles the script statements that set the installer's own resources (the installer and
 * uninstaller icons, version information and execution level) and stores them in prog.resources.
 * ResourceStatement dispatches on the statement word and returns false for words it does not know,
 * so the caller can try other handlers. Each setting may be given once per script.
 * FinishResourceSettings runs after compiling: it copies the first language's id into the version
 * information and, for a user-level installer, warns about machine-wide folders or HKLM writes.
 */
#include "builder/resource_statements.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "builder/pe/icon_file.h"

namespace fs = std::filesystem;

namespace kovac {

namespace {

// Matched only against Raw registry-root operands in FinishResourceSettings, so a root held in a
// variable is never recognised.
constexpr int32_t RootHklm = (int32_t)0x80000002;
constexpr size_t MaxVersionText = 1000;

// Shell folders (current-user CSIDLs) that only administrators can write:
// program files, common files, Windows, system.
bool MachineFolder(uint8_t csidl) { return csidl == 0x26 || csidl == 0x2B || csidl == 0x24 || csidl == 0x25; }

// A text fixed when the installer is built: "$$" is a dollar sign, any
// other "$" form is refused (nothing is expanded in resources).
std::string FixedText(Compiler& c, const Token& t, const char* what) {
  std::string out;
  // "$$" emits one '$' and skips its second character, so "a$$b" becomes "a$b". A lone trailing
  // "$", or "$" followed by anything else, goes to Fail.
  for (size_t i = 0; i < t.text.size(); ++i) {
    if (t.text[i] != '$') {
      out += t.text[i];
    } else if (i + 1 < t.text.size() && t.text[i + 1] == '$') {
      out += '$';
      ++i;
    } else {
      c.Fail(t.valuePos, std::string(what) +
                             " is fixed when the installer is built, so it cannot use variables, folders "
                             "or $(texts) (write $$ for a dollar sign)");
    }
  }
  // The limit applies to the result, so "$$" counts as one character.
  if (out.size() > MaxVersionText) c.Fail(t.valuePos, std::string(what) + " is longer than 1000 characters");
  return out;
}

// Reads and checks an icon file now, so that a bad one is reported at its
// statement; the build reads it again.
std::string IconPath(Compiler& c, const Token& t, const std::string& scriptDir) {
  if (t.text.empty()) c.Fail(t.pos, "expected an icon file (.ico)");
  fs::path p(t.text);
  // A relative icon path is taken from the script's folder, not from the working directory.
  if (p.is_relative()) p = fs::path(scriptDir) / p;
  std::ifstream in(p, std::ios::binary);
  // Opening the stream alone does not rule out a folder, so that is checked separately.
  if (!in || fs::is_directory(p)) c.Fail(t.pos, "cannot read the icon \"" + p.string() + "\"");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The parsed icon is discarded. Only a BuildError matters here, and it is reported at the
  // statement's position.
  try {
    ReadIconFile(bytes, p.string());
  } catch (const BuildError& e) {
    c.Fail(t.pos, e.what());
  }
  return p.string();
}

void VersionInfoStatement(Compiler& c, const Token& cmd, Args& a, Program& prog) {
  const Token* product = a.Option("product");
  const Token* version = a.Option("version");
  const Token* company = a.Option("company");
  const Token* description = a.Option("description");
  const Token* copyright = a.Option("copyright");
  const Token* productVersion = a.Option("product-version");
  a.End();
  // The flag is set only at the end, after every check has passed.
  if (prog.resources.versionGiven) c.Fail(cmd.pos, "the version information is already given");
  if (!product) c.Fail(a.EndPos(), "expected product=NAME (the product's name)");
  if (!version) c.Fail(a.EndPos(), "expected version=A.B.C.D (the file's version)");

  VersionInfo& v = prog.resources.version;
  std::string versionText = FixedText(c, *version, "version=");
  if (!ParseVersionNumbers(versionText, v.fileVersion))
    c.Fail(version->valuePos, "expected a version such as 1.2.3.4 (up to four numbers from 0 to 65535)");
  // The product version defaults to the file version's text and numbers; product-version= can
  // replace either one.
  std::string productVersionText = versionText;
  std::copy(v.fileVersion, v.fileVersion + 4, v.productVersion);
  if (productVersion) {
    productVersionText = FixedText(c, *productVersion, "product-version=");
    if (productVersionText.empty()) c.Fail(productVersion->valuePos, "expected a product version");
    // Its numbers are its leading "1.2.3" part; a text without one (such as
    // "beta") keeps the file's numbers.
    size_t n = 0;
    // Takes the leading run of digits and dots. "2.1.0-beta" gives "2.1.0", and "2.1.-rc" gives
    // "2.1." with its trailing dot then dropped. If the numbers fail to parse (such as a part over
    // 65535), the file's numbers stay silently.
    while (n < productVersionText.size() &&
           ((productVersionText[n] >= '0' && productVersionText[n] <= '9') || productVersionText[n] == '.'))
      ++n;
    std::string numbers = productVersionText.substr(0, n);
    while (!numbers.empty() && numbers.back() == '.') numbers.pop_back();
    uint16_t parsed[4];
    if (!numbers.empty() && ParseVersionNumbers(numbers, parsed)) std::copy(parsed, parsed + 4, v.productVersion);
  }
  std::string productText = FixedText(c, *product, "product=");
  if (productText.empty()) c.Fail(product->valuePos, "expected the product's name");

  auto add = [&](const char* key, const std::string& text) {
    if (!text.empty()) v.strings.push_back({key, text});
  };
  add("CompanyName", company ? FixedText(c, *company, "company=") : "");
  add("FileDescription", description ? FixedText(c, *description, "description=") : productText);
  add("FileVersion", versionText);
  add("LegalCopyright", copyright ? FixedText(c, *copyright, "copyright=") : "");
  add("ProductName", productText);
  add("ProductVersion", productVersionText);
  prog.resources.versionGiven = true;
}

}  // namespace

// Returns true when the word was handled here. "uninstall-icon" is refused inside the uninstall
// block, where plain "icon" already means the uninstaller's icon.
bool ResourceStatement(Compiler& c, const Token& cmd, Args& a, Program& prog, const std::string& scriptDir,
                       bool inUninstall) {
  const std::string& w = cmd.text;
  auto globalOnly = [&]() {
    if (inUninstall)
      c.Fail(cmd.pos, w + " applies to the whole script (expected it outside the uninstall block)");
  };
  // Inside the uninstall block "icon" is the uninstaller's icon.
  if (w == "uninstall-icon" || (w == "icon" && inUninstall)) {
    if (w == "uninstall-icon") globalOnly();
    const Token& t = a.Take("an icon file (.ico)");
    a.End();
    if (!prog.resources.uninstallIconPath.empty()) c.Fail(cmd.pos, "the uninstaller's icon is already given");
    prog.resources.uninstallIconPath = IconPath(c, t, scriptDir);
    return true;
  }
  if (w == "icon") {
    const Token& t = a.Take("an icon file (.ico)");
    a.End();
    if (!prog.resources.iconPath.empty()) c.Fail(cmd.pos, "the installer's icon is already given");
    prog.resources.iconPath = IconPath(c, t, scriptDir);
    return true;
  }
  if (w == "version-info") {
    globalOnly();
    VersionInfoStatement(c, cmd, a, prog);
    return true;
  }
  if (w == "execution-level") {
    globalOnly();
    const Token& t = a.Take("user, admin or highest");
    a.End();
    // The level itself has a default and cannot show whether it was given, so the statement's
    // position (file -1 until set) marks that instead.
    if (prog.executionLevelPos.file >= 0) c.Fail(cmd.pos, "the execution level is already given");
    ExecutionLevel& level = prog.resources.manifest.level;
    if (IsWord(t, "user"))
      level = ExecutionLevel::AsInvoker;
    else if (IsWord(t, "admin"))
      level = ExecutionLevel::RequireAdministrator;
    else if (IsWord(t, "highest"))
      level = ExecutionLevel::HighestAvailable;
    else
      c.Fail(t.pos, "expected user, admin or highest");
    prog.executionLevelPos = cmd.pos;
    return true;
  }
  return false;
}

void FinishResourceSettings(Program& prog, Diagnostics& diag) {
  // The first language is the fallback one, so its id labels the version resource.
  if (!prog.languages.empty()) prog.resources.version.language = prog.languages.front().langId;
  // Advice only for a script that compiled.
  if (prog.resources.manifest.level != ExecutionLevel::AsInvoker || diag.ErrorCount()) return;
  const char* advice = ", but the installer runs with the user's rights (execution-level user); add "
                       "execution-level admin";

  const Operand& dir = prog.installer.installDirDefault;
  bool machineFolder = dir.kind == Operand::Raw && dir.value == 0;  // $ProgramFiles\$(Name)
  if (dir.kind == Operand::Str || dir.kind == Operand::StrNonZero) {
    const std::string& coded = prog.pool.Get(dir.value);
    // A coded text starting with the shell-folder code is checked by the folder byte that follows
    // it. Only the leading folder counts, and texts shorter than 3 bytes never match.
    machineFolder = coded.size() >= 3 && (uint8_t)coded[0] == CodeShellFolder && MachineFolder((uint8_t)coded[1]);
  }
  if (machineFolder)
    diag.Warning(SourcePos{}, std::string("the install folder defaults to a folder that only administrators can "
                                          "write ($ProgramFiles, $CommonFiles, $Windows or $System)") +
                                  advice + ", or install into the user's own folders ($LocalAppData\\Programs)");

  for (const CodeBlock& block : prog.blocks) {
    for (const Instr& in : block.code) {
      // The root sits in ops[0] for OpWriteReg and in ops[1] for OpDeleteReg. Other opcodes fail
      // the check on the next line whatever this picks.
      const Operand& root = in.opcode == OpWriteReg ? in.ops[0] : in.ops[1];
      if ((in.opcode == OpWriteReg || in.opcode == OpDeleteReg) && root.kind == Operand::Raw &&
          root.value == RootHklm) {
        diag.Warning(in.pos, std::string("writing HKLM needs administrator rights") + advice + ", or use HKCU");
        // Stops at the first HKLM write, so at most one such warning appears.
        return;
      }
    }
  }
}

}  // namespace kovac
