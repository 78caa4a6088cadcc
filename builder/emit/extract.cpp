// Commands of the extraction instructions (engine/instr_extract.cpp): the
// output folder and created folders, and the file command, which finds the
// source files (one file, a wildcard pattern or a folder tree) and compiles
// folder creation and one extraction per file, with the overwrite mode and
// the source file's modification time.
#include <algorithm>
#include <filesystem>

#include "builder/emit/commands.h"
#include "builder/host_system.h"
#include "builder/languages.h"
#include "builder/names.h"
#include "builder/path_text.h"

namespace fs = std::filesystem;

namespace kovac {

namespace {

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// Wildcard match of * and ?, ignoring ASCII case (Windows file names do).
bool Match(const char* p, const char* s) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*s) {
    if (*p == '*') {
      star = p++;
      resume = s;
    } else if (*p == '?' || (*p && Fold(*p) == Fold(*s))) {
      ++p;
      ++s;
    } else if (star) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == 0;
}

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

struct Found {
  std::string path;     // source path
  std::string relDir;   // target sub-folder ("" or "a\b")
  std::string name;     // target file name
  uint64_t size = 0;
  size_t foldersBefore = 0;  // folders to create before this file
};

struct Walk {
  const Program* prog = nullptr;
  std::string pattern;
  bool recursive = false;
  std::vector<Found> files;
  std::vector<std::string> folders;  // target sub-folders to create, in order
  std::string error;
};

bool ToTargetName(const Program& prog, const std::string& name, std::string* out, std::string* why);

std::vector<fs::directory_entry> SortedEntries(const fs::path& dir, std::string* error) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    *error = "cannot read the folder \"" + TextOf(dir) + "\"";
    return entries;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      *error = "cannot read the folder \"" + TextOf(dir) + "\"";
      return {};
    }
    entries.push_back(*it);
  }
  // Byte order of the names: the same on every machine and every run.
  std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return TextOf(a.path().filename()) < TextOf(b.path().filename());
  });
  return entries;
}

// Collects the files of dir matching the pattern; returns whether anything
// was found at or below dir.
bool WalkFolder(Walk& w, const fs::path& dir, const std::string& relDir) {
  std::vector<fs::directory_entry> entries = SortedEntries(dir, &w.error);
  if (!w.error.empty()) return false;
  size_t folderMark = w.folders.size();
  if (!relDir.empty()) w.folders.push_back(relDir);
  bool any = false;
  for (const fs::directory_entry& e : entries) {
    std::error_code ec;
    if (!e.is_regular_file(ec)) continue;
    std::string name = TextOf(e.path().filename());
    if (!Match(w.pattern.c_str(), name.c_str())) continue;
    Found f;
    f.path = TextOf(e.path());
    f.relDir = relDir;
    f.name = name;
    f.size = e.file_size(ec);
    if (ec) {
      w.error = "cannot read the file \"" + f.path + "\"";
      return false;
    }
    f.foldersBefore = w.folders.size();
    w.files.push_back(f);
    any = true;
  }
  if (w.recursive) {
    for (const fs::directory_entry& e : entries) {
      std::error_code ec;
      // Folder links are not followed: they could lead into a loop.
      if (e.is_symlink(ec) || !e.is_directory(ec)) continue;
      std::string name, why;
      if (!ToTargetName(*w.prog, TextOf(e.path().filename()), &name, &why)) {
        w.error = "the folder name \"" + TextOf(e.path()) + "\" " + why;
        return false;
      }
      std::string sub = relDir.empty() ? name : relDir + "\\" + name;
      if (WalkFolder(w, e.path(), sub)) any = true;
      if (!w.error.empty()) return false;
    }
  }
  // Folders are created when they hold something, or always when every
  // file is wanted (so that empty folders of the tree exist too).
  if (!any && w.pattern != "*" && w.folders.size() > folderMark)
    w.folders.resize(folderMark);
  return any;
}

