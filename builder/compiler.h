// The script compiler: turns the logical lines of a script (lexer.h) into a
// Program (program.h). Statements are described in docs/script.md.
//
// Where the work is done:
//   compiler.cpp   the walk over the top level and the checks at the end
//   settings.cpp   settings, texts and languages (a table of words)
//   pages.cpp      wizard pages
//   sections.cpp   sections, groups, callbacks and functions
//   flow.cpp       code blocks, labels, if, while and conditions
//   operands.cpp   the operand helpers every statement uses
//   path_checks.cpp  targets that would not be full paths at run time
//   emit/          one file per instruction family with its commands
//                  (emit/commands.h has the table of command words)
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "builder/args.h"
#include "builder/diagnostics.h"
#include "builder/lexer.h"
#include "builder/names.h"
#include "builder/program.h"
#include "datablock/instruction_table.h"

namespace kovac {

// The words of the setting statements (settings.cpp), for kovac --list-keywords.
std::vector<std::string> SettingWords();

// Folders of an installed kovac that hold plug-ins (share/kova/plugins beside
// the stubs or the tool, $KOVA_PLUGIN_DIR), for BuildInstaller.
std::vector<std::string> InstalledPluginDirs(const std::string& toolPath, const std::string& stubPath);

// How a text used as a path starts, as far as the compiler can tell.
enum class PathStart {
  Full,          // a drive, \\server, or a folder known to be full
  Relative,      // a literal text that is not a full path
  OutputFolder,  // $OUTDIR: whatever the output folder is
  Unknown,       // a variable or named text only the run knows
};

// The code block being compiled and what its statements share.
struct CodeCtx {
  struct Loop {
    int top, end;  // label ids
  };
  // The last output-folder of the block, in the order of the lines.
  struct OutputFolder {
    bool set = false;
    SourcePos pos;
    PathStart start = PathStart::Unknown;
    std::string text;  // as the script would write it
  };
  int block = -1;
  bool uninstallScope = false;  // code inside the uninstall block
  // A section's place among the sections of its part; -1 for callbacks and
  // functions, which may run before any section.
  int sectionOrder = -1;
  std::map<std::string, int> labels;  // user labels by name
  std::vector<Loop> loops;
  int overwrite = OverwriteAlways;
  OutputFolder outputFolder;
};

class Compiler {
 public:
  Compiler(Diagnostics& diag, Preprocessor& pp, Program& program);
  // Compiles every line; problems go to Diagnostics.
  void Run();

  // Reports an error and abandons the statement.
  [[noreturn]] void Fail(const SourcePos& pos, const std::string& message);
  Diagnostics& Diag() { return diag_; }
  Program& Prog() { return prog_; }
  // Folder of the script file a position is in (relative source paths).
  std::string DirOf(const SourcePos& pos) const { return pp_.DirOf(pos); }
  Preprocessor& Pre() { return pp_; }

  // Code blocks (flow.cpp).
  int NewBlock(const std::string& what);
  // Compiles lines up to the matching "}" into the block; returns the index
  // of the closing line.
  size_t CodeBody(CodeCtx& ctx, const Line& opener);
  // Ends the block at its closing line with OpReturn.
  void CloseBlock(CodeCtx& ctx, size_t closing);
  Instr& Emit(CodeCtx& ctx, int opcode, const SourcePos& pos);
  // An instruction of a form: its opcode, and the values of its selectors
  // and fixed operands.
  Instr& Emit(CodeCtx& ctx, FormId form, const SourcePos& pos);
  int NewLabel(CodeCtx& ctx, const std::string& name, const SourcePos& pos);
  void PlaceLabel(CodeCtx& ctx, int label);
  int UserLabel(CodeCtx& ctx, const Token& t, bool define);
  // A label or a variable holding a position.
  Operand JumpArg(CodeCtx& ctx, const Token& t);
  // The function named by t (created on first mention). use: the mention
  // counts as a use (calls, page callbacks, get-address).
  int FunctionRef(CodeCtx* ctx, const Token& t, bool use);

