// The script compiler: turns the logical lines of a script (lexer.h) into a
// Program (program.h). Statements are described in docs/script.md.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "builder/diagnostics.h"
#include "builder/lexer.h"
#include "builder/names.h"
#include "builder/program.h"

namespace kovac {

class Compiler;

// Folders of an installed kovac that hold plug-ins (share/kova/plugins beside
// the stubs or the tool, $KOVA_PLUGIN_DIR), for BuildInstaller.
std::vector<std::string> InstalledPluginDirs(const std::string& toolPath, const std::string& stubPath);

// The words of one statement after the command word: positional tokens in
// order and key=value options by key.
class Args {
 public:
  Args(Compiler& c, const Line& line, size_t start, const char* command);

  bool AtEnd() const { return next_ >= positional_.size(); }
  size_t Left() const { return positional_.size() - next_; }
  const Token* Peek(size_t ahead = 0) const;
  // Takes the next positional token; "expected <what>" when there is none.
  const Token& Take(const std::string& what);
  // Takes the next token when it is the unquoted word w.
  bool TakeWord(const char* w);
  // Takes trailing unquoted words out of a set of flag words, in any order.
  std::set<std::string> TakeFlags(std::initializer_list<const char*> allowed);
  // Reports leftover positional tokens.
  void End();
  // Option access; options not asked for are reported by End().
  const Token* Option(const char* key);
  SourcePos EndPos() const { return endPos_; }
  const char* Command() const { return command_; }

 private:
  Compiler& c_;
  std::vector<const Token*> positional_;
  std::map<std::string, const Token*> options_;
  std::set<std::string> usedOptions_;
  size_t next_ = 0;
  SourcePos endPos_;
  const char* command_;
};

class Compiler {
 public:
  Compiler(Diagnostics& diag, Preprocessor& pp, Program& program);
  // Compiles every line; problems go to Diagnostics.
  void Run();

  // Reports an error and abandons the statement.
  [[noreturn]] void Fail(const SourcePos& pos, const std::string& message);
  Diagnostics& Diag() { return diag_; }

 private:
  friend class Args;
  struct Loop {
    int top, end;  // label ids
  };
  struct CodeCtx {
    int block = -1;
    bool uninstallScope = false;  // code inside the uninstall block
    std::map<std::string, int> labels;  // user labels by name
    std::vector<Loop> loops;
    int overwrite = OverwriteAlways;
  };
  struct Cond {
    int opcode = OpNone;
    Operand ops[OperandCount];
    // For each operand slot: 1 takes the "true" target, 2 the "false" one.
    int slot[OperandCount] = {};
    bool negate = false;
    bool message = false;  // OpMessageBox: "answer" condition
    SourcePos pos;
  };

  // Top level and the uninstall block.
  // Returns true when it stopped at the "}" of the uninstall block.
  bool TopLevel(size_t end, bool inUninstall);
  bool Setting(const Line& line, const Token& cmd, Args& a, Part& part, bool inUninstall);
  void PageStatement(const Line& line, Args& a, Part& part);
  void SectionStatement(const Line& line, Args& a, Part& part, bool group, bool inUninstall,
                        bool inGroup);
  void GroupBody(Part& part, bool inUninstall);
  void CallbackStatement(const Line& line, Args& a, Part& part, bool inUninstall);
  void FunctionStatement(const Line& line, Args& a, bool inUninstall);
  void TextStatement(Args& a, Part* part);
  void LanguageStatement(Args& a);

  // Code blocks.
  int NewBlock(const std::string& what);
  // Compiles lines up to the matching "}" into the block; returns the index
  // of the closing line.
  size_t CodeBody(CodeCtx& ctx, const Line& opener);
  void CodeStatement(CodeCtx& ctx, const Line& line);
  void IfStatement(CodeCtx& ctx, const Line& line, size_t start);
  void WhileStatement(CodeCtx& ctx, const Line& line);
  void CloseBlock(CodeCtx& ctx, size_t closing);
  Cond ParseCond(CodeCtx& ctx, Args& a);
  void EmitTest(CodeCtx& ctx, const Cond& c, Operand whenTrue, Operand whenFalse);
  void Instruction(CodeCtx& ctx, const Token& cmd, Args& a, const Line& line);
  void FileCommand(CodeCtx& ctx, const Token& cmd, Args& a);
  Instr& Emit(CodeCtx& ctx, int opcode, const SourcePos& pos);
  int NewLabel(CodeCtx& ctx, const std::string& name, const SourcePos& pos);
  void PlaceLabel(CodeCtx& ctx, int label);
  int UserLabel(CodeCtx& ctx, const Token& t, bool define);
  // The function named by t (created on first mention). use: the mention
  // counts as a use (calls, page callbacks, get-address).
  int FunctionRef(CodeCtx* ctx, const Token& t, bool use);
  Operand JumpArg(CodeCtx& ctx, const Token& t);

  // Operands.
  std::string Encode(const Token& t, int* onlyLang = nullptr);
  Operand TextArg(const Token& t);
  Operand TextArgNonZero(const Token& t);
  Operand PlainText(const Token& t);  // stored without coding
  Operand IntArg(const Token& t, const NamedValue* symbols = nullptr);
  int32_t ConstArg(const Token& t, const NamedValue* symbols, const std::string& what);
  int32_t NamedArg(const Token& t, const NamedValue* symbols, const std::string& what);
  int VarArg(const Token& t);
  int32_t ColorArg(const Token& t, bool allowSystem, int32_t* sysIndex = nullptr);
  Operand SectionArg(const Token& t, Part* part);
  Operand TypeArg(const Token& t);
  int ResolveVariable(const std::string& name, const SourcePos& pos, bool report);
  int LangStringNumber(const std::string& name, const SourcePos& pos);
  SourcePos PosIn(const Token& t, size_t offset) const;
  bool ParseNumber(const std::string& s, int64_t* v) const;
  std::string Hint(const std::string& name) const;

  void Finish();

  // Plug-in calls and the plug-in folder (plugin_calls.cpp).
  bool PluginSetting(const Token& cmd, Args& a, bool inUninstall);
  void PluginCall(CodeCtx& ctx, const Line& line);
  int PluginLibrary(const Token& cmd, const std::string& name, const std::string& function);
  int PluginFolderFunction();
  void FinishPlugins();

  Diagnostics& diag_;
  Preprocessor& pp_;
  Program& prog_;
  std::vector<Line>& lines_;
  size_t cur_ = 0;
  Part* part_ = nullptr;  // part of the statement being compiled
  std::map<std::string, int> userVars_;
  std::map<std::string, SourcePos> userVarPos_;
  std::set<std::string> usedVars_;
  std::map<std::string, int> userStringIds_;
  bool nameGiven_ = false;
  bool languagesGiven_ = false;
  int labelCounter_ = 0;
};

}  // namespace kovac
