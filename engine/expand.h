// Expansion of coded strings into text.
#pragma once

#include <stdint.h>

// Expands StringRef ref. dest null: the text stays in ExpandBuffer and its
// start is returned. dest outside ExpandBuffer: the text (at most 1023
// characters) is copied there and dest returned. dest inside ExpandBuffer:
// written in place (nested LangStrings).
char* ExpandString(char* dest, int32_t ref);
// StringRef entry n of the current LangTable; 0 (the empty text) for a
// number outside the table or before a language is chosen.
int32_t LangStringEntry(int32_t n);
