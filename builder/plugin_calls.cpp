// Plug-in calls (NAME::FUNCTION ARGUMENTS...) and the plug-in folder
// $PLUGINSDIR. A call finds NAME.dll in the plug-in folders, checks that it
// is a library for the installer's target that exports FUNCTION, packs it
// into the installer (in front of the other files, so that a page can use it
// without unpacking the rest), and compiles to: make sure it is in
// $PLUGINSDIR (a compiler-made function per library), push the arguments
// (the last one first, so the first is on top), and call it.
// docs/plugins.md describes it for script and plug-in writers.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "builder/compiler.h"
#include "builder/languages.h"
#include "builder/pe_exports.h"

namespace fs = std::filesystem;

namespace kovac {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

bool IsPluginNameChar(char c) { return IsIdentChar(c) || c == '-' || c == '.'; }

std::string VariableCode(int n) {
  return std::string(1, (char)CodeVariable) + (char)CodeNumberLow(n) + (char)CodeNumberHigh(n);
}

std::string Coded(const std::string& s) {
  std::string out;
  for (char c : s) {
    if ((uint8_t)c >= CodeEscape) out += (char)CodeEscape;
    out += c;
  }
  return out;
}

// The file in dir whose name is file, ignoring case as Windows does; "" when
// there is none.
std::string FindFileIgnoringCase(const fs::path& dir, const std::string& file) {
  std::error_code ec;
  if (fs::is_regular_file(dir / file, ec)) return (dir / file).string();
  if (!fs::is_directory(dir, ec)) return std::string();
  std::string want = Lower(file);
  std::vector<std::string> hits;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    if (Lower(e.path().filename().string()) == want && e.is_regular_file(ec)) hits.push_back(e.path().string());
  }
  std::sort(hits.begin(), hits.end());
  return hits.empty() ? std::string() : hits.front();
}

}  // namespace

std::vector<std::string> InstalledPluginDirs(const std::string& toolPath, const std::string& stubPath) {
  std::vector<std::string> dirs;
  if (const char* env = std::getenv("KOVA_PLUGIN_DIR")) dirs.push_back(env);
  // The installed layout keeps plug-ins beside the stubs:
  // share/kova/stubs/kova-x64.exe and share/kova/plugins/x86_64/NAME.dll.
  if (!stubPath.empty()) {
    fs::path stubs = fs::path(stubPath).parent_path();
    if (stubs.empty()) stubs = ".";
    dirs.push_back((stubs / ".." / "plugins").lexically_normal().string());
  }
  if (!toolPath.empty()) {
    fs::path bin = fs::path(toolPath).parent_path();
    if (bin.empty()) bin = ".";
    dirs.push_back((bin / ".." / "share" / "kova" / "plugins").lexically_normal().string());
    dirs.push_back((bin / ".." / "dist" / "share" / "kova" / "plugins").lexically_normal().string());
  }
  return dirs;
}

bool Compiler::PluginSetting(const Token& cmd, Args& a, bool inUninstall) {
  if (cmd.text != "plugin-dir") return false;
  if (inUninstall)
    Fail(cmd.pos, "plugin-dir applies to the whole script (expected it outside the uninstall block)");
  const Token& t = a.Take("a folder that holds plug-ins");
  a.End();
  fs::path dir = t.text;
  if (dir.is_relative()) dir = fs::path(pp_.DirOf(t.pos)) / dir;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) Fail(t.pos, "the plug-in folder \"" + dir.string() + "\" does not exist");
  prog_.scriptPluginDirs.push_back(dir.lexically_normal().string());
  return true;
}

int Compiler::PluginFolderFunction() {
  if (prog_.pluginFolderFunction >= 0) return prog_.pluginFolderFunction;
  // if $PLUGINSDIR is "": a unique temporary file's name becomes the folder.
  SourcePos none;
  CodeCtx ctx;
  ctx.block = NewBlock("the plug-in folder");
  Operand folder = Operand::S(prog_.pool.Intern(VariableCode(VarPluginFolder)));
  Operand empty = Operand::S(prog_.pool.Intern(""));
  int done = NewLabel(ctx, "", none);
  Instr& made = Emit(ctx, OpStrCompare, none);
  made.ops[0] = folder;
  made.ops[1] = empty;
  made.ops[3] = Operand{Operand::Label, done};
  Instr& temp = Emit(ctx, OpGetTempFile, none);
  temp.ops[0] = Operand::R(VarPluginFolder);
  temp.ops[1] = Operand::S(prog_.pool.Intern(VariableCode(VarTempFolder)));
  Instr& failed = Emit(ctx, OpStrCompare, none);
  failed.ops[0] = folder;
  failed.ops[1] = empty;
  failed.ops[2] = Operand{Operand::Label, done};
  Instr& del = Emit(ctx, OpDeleteFile, none);
  del.ops[0] = folder;
  del.ops[1] = Operand::R(DeleteFlagPlainFile);
  Emit(ctx, OpCreateDirectory, none).ops[0] = folder;
  PlaceLabel(ctx, done);
  Emit(ctx, OpReturn, none);

  Function f;
  f.name = "(plug-in folder)";
  f.block = ctx.block;
  f.used = true;
  prog_.functions.push_back(f);
  return prog_.pluginFolderFunction = (int)prog_.functions.size() - 1;
}

