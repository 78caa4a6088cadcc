// Raw operands that name run-time state: a variable number (0..35) or an
// ExecFlags entry number (0..12). A number outside its range is damaged
// script data: it sets the instruction's error flag and yields a stand-in
// that is emptied on every use, so no access leaves the arrays.
#pragma once

#include <stdint.h>

// The 1024-byte text of the variable named by raw operand n.
char* VariableOperand(int n);
// The ExecFlags entry named by raw operand n.
int32_t* FlagOperand(int n);
