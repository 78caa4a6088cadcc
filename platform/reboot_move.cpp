// File operations scheduled for the next system start, through MoveFileExA
// or through the "[Rename]" section of the Windows folder's wininit.ini
// where the system lacks it or refuses.
#include "platform/reboot_move.h"

#include <windows.h>

#include "datablock/layout.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/process.h"

namespace {

// Buffers of the wininit.ini fallback.
char ShortTarget[TextSize];
char ShortSource[TextSize];  // also the path of wininit.ini
char RenameLine[TextSize];

// wininit.ini is a small text file; anything larger is not read into memory.
constexpr DWORD MaxWininitSize = 16u * 1024 * 1024;
constexpr char RenameHeader[] = "[Rename]\r\n";
constexpr int RenameHeaderLength = 10;

// Reads wininit.ini, puts the line into its [Rename] section and writes it
// back. Returns whether the file now holds the line.
bool InsertRenameLine(HANDLE file, int lineLength) {
  DWORD size = GetFileSize(file, nullptr);
  if (size == INVALID_FILE_SIZE || size > MaxWininitSize) return false;
  // Content, a line break and a header that may be added, the line, and a
  // terminating zero for the text searches (GPTR fills with zeros).
  DWORD capacity = size + 2 + RenameHeaderLength + (DWORD)lineLength + 1;
  char* content = (char*)GlobalAlloc(GPTR, capacity);
  if (!content) return false;
  bool written = false;
  DWORD got = 0;
  if (ReadFile(file, content, size, &got, nullptr) && got == size) {
    DWORD length = size;
    DWORD at;
    char* header = FindSubstringNoCase(content, RenameHeader);
    char* next = header ? FindSubstringNoCase(header + RenameHeaderLength, "\n[") : nullptr;
    if (next) {
      // Before the next section; everything from there on moves up.
      at = (DWORD)(next + 1 - content);
      for (DWORD i = length; i-- > at;) content[i + lineLength] = content[i];
    } else {
      // At the end; a last line without its line break gets one first, so
      // that the new line never joins it.
      if (length > 0 && content[length - 1] != '\n') {
        content[length++] = '\r';
        content[length++] = '\n';
      }
      if (!header) {
        CopyBytes(content + length, RenameHeader, RenameHeaderLength);
        length += RenameHeaderLength;
      }
      at = length;
    }
    CopyBytes(content + at, RenameLine, lineLength);
    length += lineLength;
    DWORD put = 0;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    written = WriteFile(file, content, length, &put, nullptr) && put == length;
  }
  GlobalFree(content);
  return written;
}

}  // namespace

bool MoveOnReboot(const char* existing, const char* newName) {
  typedef BOOL(WINAPI * MoveFileExFn)(LPCSTR, LPCSTR, DWORD);
  MoveFileExFn moveFileEx = (MoveFileExFn)(void*)GetProcFromModule("KERNEL32.dll", "MoveFileExA");
  if (moveFileEx &&
      moveFileEx(existing, newName, MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT)) {
    return true;
  }
  return MoveOnRebootWininit(existing, newName);
}

bool MoveOnRebootWininit(const char* existing, const char* newName) {
  CopyString(ShortTarget, "NUL");
  if (newName) {
    // The short name of a file that does not exist yet cannot be taken, so
    // the new name is created empty first.
    HANDLE created = OpenFileKeepAttrs(newName, 0, CREATE_NEW);
    if (created != INVALID_HANDLE_VALUE) CloseHandle(created);
    DWORD n = GetShortPathNameA(newName, ShortTarget, TextSize);
    if (n == 0 || n >= (DWORD)TextSize) return false;
  }
  DWORD n = GetShortPathNameA(existing, ShortSource, TextSize);
  if (n == 0 || n >= (DWORD)TextSize) return false;
  // "new=existing\r\n" must fit the line buffer (and wsprintfA's limit).
  if (lstrlenA(ShortTarget) + lstrlenA(ShortSource) + 3 > TextSize - 1) return false;
  int lineLength = wsprintfA(RenameLine, "%s=%s\r\n", ShortTarget, ShortSource);

  UINT folderLength = GetWindowsDirectoryA(ShortSource, 1008);
  if (folderLength == 0 || folderLength >= 1008) return false;
  lstrcatA(ShortSource, "\\wininit.ini");
  HANDLE file = CreateFileA(ShortSource, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool written = InsertRenameLine(file, lineLength);
  CloseHandle(file);
  return written;
}
