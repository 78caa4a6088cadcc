// Instruction families. ExecuteInstruction (engine/runner.cpp) sets the
// operand set and clears InstructionError, then hands the instruction to the
// family that implements its opcode. A family returns 0 to go on with the
// next instruction, a JumpTarget, or AbortRun; it sets InstructionError
// (only on its ordinary end) when the instruction failed. ExecuteInstruction
// adds InstructionError to ErrorCount unless the result is AbortRun.
#pragma once

#include <stdint.h>

#include "datablock/layout.h"

// Flow, tests, flags, texts, integers, stack, message box, status output,
// section fields and install types.
int32_t ExecCoreFamily(const Instruction& in);
// OpCreateDirectory and OpExtractFile.
int32_t ExecExtractFamily(const Instruction& in);
// The other file and folder instructions: attributes, rename, full path,
// search path, temporary file, delete, remove folder, file time, copy.
int32_t ExecFilesFamily(const Instruction& in);
// Registry and INI files.
int32_t ExecRegistryFamily(const Instruction& in);
// File handles and searches.
int32_t ExecHandlesFamily(const Instruction& in);
// Windows, dialogs and fonts.
int32_t ExecWindowsFamily(const Instruction& in);
// Processes, shell, shortcuts, plug-in calls, reboot.
int32_t ExecProcessFamily(const Instruction& in);
// OpWriteUninstaller.
int32_t ExecWriteUninstaller(const Instruction& in);
