// Targets that would not be full paths when the installer runs. Windows
// resolves a relative path against whatever the current folder is (and an
// INI file name against its own folder), so a file, an INI file, a folder
// or a shortcut whose place the compiler can see is not a full path is
// refused, and an output folder that is not one draws a warning.
//
// What the compiler can see: a literal text starting with a drive ("C:")
// or a share ("\\server") is a full path, and so is one starting with
// $INSTDIR, $EXEDIR, $TEMP, $PLUGINSDIR or a shell folder; a literal that
// starts otherwise is relative. Texts starting with another variable or a
// named text are only known when the installer runs and are not judged.
#include <cctype>

#include "builder/compiler.h"
#include "builder/languages.h"
#include "builder/strings.h"

namespace kovac {

namespace {

PathStart StartOf(const std::string& coded) {
  if (coded.empty()) return PathStart::Relative;
  uint8_t c = (uint8_t)coded[0];
  if (c == CodeShellFolder) return PathStart::Full;
  if (c == CodeLangString) return PathStart::Unknown;
  if (c == CodeVariable) {
    if (coded.size() < 3) return PathStart::Unknown;
    switch (CodeNumber((uint8_t)coded[1], (uint8_t)coded[2])) {
      case VarInstallFolder:
      case VarProgramFolder:
      case VarTempFolder:
      case VarPluginFolder:
        return PathStart::Full;
      case VarOutputFolder:
        return PathStart::OutputFolder;
      default:
        return PathStart::Unknown;
    }
  }
  // Literal bytes: a drive letter and a colon, or two backslashes.
  std::string head;
  for (size_t i = 0; i < coded.size() && head.size() < 2; ++i) {
    uint8_t b = (uint8_t)coded[i];
    if (b == CodeEscape && i + 1 < coded.size()) {
      head += coded[++i];
    } else if (b >= CodeVariable) {
      // The run decides what follows a letter or a backslash.
      bool open = head.size() == 1 && (std::isalpha((unsigned char)head[0]) || head[0] == '\\');
      return open ? PathStart::Unknown : PathStart::Relative;
    } else {
      head += (char)b;
    }
  }
  bool drive = head.size() == 2 && ((head[0] >= 'A' && head[0] <= 'Z') || (head[0] >= 'a' && head[0] <= 'z')) &&
               head[1] == ':';
  return drive || head == "\\\\" ? PathStart::Full : PathStart::Relative;
}

// The coded text of a text operand; null when it is not one the compiler
// holds (a named text, a number).
const std::string* CodedOf(const Program& prog, const Operand& o) {
  if (o.kind != Operand::Str && o.kind != Operand::StrNonZero) return nullptr;
  return &prog.pool.Get(o.value);
}

PathStart StartOf(const Program& prog, const Operand& o) {
  const std::string* coded = CodedOf(prog, o);
  return coded ? StartOf(*coded) : PathStart::Unknown;
}

// The text as the script would write it, quoted.
std::string Shown(const Program& prog, const Operand& o) {
  const std::string* coded = CodedOf(prog, o);
  if (!coded) return "\"\"";
  return QuoteScriptText(DecodeCodedText(*coded, [](int n) {
    const char* name = BuiltinLangStringName(n);
    return name ? std::string(name) : std::to_string(n);
  }));
}

}  // namespace

void Compiler::CheckTargets(CodeCtx& ctx, size_t first) {
  const std::vector<Instr>& code = prog_.blocks[ctx.block].code;
  bool fileSeen = false;  // one file command compiles to many extractions
  for (size_t i = first; i < code.size(); ++i) {
    const Instr& in = code[i];
    switch (in.form) {
      case FormOutputFolder: {
        const Operand& folder = in.ops[OperandOfKind(FormOutputFolder, OperandPath)];
        PathStart start = StartOf(prog_, folder);
        if (start == PathStart::Relative)
          diag_.Warning(in.pos, "output-folder " + Shown(prog_, folder) +
                                    " is not a full path: what follows would go to a folder relative to the "
                                    "installer's current folder (start it with $INSTDIR, $TEMP, a folder such as "
                                    "$ProgramFiles, or a drive)");
        if (start == PathStart::OutputFolder)
          start = ctx.outputFolder.set ? ctx.outputFolder.start : PathStart::Unknown;
        ctx.outputFolder.set = true;
        ctx.outputFolder.pos = in.pos;
        ctx.outputFolder.start = start;
        ctx.outputFolder.text = Shown(prog_, folder);
        if (!ctx.uninstallScope) outputFolderBlocks_.push_back(BlockPlace{ctx.block, ctx.sectionOrder});
        break;
      }
      case FormExtractFile: {
        // The uninstaller starts with its own folder as the output folder.
        if (fileSeen || ctx.uninstallScope) break;
        fileSeen = true;
        const Operand& target = in.ops[OperandOfKind(FormExtractFile, OperandText)];
        PathStart start = StartOf(prog_, target);
        if (start == PathStart::Full || start == PathStart::Unknown) break;
        if (!ctx.outputFolder.set) {
          pendingFiles_.push_back(PendingFile{BlockPlace{ctx.block, ctx.sectionOrder}, in.pos, Shown(prog_, target)});
        } else if (ctx.outputFolder.start == PathStart::Relative) {
          diag_.Error(in.pos, "file " + Shown(prog_, target) + " would not go to a full path: the output folder set on line " +
                                  std::to_string(ctx.outputFolder.pos.line) + " is " + ctx.outputFolder.text);
        }
        break;
      }
      case FormWriteIni:
      case FormFlushIni:
      case FormDeleteIni:
      case FormReadIni: {
        const Operand& file = in.ops[OperandOfKind(in.form, OperandPath)];
        if (StartOf(prog_, file) == PathStart::Relative)
          diag_.Error(in.pos, std::string(InstructionForms[in.form].name) + ": the INI file " + Shown(prog_, file) +
                                  " is not a full path (Windows would look for it in its own folder)");
        break;
      }
      case FormCreateFolder: {
        const Operand& folder = in.ops[OperandOfKind(FormCreateFolder, OperandPath)];
        if (StartOf(prog_, folder) == PathStart::Relative)
          diag_.Error(in.pos, "create-folder " + Shown(prog_, folder) + " is not a full path, so it would create nothing");
        break;
      }
      case FormCreateShortcut: {
        const Operand& link = in.ops[OperandOfKind(FormCreateShortcut, OperandPath)];
        if (StartOf(prog_, link) == PathStart::Relative)
          diag_.Error(in.pos, "shortcut: the shortcut file " + Shown(prog_, link) + " is not a full path");
        break;
      }
      case FormWriteUninstaller: {
        // A name that is not a full path goes into the install folder.
        const Operand& name = in.ops[OperandOfKind(FormWriteUninstaller, OperandText)];
        if (StartOf(prog_, name) == PathStart::Relative) uninstallerNames_.emplace_back(in.pos, Shown(prog_, name));
        break;
      }
      default:
        break;
    }
  }
}

void Compiler::CheckPendingTargets() {
  // A file whose block sets no output folder before it is fine when an
  // output-folder can have run earlier: in an earlier section, or in a
  // callback or function (which may run before any section).
  for (const PendingFile& f : pendingFiles_) {
    bool before = false;
    for (const BlockPlace& o : outputFolderBlocks_)
      before = before || (o.block != f.place.block && (f.place.sectionOrder < 0 || o.sectionOrder < 0 ||
                                                       o.sectionOrder < f.place.sectionOrder));
    if (!before)
      diag_.Error(f.pos, "file " + f.target +
                             " has no folder to go to: no output-folder comes before it (start with "
                             "output-folder $INSTDIR)");
  }
  const Part& installer = prog_.installer;
  if (StartOf(prog_, installer.installDirDefault) != PathStart::Relative) return;
  for (auto& [pos, name] : uninstallerNames_)
    diag_.Error(pos, "write-uninstaller " + name + " goes into the install folder, and install-dir " +
                         Shown(prog_, installer.installDirDefault) + " on line " +
                         std::to_string(installer.installDirPos.line) + " is not a full path");
}

}  // namespace kovac
