// Registry helper shared by string expansion and the installer start.
#pragma once

#include <windows.h>

// Reads a REG_SZ or REG_EXPAND_SZ value into out (1024 bytes); out is empty
// when the key or value is missing or of another type. Returns false only
// for a value the code page cannot represent (out is empty then too).
bool ReadRegString(HKEY root, const char* subkey, const char* value, char* out);
