// The statements that shape the installer's own resources: icon,
// uninstall-icon, version-info and execution-level (docs/script.md,
// "Publishing"), and the warnings when the execution level does not fit
// what the script does.
#pragma once

#include <string>

#include "builder/compiler.h"

namespace kovac {

// Compiles the statement when it is one of these and returns true;
// returns false for any other statement. scriptDir: the folder that
// relative file names start from.
bool ResourceStatement(Compiler& c, const Token& cmd, Args& a, Program& prog, const std::string& scriptDir,
                       bool inUninstall);

// After the whole script: the version information's language, and warnings
// when the installer runs as the user but installs into a folder such as
// $ProgramFiles or writes HKLM.
void FinishResourceSettings(Program& prog, Diagnostics& diag);

}  // namespace kovac