// A target name in the installer's code page: UTF-8 in a unicode installer
// (any name Windows accepts), else code page 1252. False with *why telling
// the reason ("is not representable in code page 1252; use unicode true",
// "cannot be used on Windows").
bool ToTargetName(const Program& prog, const std::string& name, std::string* out, std::string* why) {
  std::string converted = name;
  std::string bad;
  if (!prog.unicode && !Utf8ToCodePage(name, &converted, &bad)) {
    *why = "is not representable in code page " + std::to_string(kAnsiCodePage) + " (\"" + bad +
           "\"); use unicode true";
    return false;
  }
  if (prog.unicode && !IsUtf8(name)) {
    *why = "is not UTF-8";
    return false;
  }
  for (char c : converted) {
    if ((uint8_t)c < 32 || std::string("<>:\"/|?*").find(c) != std::string::npos) {
      *why = "cannot be used on Windows";
      return false;
    }
  }
  *out = converted;
  return true;
}

std::string CodedPlain(const std::string& s) {
  std::string out;
  for (char c : s) {
    if ((uint8_t)c >= CodeEscape) out += (char)CodeEscape;
    out += c;
  }
  return out;
}

// The sources of a file command; false when there are none and the
// command is optional.
bool FindSources(Statement& s, const Token& src, bool recursive, bool optional, Walk* w) {
  std::string source = src.text;
  std::replace(source.begin(), source.end(), '\\', '/');
  if (source.empty()) s.Fail(src.pos, "expected a source file, pattern or folder");
  fs::path p = PathOf(source);
  if (p.is_relative()) p = PathOf(s.c.DirOf(src.pos)) / p;
  w->recursive = recursive;
  fs::path dir;
  std::string topFolder;  // a whole folder is copied under its own name
  std::error_code ec;
  std::string last = TextOf(p.filename());
  if (HasWildcard(TextOf(p.parent_path()))) s.Fail(src.pos, "expected wildcards only in the last part of the path");
  if (HasWildcard(last)) {
    dir = p.parent_path();
    w->pattern = last;
  } else if (fs::is_directory(p, ec)) {
    if (!recursive)
      s.Fail(src.pos, "\"" + src.text + "\" is a folder (add recursive to include it with its contents)");
    dir = p;
    w->pattern = "*";
    std::string name = TextOf(p.filename());
    if (name.empty()) name = TextOf(p.parent_path().filename());
    std::string why;
    if (!ToTargetName(*w->prog, name, &topFolder, &why)) s.Fail(src.pos, "the folder name \"" + name + "\" " + why);
  } else if (fs::is_regular_file(p, ec)) {
    Found f;
    f.path = TextOf(p);
    f.name = last;
    f.size = fs::file_size(p, ec);
    if (ec) s.Fail(src.pos, "cannot read the file \"" + TextOf(p) + "\"");
    w->files.push_back(f);
  } else if (fs::exists(p, ec)) {
    s.Fail(src.pos, "\"" + TextOf(p) + "\" is neither a file nor a folder");
  } else if (optional) {
    return false;
  } else {
    s.Fail(src.pos, "file not found: \"" + TextOf(p) + "\"");
  }
  if (!w->pattern.empty()) {
    if (!fs::is_directory(dir, ec)) {
      if (optional) return false;
      s.Fail(src.pos, "folder not found: \"" + TextOf(dir) + "\"");
    }
    WalkFolder(*w, dir, topFolder);
    if (!w->error.empty()) s.Fail(src.pos, w->error);
  }
  if (w->files.empty()) {
    if (optional) return false;
    s.Fail(src.pos, "no files match \"" + src.text + "\"");
  }
  return true;
}

// create-folder under the output folder, for a folder of a copied tree.
void CreateSubfolder(Statement& s, const std::string& relDir) {
  static const std::string outdir = std::string(1, (char)CodeVariable) + (char)CodeNumberLow(VarOutputFolder) +
                                    (char)CodeNumberHigh(VarOutputFolder);
  s.Emit(FormCreateFolder).ops[0] = s.c.CodedText(outdir + "\\" + CodedPlain(relDir));
}

