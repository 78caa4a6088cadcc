// Commands of the file and folder instructions (engine/instr_files.cpp):
// attributes, rename, full, short and searched paths, temporary files,
// delete, remove folders, file times and copies.
#include "builder/emit/commands.h"
#include "builder/names.h"

namespace kovac {

namespace {

void SetAttributes(Statement& s) {
  Operand f = s.Text("a file");
  int32_t attrs = 0;
  // Without this check, an empty list would emit attributes 0.
  if (s.a.AtEnd()) s.Fail(s.a.EndPos(), "expected attributes such as readonly or hidden");
  while (!s.a.AtEnd()) {
    const Token& t = s.a.Take("an attribute");
    // The attributes are OR-ed, so "readonly hidden" sets both bits; ConstArg also accepts
    // numbers.
    attrs |= s.c.ConstArg(t, kFileAttributes,
                          "an attribute: readonly, hidden, system, archive, normal, temporary, offline or not-indexed");
  }
  s.a.End();
  Instr& in = s.Emit();
  in.ops[0] = f;
  in.ops[1] = Operand::R(attrs);
}

// Without confirmations and creating folders as needed; silent: no progress
// and no error boxes either.
void CopyFiles(Statement& s) {
  Operand from = s.Text("the source files");
  Operand to = s.Text("the destination folder");
  auto fl = s.a.TakeFlags({"silent", "files-only"});
  s.a.End();
  // Both confirmations are always turned off. silent replaces the simple progress with silent mode
  // and no error UI, and files-only is added on its own.
  int32_t flags = CopyFlagNoConfirmation | CopyFlagNoFolderConfirmation;
  flags |= fl.count("silent") ? CopyFlagSilent | CopyFlagNoErrorUi : CopyFlagSimpleProgress;
  if (fl.count("files-only")) flags |= CopyFlagFilesOnly;
  Instr& in = s.Emit();
  in.ops[0] = from;
  in.ops[1] = to;
  in.ops[2] = Operand::R(flags);
}

}  // namespace

const std::vector<Command>& FileCommands() {
  using K = ArgKind;
  // rename's reboot-ok puts 1 in ops[2]. delete and remove-folder take their words as flags in
  // ops[1], where remove-folder also has the base DeleteFlagFolder. temp-file uses the folder
  // "$TEMP" when none is given.
  static const std::vector<Command> commands = {
      {"set-attributes", FormSetFileAttributes, SetAttributes},
      {"rename",
       FormRename,
       nullptr,
       {Arg(K::Text, 0, "the existing path"), Arg(K::Text, 1, "the new path"), WordArg(2, "reboot-ok", 1)}},
      {"full-path",
       FormLongPath,
       nullptr,
       {Arg(K::Variable, 1, "a variable for the result"), Arg(K::Text, 0, "a path")}},
      {"short-path",
       FormShortPath,
       nullptr,
       {Arg(K::Variable, 1, "a variable for the result"), Arg(K::Text, 0, "a path")}},
      {"search-path",
       FormSearchPath,
       nullptr,
       {Arg(K::Variable, 0, "a variable for the result"), Arg(K::Text, 1, "a file name")}},
      {"temp-file",
       FormTempFile,
       nullptr,
       {Arg(K::Variable, 0, "a variable for the result"), OptionalArg(K::Text, 1, "a folder", "$TEMP")}},
      {"delete",
       FormDeleteFile,
       nullptr,
       {Arg(K::Text, 0, "a file or pattern"), WordArg(1, "reboot-ok", DeleteFlagRebootOk),
        WordArg(1, "exact", DeleteFlagPlainFile)}},
      {"remove-folder",
       FormRemoveFolder,
       nullptr,
       {Arg(K::Text, 0, "a folder"), WordArg(1, "recursive", DeleteFlagRecursive),
        WordArg(1, "reboot-ok", DeleteFlagRebootOk)},
       {Base(1, DeleteFlagFolder)}},
      {"file-time",
       FormFileTime,
       nullptr,
       {Arg(K::Variable, 0, "a variable for the high 32 bits"), Arg(K::Variable, 1, "a variable for the low 32 bits"),
        Arg(K::Text, 2, "a file")}},
      {"copy-files", FormCopyFiles, CopyFiles},
  };
  return commands;
}

}  // namespace kovac
