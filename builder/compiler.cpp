// The walk over the script's top level (settings, pages, sections, groups,
// callbacks, functions and the uninstall block) and the checks that can
// only be made once everything has been read.
#include "builder/compiler.h"

#include <algorithm>

#include "builder/resource_statements.h"
#include "builder/spelling.h"

namespace kovac {

Compiler::Compiler(Diagnostics& diag, Preprocessor& pp, Program& program)
    : diag_(diag), pp_(pp), prog_(program), lines_(pp.Lines()) {
  prog_.uninstaller.uninstaller = true;
}

void Compiler::Fail(const SourcePos& pos, const std::string& message) {
  diag_.Error(pos, message);
  throw StatementError();
}

bool IsIdentifier(const std::string& s) {
  if (s.empty() || !IsIdentStart(s[0])) return false;
  for (char c : s)
    if (!IsIdentChar(c) && c != '-' && c != '.') return false;
  return true;
}

void Compiler::Run() {
  try {
    TopLevel(lines_.size(), false);
    FinishUninstallEntry();  // uninstall_entry.cpp: code of its own
    Finish();
  } catch (const FatalError&) {
  }
}

bool Compiler::TopLevel(size_t end, bool inUninstall) {
  Part& part = inUninstall ? prog_.uninstaller : prog_.installer;
  while (cur_ < end) {
    if (diag_.TooMany()) throw FatalError();
    const Line& line = lines_[cur_++];
    const Token& cmd = line.tokens.front();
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
        if (!TopLevel(end, true))
          diag_.Error(cmd.pos, "expected } to close the uninstall block opened here");
      } else if (w == "section" || w == "group") {
        SectionStatement(line, a, part, w == "group", inUninstall);
      } else if (w == "page") {
        PageStatement(a, part);
      } else if (w == "on") {
        CallbackStatement(line, a, part, inUninstall);
      } else if (w == "function") {
        FunctionStatement(line, a, inUninstall);
      } else if (!Setting(cmd, a, part, inUninstall)) {
        std::vector<std::string> words = SettingWords();
        for (const char* s : {"uninstall", "section", "group", "page", "on", "function"}) words.push_back(s);
        std::string hint = DidYouMean(w, words);
        Fail(cmd.pos, "unknown statement \"" + w + "\"" +
                          (hint.empty() ? " (expected a setting, page, section, group, function or on)" : hint));
      }
    } catch (const StatementError&) {
      if (OpensBlock(line)) cur_ = SkipBlockLines(lines_, cur_);
    }
  }
  return false;
}

void Compiler::Finish() {
  FinishPlugins();  // plugin_calls.cpp
  if (prog_.languages.empty()) {
    LanguageDef def;
    def.name = "english";
    def.langId = 0x0409;
    def.builtin = 0;
    prog_.languages.push_back(def);
  }
  std::vector<std::string> functionNames;
  for (const Function& f : prog_.functions)
    if (f.block >= 0) functionNames.push_back(f.name);
  for (const Function& f : prog_.functions) {
    if (f.block < 0)
      diag_.Error(f.usePos, "function " + f.name + " is not defined" + DidYouMean(f.name, functionNames));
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
    std::vector<std::string> labelNames;
    for (const LabelInfo& l : b.labels)
      if (!l.name.empty() && l.index >= 0) labelNames.push_back(l.name);
    for (const LabelInfo& l : b.labels) {
      if (l.name.empty()) continue;
      if (l.index < 0)
        diag_.Error(l.usePos, "label " + l.name + " is not defined in " + b.what + DidYouMean(l.name, labelNames));
      else if (!l.used)
        diag_.Warning(l.pos, "label " + l.name + " is never used");
    }
  }
  // Section ids and install types that neither part defines; the linker
  // tells the parts apart (an id of the uninstaller used by the installer).
  std::vector<std::string> sectionIds, typeIds;
  for (const Part* p : {&prog_.installer, &prog_.uninstaller}) {
    for (const SectionDef& s : p->sections)
      if (!s.id.empty()) sectionIds.push_back(s.id);
    for (const InstallTypeDef& t : p->installTypes) typeIds.push_back(t.id);
  }
  for (const NameRef& r : prog_.sectionRefs)
    if (std::find(sectionIds.begin(), sectionIds.end(), r.name) == sectionIds.end())
      diag_.Error(r.pos, "no section with id=" + r.name + " in the installer or the uninstaller" +
                             DidYouMean(r.name, sectionIds));
  for (const NameRef& r : prog_.typeRefs)
    if (std::find(typeIds.begin(), typeIds.end(), r.name) == typeIds.end())
      diag_.Error(r.pos, "no install type " + r.name + " in the installer or the uninstaller" +
                             DidYouMean(r.name, typeIds));
  if (prog_.hasUninstaller && !prog_.installer.usesUninstaller)
    diag_.Warning(SourcePos{}, "the script has an uninstall block but never runs write-uninstaller");
  if (!prog_.hasUninstaller && prog_.installer.usesUninstaller)
    diag_.Error(prog_.installer.uninstallerUse,
                "write-uninstaller needs an uninstall block that says what the uninstaller does");
  Operand& unDir = prog_.uninstaller.installDirDefault;
  if (unDir.kind == Operand::Raw && unDir.value == 0) unDir = prog_.installer.installDirDefault;
  CheckPendingTargets();
  if (!nameGiven_)
    diag_.Warning(SourcePos{}, "the script gives no name; the product is called \"Application\"");
  // Resource settings: version language, execution-level warnings.
  FinishResourceSettings(prog_, diag_);
}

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