// file SOURCE [as NAME] [recursive] [optional] [no-time] [overwrite=MODE]
void File(Statement& s) {
  Compiler& c = s.c;
  Args& a = s.a;
  const Token& src = a.Take("a source file, pattern or folder");
  const Token* asName = nullptr;
  if (a.TakeWord("as")) asName = &a.Take("a target name after as");
  auto flags = a.TakeFlags({"recursive", "optional", "no-time"});
  const Token* ow = a.Option("overwrite");
  a.End();
  int mode = s.ctx.overwrite;
  if (ow) mode = c.NamedArg(*ow, kExtractModes, "always, never, try, newer or different");

  Walk w;
  w.prog = &c.Prog();
  c.Prog().targetNamesGiven = true;
  if (!FindSources(s, src, flags.count("recursive") > 0, flags.count("optional") > 0, &w)) return;
  if (asName && (w.files.size() != 1 || !w.pattern.empty()))
    s.Fail(asName->pos, "as names the target of one file (expected a single source file)");

  // The retry prompt: abort, retry or ignore with a stop icon; a silent run
  // answers abort, so that a file that cannot be written fails the install.
  const int32_t prompt = (int32_t)(MessageAbortRetryIgnore | MessageIconStop) | (AnswerAbort << SilentAnswerShift);
  const int32_t modeAndPrompt = mode | (prompt << ExtractPromptShift);
  Program& prog = c.Prog();
  size_t folder = 0;
  for (const Found& f : w.files) {
    // Create the folders that come before this file in walk order.
    for (; folder < f.foldersBefore; ++folder) CreateSubfolder(s, w.folders[folder]);
    std::string target, why;
    if (!ToTargetName(prog, f.name, &target, &why)) s.Fail(src.pos, "the file name \"" + f.name + "\" " + why);
    if (!f.relDir.empty()) target = f.relDir + "\\" + target;
    if (f.size > 0x7FFFFFF0ull)
      s.Fail(src.pos, "\"" + f.path + "\" is too large (a file in an installer must stay below 2 GB)");
    uint64_t ft = 0;
    bool haveTime = !flags.count("no-time") && ModificationTime(f.path, &ft);
    DataItem item;
    item.kind = DataItem::File;
    item.path = f.path;
    item.size = f.size;
    prog.items.push_back(item);
    prog.blocks[s.ctx.block].fileBytes += (int64_t)f.size;
    Instr& in = s.Emit();
    in.ops[0] = Operand::R(modeAndPrompt);
    in.ops[1] = asName ? c.TextArg(*asName) : c.CodedText(CodedPlain(target));
    in.ops[2] = Operand{Operand::Item, (int32_t)prog.items.size() - 1};
    in.ops[3] = Operand::R(haveTime ? (int32_t)(uint32_t)ft : -1);
    in.ops[4] = Operand::R(haveTime ? (int32_t)(uint32_t)(ft >> 32) : -1);
    in.ops[5] = Operand::R(LangRef(LsFileRetry));
  }
  // Folders that hold no file of their own (empty ones, or only folders).
  for (; folder < w.folders.size(); ++folder) CreateSubfolder(s, w.folders[folder]);
}

// The overwrite mode of the file commands that follow in the block.
void Overwrite(Statement& s) {
  const Token& m = s.a.Take("always, never, try, newer or different");
  s.ctx.overwrite = s.c.NamedArg(m, kExtractModes, "always, never, try, newer or different");
  s.a.End();
}

}  // namespace

const std::vector<Command>& ExtractCommands() {
  using K = ArgKind;
  static const std::vector<Command> commands = {
      {"output-folder", FormOutputFolder, nullptr, {Arg(K::Text, 0, "a folder")}},
      {"create-folder", FormCreateFolder, nullptr, {Arg(K::Text, 0, "a folder")}},
      {"file", FormExtractFile, File},
      {"overwrite", FormNone, Overwrite},
  };
  return commands;
}

}  // namespace kovac
