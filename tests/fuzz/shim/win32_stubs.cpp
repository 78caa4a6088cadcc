// The Windows functions of the host stand-in (windows.h in this folder).
// Text functions follow their documented behaviour (single-byte code page);
// the system answers with fixed values; nothing waits, shows or writes
// anything.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

int lstrlenA(const char* s) { return s ? (int)strlen(s) : 0; }

char* lstrcpynA(char* dest, const char* src, int max) {
  if (max <= 0) return dest;
  int i = 0;
  for (; i < max - 1 && src[i]; ++i) dest[i] = src[i];
  dest[i] = '\0';
  return dest;
}

char* lstrcatA(char* dest, const char* src) { return strcat(dest, src); }
int lstrcmpA(const char* a, const char* b) { return strcmp(a, b); }
int lstrcmpiA(const char* a, const char* b) { return strcasecmp(a, b); }
char* CharNextA(const char* p) { return (char*)(*p ? p + 1 : p); }
char* CharPrevA(const char* start, const char* p) { return (char*)(p > start ? p - 1 : start); }

// wsprintfA writes at most 1024 bytes, the terminating zero included.
int wsprintfA(char* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsnprintf(out, 1024, format, args);
  va_end(args);
  return n < 0 ? 0 : n > 1023 ? 1023 : n;
}

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  long long product = (long long)a * b;
  long long half = (c < 0 ? -(long long)c : c) / 2;
  long long q = ((product < 0) != (c < 0) ? product - half : product + half) / c;
  return q > 2147483647LL || q < -2147483648LL ? -1 : (int)q;
}

void Sleep(DWORD) {}

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
  return flags & GMEM_ZEROINIT ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
}
HGLOBAL GlobalFree(HGLOBAL memory) {
  free(memory);
  return nullptr;
}

// One variable, KOVA_FUZZ=value, and references to it in %...%.
DWORD GetEnvironmentVariableA(const char* name, char* out, DWORD size) {
  static const char value[] = "value";
  if (strcasecmp(name, "KOVA_FUZZ") != 0) return 0;
  if (size < sizeof value) return sizeof value;
  memcpy(out, value, sizeof value);
  return sizeof value - 1;
}

DWORD ExpandEnvironmentStringsA(const char* text, char* out, DWORD size) {
  size_t need = strlen(text) + 1;
  if (need > size) return (DWORD)need;
  memcpy(out, text, need);
  return (DWORD)need;
}

DWORD GetFileAttributesA(const char*) { return INVALID_FILE_ATTRIBUTES; }

static UINT CopyFolder(const char* folder, char* out, UINT size) {
  UINT n = (UINT)strlen(folder);
  if (size <= n) return n + 1;
  memcpy(out, folder, n + 1);
  return n;
}
UINT GetSystemDirectoryA(char* out, UINT size) { return CopyFolder("C:\\Windows\\system32", out, size); }
UINT GetWindowsDirectoryA(char* out, UINT size) { return CopyFolder("C:\\Windows", out, size); }

void (*ShimOnProgress)();

LRESULT SendMessageA(HWND, UINT message, WPARAM, LPARAM) {
  if (message == PBM_SETPOS && ShimOnProgress) ShimOnProgress();
  return 0;
}
BOOL ShowWindow(HWND, int) { return TRUE; }
BOOL SetForegroundWindow(HWND) { return TRUE; }
void PostQuitMessage(int) {}

// Folder ids below 0x40 exist (as C:\Folder<id>), others do not.
HRESULT SHGetSpecialFolderLocation(HWND, int folder, LPITEMIDLIST* list) {
  int id = folder & 0xFF;
  if (id >= 0x40) return E_FAIL;
  *list = (LPITEMIDLIST)malloc(1);
  *(unsigned char*)*list = (unsigned char)id;
  return S_OK;
}

BOOL SHGetPathFromIDListA(LPCITEMIDLIST list, char* path) {
  snprintf(path, MAX_PATH, "C:\\Folder%02x", *(const unsigned char*)list);
  return TRUE;
}

// The wide-character forms: texts go in and out one byte per character
// (the stand-in's code page is Latin-1), through the functions above.
namespace {

const int WideMax = 32768;

char* Narrow(const WCHAR* wide) {
  static char text[WideMax];
  int i = 0;
  for (; i < WideMax - 1 && wide[i]; ++i) text[i] = wide[i] < 0x100 ? (char)wide[i] : '?';
  text[i] = '\0';
  return text;
}

// Widens the answer of an A function that wrote into a buffer of `size`.
DWORD Widen(DWORD result, const char* text, WCHAR* out, DWORD size) {
  if (result == 0 || result >= size) return result;
  for (DWORD i = 0; i <= result; ++i) out[i] = (unsigned char)text[i];
  return result;
}

}  // namespace

DWORD GetEnvironmentVariableW(const WCHAR* name, WCHAR* out, DWORD size) {
  static char text[WideMax];
  DWORD n = GetEnvironmentVariableA(Narrow(name), text, size < WideMax ? size : WideMax);
  return Widen(n, text, out, size);
}

DWORD ExpandEnvironmentStringsW(const WCHAR* source, WCHAR* out, DWORD size) {
  static char text[WideMax];
  DWORD n = ExpandEnvironmentStringsA(Narrow(source), text, size < WideMax ? size : WideMax);
  // This form counts the terminating zero.
  if (n == 0 || n > size) return n;
  for (DWORD i = 0; i < n; ++i) out[i] = (unsigned char)text[i];
  return n;
}

UINT GetSystemDirectoryW(WCHAR* out, UINT size) {
  char text[MAX_PATH];
  return Widen(GetSystemDirectoryA(text, size < MAX_PATH ? size : MAX_PATH), text, out, size);
}

UINT GetWindowsDirectoryW(WCHAR* out, UINT size) {
  char text[MAX_PATH];
  return Widen(GetWindowsDirectoryA(text, size < MAX_PATH ? size : MAX_PATH), text, out, size);
}

BOOL SHGetPathFromIDListW(LPCITEMIDLIST list, WCHAR* path) {
  char text[MAX_PATH];
  if (!SHGetPathFromIDListA(list, text)) return FALSE;
  for (int i = 0; i < MAX_PATH && (i == 0 || text[i - 1]); ++i) path[i] = (unsigned char)text[i];
  return TRUE;
}
