// Numbers of pointer width as decimal text: window, file and search handles
// and message results travel through the script's variables this way, and
// on x86_64 a handle can exceed 32 bits.
#pragma once

#include <windows.h>

// Writes value as signed decimal of pointer width.
void PointerToText(char* out, INT_PTR value);
// Reads a number with the rules of ParseInt (sign, decimal, octal after a
// leading 0, hexadecimal after 0x) in the width of a pointer, so that text
// written by PointerToText reads back unchanged.
INT_PTR TextToPointer(const char* text);
