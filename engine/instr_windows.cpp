// Windows, dialogs and fonts (OpFindWindow ... OpShowEnableWindow,
// OpLockWindow).
#include "engine/instructions.h"

// Not implemented yet: every instruction of this family does nothing.
int32_t ExecWindowsFamily(const Instruction& in) { return 0; }
