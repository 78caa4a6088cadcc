// Deletion of files, wildcard patterns and folders, and file operations
// scheduled for the next system start (through MoveFileExA, or through the
// "[Rename]" section of the Windows folder's wininit.ini where the system
// lacks it or refuses).
#include <windows.h>

#include "datablock/layout.h"
#include "engine/state.h"
#include "platform/delete.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/process.h"
#include "ui/status.h"

namespace {

// Search pattern of DeletePath; each level of the recursion needs it only
// until its FindFirstFileA has been made.
char SearchPattern[TextSize];
// Buffers of the wininit.ini fallback.
char ShortTarget[TextSize];
char ShortSource[TextSize];  // also the path of wininit.ini
char RenameLine[TextSize];

// wininit.ini is a small text file; anything larger is not read into memory.
constexpr DWORD MaxWininitSize = 16u * 1024 * 1024;
constexpr char RenameHeader[] = "[Rename]\r\n";
constexpr int RenameHeaderLength = 10;

// Raises a counter of the script's state; the script may have set it to
// anything, so it wraps instead of overflowing.
void Raise(ExecFlag entry) { ExecFlags[entry] = (int32_t)((uint32_t)ExecFlags[entry] + 1); }

bool EndsInBackslash(const char* text) {
  int length = lstrlenA(text);
  return length > 0 && *CharPrevA(text, text + length) == '\\';
}

// A folder path may arrive with a trailing backslash; the folder lookup
// before its removal needs it without one. A bare root keeps its backslash.
void TrimFolderBackslash(char* path) {
  char* rest = SkipRoot(path);
  if (!rest || !*rest || !EndsInBackslash(rest)) return;
  int length = lstrlenA(path);
  *CharPrevA(path, path + length) = '\0';
}

// Schedules a deletion at reboot; a scheduling that could not be made is a
// failure like any other (RebootPending tells whether it was made).
void DeleteAtRebootOrCount(const char* path) {
  int32_t before = ExecFlags[RebootPending];
  MoveOnReboot(path, nullptr);
  if (ExecFlags[RebootPending] == before) Raise(ErrorCount);
}

void RemoveFileEntry(const char* path, DWORD attributes, uint32_t flags) {
  SetFileAttributesA(path, attributes & ~(DWORD)FILE_ATTRIBUTE_READONLY);
  if (DeleteFileA(path)) {
    LogStatus(LangRef(LangFileDeleted), path);
  } else if (flags & DeleteFlagRebootOk) {
    LogStatus(LangRef(LangDeleteOnReboot), path);
    DeleteAtRebootOrCount(path);
  } else {
    Raise(ErrorCount);
  }
}

// Removes an (empty) folder; logged with a trailing backslash.
void RemoveFolderEntry(char* path, uint32_t flags) {
  AddBackslash(path);
  if (RemoveDirectoryA(path)) {
    LogStatus(LangRef(LangFolderRemoved), path);
  } else if (flags & DeleteFlagRebootOk) {
    LogStatus(LangRef(LangDeleteOnReboot), path);
    DeleteAtRebootOrCount(path);
  } else {
    Raise(ErrorCount);
  }
}

bool IsDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Length of the folder part of a file pattern, including its last
// backslash. A pattern without a backslash is searched relative to the
// current folder (of its drive, for "C:name"), so the names found are
// deleted relative to the same place.
int FolderPartLength(const char* pattern) {
  const char* lastSeparator = nullptr;
  for (const char* p = pattern; *p; p = CharNextA(p)) {
    if (*p == '\\') lastSeparator = p;
  }
  if (lastSeparator) return (int)(lastSeparator - pattern) + 1;
  char c = pattern[0];
  if (((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && pattern[1] == ':') return 2;
  return 0;
}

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

void DeletePath(char* path, uint32_t flags) {
  if (flags & DeleteFlagPlainFile) {
    if (!DeleteFileA(path)) Raise(ErrorCount);
    return;
  }
  const bool folderMode = (flags & DeleteFlagFolder) != 0;
  const bool recursive = folderMode && (flags & DeleteFlagRecursive) != 0;
  if (folderMode) TrimFolderBackslash(path);
  const bool valid = IsValidInstallDir(path);
  const int pathLength = lstrlenA(path);

  if (!folderMode || (valid && recursive)) {
    int folderLength;  // each found name is written from here on
    CopyString(SearchPattern, path);
    if (folderMode) {
      // "\*.*" behind the folder (a root already ends in a backslash).
      const bool separator = !EndsInBackslash(path);
      if (pathLength + 4 > TextSize - 1) {
        Raise(ErrorCount);  // too deep to be walked, so not removable
        return;
      }
      lstrcatA(SearchPattern, separator ? "\\*.*" : "*.*");
      if (separator) {
        path[pathLength] = '\\';
        path[pathLength + 1] = '\0';
      }
      folderLength = pathLength + (separator ? 1 : 0);
    } else {
      folderLength = FolderPartLength(path);
      path[folderLength] = '\0';
    }

    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(SearchPattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const char* name = found.cFileName;
        if (*FindChar(found.cFileName, '?') && found.cAlternateFileName[0]) {
          name = found.cAlternateFileName;
        }
        if (IsDotEntry(name)) continue;
        int nameLength = lstrlenA(name);
        if (folderLength + nameLength > TextSize - 1) {
          Raise(ErrorCount);  // cannot be named within the buffer
          continue;
        }
        CopyBytes(path + folderLength, name, nameLength + 1);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          if (!recursive) continue;  // file mode never descends
          if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            // A link to a folder elsewhere: only the link goes, never what
            // it points to.
            RemoveFolderEntry(path, flags);
          } else {
            DeletePath(path, flags);
          }
        } else {
          RemoveFileEntry(path, found.dwFileAttributes, flags);
        }
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
    if (!folderMode) return;
    path[pathLength] = '\0';  // names the folder again
  }

  if (!valid) {
    Raise(ErrorCount);
    return;
  }
  if (!FindFileInfo(path)) return;  // nothing there: nothing to do
  RemoveFolderEntry(path, flags);
}

void MoveOnReboot(const char* existing, const char* newName) {
  typedef BOOL(WINAPI * MoveFileExFn)(LPCSTR, LPCSTR, DWORD);
  MoveFileExFn moveFileEx = (MoveFileExFn)(void*)GetProcFromModule("KERNEL32.dll", "MoveFileExA");
  if (moveFileEx &&
      moveFileEx(existing, newName, MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT)) {
    Raise(RebootPending);
    return;
  }
  MoveOnRebootWininit(existing, newName);
}

void MoveOnRebootWininit(const char* existing, const char* newName) {
  CopyString(ShortTarget, "NUL");
  if (newName) {
    // The short name of a file that does not exist yet cannot be taken, so
    // the new name is created empty first.
    HANDLE created = OpenFileKeepAttrs(newName, 0, CREATE_NEW);
    if (created != INVALID_HANDLE_VALUE) CloseHandle(created);
    DWORD n = GetShortPathNameA(newName, ShortTarget, TextSize);
    if (n == 0 || n >= (DWORD)TextSize) return;
  }
  DWORD n = GetShortPathNameA(existing, ShortSource, TextSize);
  if (n == 0 || n >= (DWORD)TextSize) return;
  // "new=existing\r\n" must fit the line buffer (and wsprintfA's limit).
  if (lstrlenA(ShortTarget) + lstrlenA(ShortSource) + 3 > TextSize - 1) return;
  int lineLength = wsprintfA(RenameLine, "%s=%s\r\n", ShortTarget, ShortSource);

  UINT folderLength = GetWindowsDirectoryA(ShortSource, 1008);
  if (folderLength == 0 || folderLength >= 1008) return;
  lstrcatA(ShortSource, "\\wininit.ini");
  HANDLE file = CreateFileA(ShortSource, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  bool written = InsertRenameLine(file, lineLength);
  CloseHandle(file);
  // Only an operation that is really scheduled counts.
  if (written) Raise(RebootPending);
}