int Compiler::PluginLibrary(const Token& cmd, const std::string& name, const std::string& function) {
  std::string key = Lower(name);
  auto known = prog_.plugins.find(key);
  // A library that could not be used was reported at its first call.
  if (known != prog_.plugins.end() && known->second.path.empty()) throw StatementError();
  if (known == prog_.plugins.end()) {
    const bool x86 = prog_.pluginTarget == "x86";
    const uint16_t machine = x86 ? PeMachineX86 : PeMachineX64;
    const std::string file = name + ".dll";
    std::vector<std::string> dirs = prog_.scriptPluginDirs;
    dirs.insert(dirs.end(), prog_.pluginDirs.begin(), prog_.pluginDirs.end());
    std::string searched, wrong;
    PluginUse use;
    for (const std::string& d : dirs) {
      for (const fs::path& dir : {fs::path(d) / prog_.pluginTarget, fs::path(d)}) {
        std::string path = FindFileIgnoringCase(dir, file);
        searched += "\n  " + dir.lexically_normal().string();
        if (path.empty()) continue;
        PeLibrary pe;
        std::string why;
        if (!ReadPeLibrary(path, &pe, &why)) {
          prog_.plugins[key] = PluginUse();
          Fail(cmd.pos, "the plug-in \"" + path + "\" cannot be used: " + why);
        }
        if (!pe.dll) {
          prog_.plugins[key] = PluginUse();
          Fail(cmd.pos, "the plug-in \"" + path + "\" is a program, not a library");
        }
        if (pe.machine != machine) {
          if (wrong.empty()) wrong = "\"" + path + "\" is for " + PeMachineName(pe.machine);
          continue;
        }
        use.path = path;
        use.fileName = fs::path(path).filename().string();
        use.exports = pe.exports;
        break;
      }
      if (!use.path.empty()) break;
    }
    if (use.path.empty()) {
      prog_.plugins[key] = PluginUse();
      std::string message = "plug-in " + name + " not found: no " + (x86 ? "x86" : "x86_64") + " " + file;
      if (!wrong.empty()) message += " (" + wrong + ")";
      Fail(cmd.pos, message + " in the plug-in folders; add its folder with plugin-dir or --plugin-dir. Searched:" +
                        searched);
    }

    // The library's own data item, and the function that puts it into
    // $PLUGINSDIR once.
    DataItem item;
    item.kind = DataItem::File;
    item.path = use.path;
    item.size = fs::file_size(use.path);
    item.early = true;
    prog_.items.push_back(item);
    int folderFunction = PluginFolderFunction();
    SourcePos none;
    CodeCtx ctx;
    ctx.block = NewBlock("plug-in " + name);
    Operand folder = Operand::S(prog_.pool.Intern(VariableCode(VarPluginFolder)));
    Operand target = Operand::S(prog_.pool.Intern(VariableCode(VarPluginFolder) + "\\" + Coded(use.fileName)));
    int done = NewLabel(ctx, "", none);
    Emit(ctx, OpCall, none).ops[0] = Operand{Operand::Func, folderFunction};
    prog_.blocks[ctx.block].calls.push_back(folderFunction);
    Instr& noFolder = Emit(ctx, OpStrCompare, none);
    noFolder.ops[0] = folder;
    noFolder.ops[1] = Operand::S(prog_.pool.Intern(""));
    noFolder.ops[2] = Operand{Operand::Label, done};
    Instr& there = Emit(ctx, OpIfFileExists, none);
    there.ops[0] = target;
    there.ops[1] = Operand{Operand::Label, done};
    // Written like a file of the script: a file that cannot be written
    // asks Abort, Retry or Ignore (a silent run aborts).
    const int32_t prompt = 0x2 | 0x10 | (3 << SilentAnswerShift);
    Instr& extract = Emit(ctx, OpExtractFile, none);
    extract.ops[0] = Operand::R(OverwriteAlways | (prompt << ExtractPromptShift));
    extract.ops[1] = target;
    extract.ops[2] = Operand{Operand::Item, (int32_t)prog_.items.size() - 1};
    extract.ops[3] = Operand::R(-1);
    extract.ops[4] = Operand::R(-1);
    extract.ops[5] = Operand::R(LangRef(LsFileRetry));
    PlaceLabel(ctx, done);
    Emit(ctx, OpReturn, none);
    Function f;
    f.name = "(plug-in " + name + ")";
    f.block = ctx.block;
    f.used = true;
    prog_.functions.push_back(f);
    use.function = (int)prog_.functions.size() - 1;
    known = prog_.plugins.emplace(key, use).first;
  }

  const PluginUse& use = known->second;
  if (std::find(use.exports.begin(), use.exports.end(), function) == use.exports.end()) {
    std::string message = use.fileName + " has no function " + function;
    for (const std::string& e : use.exports) {
      if (Lower(e) == Lower(function)) Fail(cmd.pos, message + " (did you mean " + name + "::" + e + "?)");
    }
    std::string list;
    for (size_t i = 0; i < use.exports.size() && i < 40; ++i) list += (i ? ", " : "") + use.exports[i];
    if (use.exports.size() > 40) list += ", ...";
    Fail(cmd.pos, message + (list.empty() ? " (it exports nothing)" : " (it has: " + list + ")"));
  }
  return use.function;
}

