// The command of the uninstaller instruction (datablock/uninstaller_writer.cpp).
#include "builder/emit/commands.h"

namespace kovac {

namespace {

// write-uninstaller FILE: the patch list and its buffer size are filled in
// when the installer is laid out (link.cpp).
void WriteUninstaller(Statement& s) {
  Operand f = s.Text("the uninstaller's file name");
  s.a.End();
  if (s.ctx.uninstallScope)
    s.Fail(s.cmd.pos, "write-uninstaller belongs to the installer, not to the uninstall block");
  Instr& in = s.Emit();
  in.ops[0] = f;
  in.ops[1] = Operand{Operand::PatchItem, 0};
  in.ops[2] = Operand{Operand::PatchSize, 0};
  Part& installer = s.c.Prog().installer;
  if (!installer.usesUninstaller) installer.uninstallerUse = s.cmd.pos;
  installer.usesUninstaller = true;
}

}  // namespace

const std::vector<Command>& UninstallerCommands() {
  static const std::vector<Command> commands = {
      {"write-uninstaller", FormWriteUninstaller, WriteUninstaller},
  };
  return commands;
}

}  // namespace kovac
