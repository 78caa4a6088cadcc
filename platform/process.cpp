// Process, module and message helpers.
#include "platform/process.h"

#include <shlobj.h>

#include "datablock/layout.h"
#include "platform/path.h"

HANDLE RunProcess(char* commandLine, const char* workingFolder) {
  DWORD attributes = workingFolder ? GetFileAttributesA(workingFolder) : INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    workingFolder = nullptr;  // the new process starts in the current folder
  }
  // The start-up record handed to the new process: only its size is set.
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, workingFolder,
                      &startup, &info)) {
    return nullptr;
  }
  CloseHandle(info.hThread);
  return info.hProcess;
}

HMODULE LoadSystemLibrary(const char* name) {
  // A bare file name only: anything with a separator could leave the system
  // folder.
  for (const char* p = name; *p; p = CharNextA(p)) {
    if (*p == '\\' || *p == '/' || *p == ':') return nullptr;
  }
  char path[TextSize];
  UINT length = GetSystemDirectoryA(path, TextSize);
  if (length == 0 || length + 1 + (UINT)lstrlenA(name) >= (UINT)TextSize) return nullptr;
  path[length] = '\\';
  CopyString(path + length + 1, name);
  // The library's own imports are then looked up next to it (the system
  // folder) first, not next to the program.
  return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

HMODULE LoadPluginLibrary(const char* path) {
  if (!SkipRoot((char*)path)) return LoadLibraryA(path);
  HMODULE module = LoadLibraryExA(
      path, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Systems without these flags refuse them as invalid; there the altered
  // search order starts with the library's own folder too.
  if (!module && GetLastError() == ERROR_INVALID_PARAMETER)
    module = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  return module;
}

FARPROC GetProcFromModule(const char* module, const char* function) {
  HMODULE handle = GetModuleHandleA(module);
  // Every module looked up here is a system library; it is loaded from the
  // system folder only, never by a bare name that a planted file could
  // answer. A library loaded here stays loaded.
  if (!handle) handle = LoadSystemLibrary(module);
  if (!handle) return nullptr;
  return GetProcAddress(handle, function);
}

void PumpMessages(UINT message) {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, message, message, PM_REMOVE)) DispatchMessageA(&msg);
}

void FreeItemIdList(void* idList) {
  IMalloc* allocator = nullptr;
  SHGetMalloc(&allocator);
  if (!allocator) return;
  allocator->Free(idList);
  allocator->Release();
}
