// File helpers: opening with kept attributes, unique temporary files, and a
// single-match file lookup.
#include "platform/files.h"

#include "datablock/layout.h"
#include "platform/system_text.h"

namespace {

// The one find record that FindFileInfo fills; every call overwrites it.
WIN32_FIND_DATAW FindRecord;

}  // namespace

HANDLE OpenFileKeepAttrs(const char* path, DWORD access, DWORD disposition) {
  DWORD attributes = GetFileAttributesA(path);
  // Only the classic attribute bits are handed back: some newer attribute
  // values share their bits with CreateFileA's FILE_FLAG_* options (for
  // example 0x20000000 is also FILE_FLAG_NO_BUFFERING).
  attributes = attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes & 0xFFFF;
  return CreateFileA(path, access, FILE_SHARE_READ, nullptr, disposition, attributes, nullptr);
}

char* MakeTempFileName(char* out, const char* folder) {
  char prefix[4] = {'k', 'v', 'a', '\0'};
  for (int attempt = 0; attempt < 100; attempt++) {
    prefix[2] = (char)('a' + GetTickCount() % 26);
    if (GetTempFileNameA(folder, prefix, 0, out)) return out;
  }
  out[0] = '\0';
  return nullptr;
}

WIN32_FIND_DATAW* FindFileInfo(const char* pattern) {
  // No "insert a disk" box for an empty removable drive.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HANDLE search = FindFirstFileW(ToWide(pattern), &FindRecord);
  SetErrorMode(0);
  if (search == INVALID_HANDLE_VALUE) return nullptr;
  FindClose(search);
  return &FindRecord;
}
