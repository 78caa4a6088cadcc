// Host stand-in for <shlobj.h> (see windows.h in this folder).
#pragma once

#include <windows.h>

HRESULT SHGetSpecialFolderLocation(HWND owner, int folder, LPITEMIDLIST* list);
BOOL SHGetPathFromIDListA(LPCITEMIDLIST list, char* path);
BOOL SHGetPathFromIDListW(LPCITEMIDLIST list, WCHAR* path);
