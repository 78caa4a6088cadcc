// Deletion of files, wildcard patterns and folders for the script: each
// removal is logged, a file or folder in use can be left to the next reboot,
// and failures raise ErrorCount.
#include "engine/delete_path.h"

#include <windows.h>

#include "datablock/layout.h"
#include "engine/report.h"
#include "engine/state.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/reboot_move.h"
#include "platform/system_text.h"

namespace {

// Search pattern of DeletePath; each level of the recursion needs it only
// until its FindFirstFileA has been made.
char SearchPattern[TextSize];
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
// failure like any other.
void DeleteAtRebootOrCount(const char* path) {
  if (!ScheduleOnReboot(path, nullptr)) Raise(ErrorCount);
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

}  // namespace

bool ScheduleOnReboot(const char* existing, const char* newName) {
  if (!MoveOnReboot(existing, newName)) return false;
  Raise(RebootPending);
  return true;
}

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

    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(ToWide(SearchPattern), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        // A name the code page cannot represent is reached by its short
        // name; one without a usable short name cannot be removed.
        const char* name = TextOfWide(found.cFileName);
        if (!name) name = TextOfWide(found.cAlternateFileName);
        if (!name) {
          Raise(ErrorCount);
          continue;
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
      } while (FindNextFileW(search, &found));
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
