// A host stand-in for <windows.h> with the few types, constants and
// functions that the script engine's portable core uses (string expansion,
// the code runner, the core instructions), so that it can be fuzzed on the
// build machine. Used only by tests/fuzz; the functions are in
// win32_stubs.cpp: text functions behave as Windows documents them, the
// system is answered with fixed values.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define __stdcall
#define WINAPI
#define CALLBACK

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef long LONG;
typedef int32_t HRESULT;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef void* LPVOID;
typedef void* HANDLE;
typedef struct HWND__* HWND;
typedef struct HKEY__* HKEY;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef void* HGLOBAL;
typedef intptr_t (*FARPROC)();
typedef uint16_t WCHAR;  // UTF-16 code unit, as on Windows
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef struct ITEMIDLIST* LPITEMIDLIST;
typedef struct ITEMIDLIST const* LPCITEMIDLIST;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define S_OK 0
#define E_FAIL ((HRESULT)0x80004005)
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001)

#define GMEM_FIXED 0x0000
#define GMEM_ZEROINIT 0x0040
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

#define MB_OK 0x0
#define MB_ICONSTOP 0x10
#define IDOK 1
#define IDCANCEL 2
#define SW_HIDE 0
#define SW_SHOW 5

#define CSIDL_FLAG_CREATE 0x8000
#define WM_USER 0x400

typedef struct _FILETIME {
  DWORD dwLowDateTime, dwHighDateTime;
} FILETIME;

typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
  DWORD nFileSizeHigh, nFileSizeLow, dwReserved0, dwReserved1;
  char cFileName[MAX_PATH];
  char cAlternateFileName[14];
} WIN32_FIND_DATAA;

typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
  DWORD nFileSizeHigh, nFileSizeLow, dwReserved0, dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW;

int lstrlenA(const char* s);
char* lstrcpynA(char* dest, const char* src, int max);
char* lstrcatA(char* dest, const char* src);
int lstrcmpA(const char* a, const char* b);
int lstrcmpiA(const char* a, const char* b);
char* CharNextA(const char* p);
char* CharPrevA(const char* start, const char* p);
int wsprintfA(char* out, const char* format, ...);
int MulDiv(int a, int b, int c);
void Sleep(DWORD milliseconds);
HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
HGLOBAL GlobalFree(HGLOBAL memory);
DWORD GetEnvironmentVariableA(const char* name, char* out, DWORD size);
DWORD ExpandEnvironmentStringsA(const char* text, char* out, DWORD size);
DWORD GetFileAttributesA(const char* path);
UINT GetSystemDirectoryA(char* out, UINT size);
UINT GetWindowsDirectoryA(char* out, UINT size);
// The wide-character forms answer as the ones above, each byte a character.
DWORD GetEnvironmentVariableW(const WCHAR* name, WCHAR* out, DWORD size);
DWORD ExpandEnvironmentStringsW(const WCHAR* text, WCHAR* out, DWORD size);
UINT GetSystemDirectoryW(WCHAR* out, UINT size);
UINT GetWindowsDirectoryW(WCHAR* out, UINT size);
LRESULT SendMessageA(HWND window, UINT message, WPARAM w, LPARAM l);
BOOL ShowWindow(HWND window, int command);
BOOL SetForegroundWindow(HWND window);
void PostQuitMessage(int code);
