// The engine's one number parser. Portable.
#pragma once

#include <stdint.h>

// Optional "-", then decimal, octal (leading 0) or hexadecimal (0x/0X)
// digits; stops at the first other character; wraps in 32 bits; never fails
// (text that does not start with a number gives 0).
int32_t ParseInt(const char* text);