  // Operands (operands.cpp).
  std::string Encode(const Token& t, int* onlyLang = nullptr);
  Operand TextArg(const Token& t);
  Operand TextArgNonZero(const Token& t);
  Operand PlainText(const Token& t);  // stored without coding
  Operand IntArg(const Token& t, const NamedValue* symbols = nullptr);
  int32_t ConstArg(const Token& t, const NamedValue* symbols, const std::string& what);
  int32_t NamedArg(const Token& t, const NamedValue* symbols, const std::string& what);
  int VarArg(const Token& t);
  int32_t FlagArg(const Token& t, const char* what);
  int32_t ColorArg(const Token& t, bool allowSystem, int32_t* sysIndex = nullptr);
  Operand SectionArg(const Token& t);
  Operand TypeArg(const Token& t);
  // A text the compiler makes itself, interned as it is (already coded).
  Operand CodedText(const std::string& coded);
  int ResolveVariable(const std::string& name);
  int LangStringNumber(const std::string& name, const SourcePos& pos);
  SourcePos PosIn(const Token& t, size_t offset) const;
  bool ParseNumber(const std::string& s, int64_t* v) const;

 private:
  friend struct SettingStatements;

  // Top level and the uninstall block (compiler.cpp). Returns true when it
  // stopped at the "}" of the uninstall block.
  bool TopLevel(size_t end, bool inUninstall);
  void Finish();

  // Plug-in calls and the plug-in folder (plugin_calls.cpp).
  bool PluginSetting(const Token& cmd, Args& a, bool inUninstall);
  void PluginCall(CodeCtx& ctx, const Line& line);
  int PluginLibrary(const Token& cmd, const std::string& name, const std::string& function);
  int PluginFolderFunction();
  void FinishPlugins();
  std::string Hint(const std::string& name) const;

  // settings.cpp: returns false when the word is not a setting.
  bool Setting(const Token& cmd, Args& a, Part& part, bool inUninstall);
  void TextStatement(Args& a, Part* part);
  void LanguageStatement(Args& a);
  void VarStatement(Args& a);

  // pages.cpp
  void PageStatement(Args& a, Part& part);

  // uninstall_entry.cpp: the statement, and the sections it adds to the
  // installer and the uninstaller once the whole script is read.
  void UninstallEntryStatement(const Token& cmd, Args& a);
  void FinishUninstallEntry();

  // sections.cpp
  void SectionStatement(const Line& line, Args& a, Part& part, bool group, bool inUninstall);
  void GroupBody(Part& part, bool inUninstall);
  void CallbackStatement(const Line& line, Args& a, Part& part, bool inUninstall);
  void FunctionStatement(const Line& line, Args& a, bool inUninstall);

  // path_checks.cpp: targets that would not be full paths when the
  // installer runs. CheckTargets looks at the instructions a statement
  // compiled (from index first of its block); CheckPendingTargets at the
  // end, at what needed the whole script.
  void CheckTargets(CodeCtx& ctx, size_t first);
  void CheckPendingTargets();
  // A text longer than the run's text buffers (operands.cpp).
  void CheckTextLength(const Token& t, const std::string& coded);

  // flow.cpp
  struct Cond;
  void CodeStatement(CodeCtx& ctx, const Line& line);
  void IfStatement(CodeCtx& ctx, const Line& line, size_t start);
  void WhileStatement(CodeCtx& ctx, const Line& line);
  Cond ParseCond(Args& a);
  void EmitTest(CodeCtx& ctx, const Cond& c, Operand whenTrue, Operand whenFalse);

  Diagnostics& diag_;
  Preprocessor& pp_;
  Program& prog_;
  std::vector<Line>& lines_;
  size_t cur_ = 0;
  std::map<std::string, int> userVars_;
  std::map<std::string, SourcePos> userVarPos_;
  std::set<std::string> usedVars_;
  std::map<std::string, int> userStringIds_;
  bool nameGiven_ = false;
  bool languagesGiven_ = false;
  // Output folders and the files that wait for the end to learn whether
  // one can have been set before them.
  struct BlockPlace {
    int block;
    int sectionOrder;
  };
  std::vector<BlockPlace> outputFolderBlocks_;
  struct PendingFile {
    BlockPlace place;
    SourcePos pos;
    std::string target;
  };
  std::vector<PendingFile> pendingFiles_;
  std::vector<std::pair<SourcePos, std::string>> uninstallerNames_;  // relative names
  std::set<std::pair<int, std::pair<int, int>>> textWarnings_;  // positions already warned
};

// A name of letters, digits, "_", "-" and "." (labels, functions, ids).
bool IsIdentifier(const std::string& s);

}  // namespace kovac
