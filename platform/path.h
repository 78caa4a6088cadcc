// Text and path helpers. Every path is ANSI text in a 1024-byte buffer; the
// helpers that walk over characters step with CharNextA/CharPrevA so that a
// double-byte character is never split. Helpers that append never write past
// the 1024-byte buffer: an append that does not fit is not made.
#pragma once

#include <windows.h>
#include <stdint.h>

// The process speaks UTF-8 (GetACP() is 65001); set at start.
extern bool Utf8CodePage;
// lstrcpynA with the 1024 limit: at most 1023 bytes, always terminated. Under
// UTF-8 a text that is cut never ends in part of a character.
char* CopyString(char* dest, const char* src);
// Appends text to the 1024-byte buffer as far as it fits, cut the way
// CopyString cuts.
char* AppendString(char* buffer, const char* text);
// Appends "\" unless the text already ends in one; "" becomes "\".
char* AddBackslash(char* path);
// First position whose lead byte equals c, else the terminating zero.
char* FindChar(char* text, char c);
// Cuts the path at its last backslash (a\b -> a, abc -> "").
void CutLastComponent(char* path);
// Drive letter and colon, or two leading backslashes (byte-wise).
bool IsFullPath(const char* path);
// Position just after the root (C:\ or \\server\share\), or null.
char* SkipRoot(char* path);
// Removes invalid path characters and trailing spaces and backslashes; the
// root (drive and colon, UNC backslashes, a \\?\ prefix) is kept. Handed to
// plug-ins, so it uses the callee-cleans convention.
void __stdcall CleanPath(char* path);
// A folder with an existing root and no existing part that is a file; a
// bare drive or share root only while RootFoldersRefused is false.
bool IsValidInstallDir(const char* path);
// Set from the loaded script's flags (HeaderFlagNoRootDir).
extern bool RootFoldersRefused;
// Case-insensitive search (lstrcmpiA); the text is written to during the
// search and restored. An empty pattern matches at the start.
char* FindSubstringNoCase(char* text, const char* pattern);
// Copies count bytes upwards; count <= 0 copies nothing.
void CopyBytes(void* dest, const void* src, int32_t count);
// "%d" into out; returns the length written.
int IntToString(char* out, int32_t value);
