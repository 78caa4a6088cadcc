// File helpers: opening with kept attributes, unique temporary files, and a
// single-match file lookup.
#pragma once

#include <windows.h>

// CreateFileA sharing reads, keeping the file's present attributes.
HANDLE OpenFileKeepAttrs(const char* path, DWORD access, DWORD disposition);
// Creates a new empty file "kv?XXXX.tmp" (prefix "kva", its third letter
// varied per attempt) in folder (100 attempts); returns
// out with its full name, or null with out emptied.
char* MakeTempFileName(char* out, const char* folder);
// First match of a path or pattern, in the one process-wide find record
// (overwritten by every call), or null.
WIN32_FIND_DATAW* FindFileInfo(const char* pattern);