void Compiler::PluginCall(CodeCtx& ctx, const Line& line) {
  const Token& cmd = line.tokens.front();
  size_t colons = cmd.text.find("::");
  std::string name = cmd.text.substr(0, colons);
  std::string function = cmd.text.substr(colons + 2);
  if (name.empty() || !std::all_of(name.begin(), name.end(), IsPluginNameChar))
    Fail(cmd.pos, "expected a plug-in name of letters, digits, _, - and . before ::");
  if (function.empty() || function.find("::") != std::string::npos)
    Fail(cmd.pos, "expected a function name after " + name + "::");
  int init = PluginLibrary(cmd, name, function);

  // Arguments: texts, or "&$VAR" for the number of a variable (for plug-ins
  // that write results into variables). An option-like word is a text too.
  std::vector<Operand> args;
  for (size_t k = 1; k < line.tokens.size(); ++k) {
    const Token& t = line.tokens[k];
    if (t.kind == TokKind::Word && t.text.size() > 2 && t.text[0] == '&' && t.text[1] == '$') {
      Token v = t;
      v.text = t.text.substr(1);
      ++v.pos.col;
      args.push_back(Operand::S(prog_.pool.Intern(std::to_string(VarArg(v)))));
    } else if (t.kind == TokKind::Option) {
      Token whole = t;
      whole.text = t.key + "=" + t.text;
      whole.kind = TokKind::String;
      args.push_back(TextArg(whole));
    } else {
      args.push_back(TextArg(t));
    }
  }
  Emit(ctx, OpCall, cmd.pos).ops[0] = Operand{Operand::Func, init};
  prog_.blocks[ctx.block].calls.push_back(init);
  for (size_t k = args.size(); k-- > 0;) Emit(ctx, OpStack, cmd.pos).ops[0] = args[k];
  const PluginUse& use = prog_.plugins[Lower(name)];
  Instr& call = Emit(ctx, OpCallDll, cmd.pos);
  call.ops[0] = Operand::S(prog_.pool.Intern(VariableCode(VarPluginFolder) + "\\" + Coded(use.fileName)));
  call.ops[1] = Operand::S(prog_.pool.Intern(Coded(function)));
  // ops 2 to 4 stay 0: a plug-in call that loads the library for itself and
  // frees it afterwards, so calls can nest (a plug-in that runs script code
  // that calls it again) and nothing stays loaded when the folder goes.
}

void Compiler::FinishPlugins() {
  // A script that names $PLUGINSDIR in its own texts gets the folder before
  // its start-up callback runs, so that it exists wherever the text is used.
  if (!prog_.mentionsPluginFolder) return;
  int folderFunction = PluginFolderFunction();
  for (Part* part : {&prog_.installer, &prog_.uninstaller}) {
    if (part->uninstaller && !prog_.hasUninstaller) continue;
    int old = part->callbacks[StartupCallback];
    SourcePos none;
    CodeCtx ctx;
    ctx.block = NewBlock("on startup");
    Emit(ctx, OpCall, none).ops[0] = Operand{Operand::Func, folderFunction};
    prog_.blocks[ctx.block].calls.push_back(folderFunction);
    if (old >= 0) {
      // The script's own callback becomes a function called from here; its
      // abort still aborts the start-up.
      Function f;
      f.name = "(on startup)";
      f.block = old;
      f.used = true;
      f.scope = part->uninstaller ? 1 : -1;
      prog_.functions.push_back(f);
      int fid = (int)prog_.functions.size() - 1;
      Emit(ctx, OpCall, none).ops[0] = Operand{Operand::Func, fid};
      prog_.blocks[ctx.block].calls.push_back(fid);
    }
    Emit(ctx, OpReturn, none);
    part->callbacks[StartupCallback] = ctx.block;
  }
}

}  // namespace kovac
