// Running code ranges: instruction dispatch, operands and progress.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "datablock/layout.h"
#include "engine/state.h"

// Error flag of the executing instruction; added to ErrorCount on its
// ordinary end.
extern int32_t InstructionError;

// Runs instructions from index until OpReturn; returns 0 or AbortRun.
// A position outside the instruction table ends the range as OpReturn does.
int32_t __stdcall RunCode(int32_t index, HWND progress);
// Runs callback n of the script header (nothing for -1).
int32_t RunCallback(int n);
// Executes one instruction; returns a JumpTarget or AbortRun.
int32_t ExecuteInstruction(const Instruction& instruction);
// Operand n of the executing instruction, expanded and parsed.
int32_t OperandInt(int n);
// Expands an operand into a scratch buffer: the magnitude of operandCode is
// 16 * buffer + operand; a negative value also cleans the result as a path.
char* OperandString(int operandCode);
// Raw stored operand n of the executing instruction.
inline int32_t OperandRaw(int n) { return OperandSet[n]; }
// LogStatus with ref and the text of scratch buffer 1.
void LogStatusDetail(int32_t ref);
