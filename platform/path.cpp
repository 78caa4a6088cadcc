// Text and path helpers. Every path is ANSI text in a 1024-byte buffer; code
// that walks over characters steps with CharNextA/CharPrevA so that a
// double-byte character is never split (its trail byte may have the code of
// a backslash or another separator).
#include "platform/path.h"

#include "datablock/layout.h"
#include "platform/files.h"

namespace {

// Characters that cannot appear in a file or folder name (besides every
// code below 32). The backslash is a separator and is kept.
bool IsInvalidPathChar(unsigned char c) {
  if (c < 32) return true;
  switch (c) {
    case '*': case '?': case '|': case '<': case '>': case '/': case '"': case ':':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool Utf8CodePage;

namespace {

// lstrcpynA into size bytes (size >= 2); under UTF-8 a text cut inside a
// character loses that character's lead and continuation bytes.
char* CopyCut(char* dest, const char* src, int size) {
  lstrcpynA(dest, src, size);
  int n = size - 1;
  if (Utf8CodePage && lstrlenA(dest) == n && (src[n] & 0xC0) == 0x80) {
    while (n > 0 && (dest[--n] & 0xC0) == 0x80) {
    }
    dest[n] = '\0';
  }
  return dest;
}

}  // namespace

char* CopyString(char* dest, const char* src) { return CopyCut(dest, src, TextSize); }

char* AppendString(char* buffer, const char* text) {
  int used = lstrlenA(buffer);
  if (used < TextSize - 1) CopyCut(buffer + used, text, TextSize - used);
  return buffer;
}

char* AddBackslash(char* path) {
  int length = lstrlenA(path);
  if (length > 0 && *CharPrevA(path, path + length) == '\\') return path;
  // A text that already fills the buffer gets no backslash rather than
  // overrunning it.
  if (length >= TextSize - 1) return path;
  path[length] = '\\';
  path[length + 1] = '\0';
  return path;
}

char* FindChar(char* text, char c) {
  while (*text && *text != c) text = CharNextA(text);
  return text;
}

void CutLastComponent(char* path) {
  char* p = path + lstrlenA(path);
  while (*p != '\\') {
    p = CharPrevA(path, p);
    if (p <= path) break;
  }
  *p = '\0';
}

bool IsFullPath(const char* path) {
  const unsigned char* p = (const unsigned char*)path;
  if (p[0] == '\\' && p[1] == '\\') return true;
  unsigned char letter = p[0] | 0x20;
  return letter >= 'a' && letter <= 'z' && p[1] == ':';
}

char* SkipRoot(char* path) {
  char* second = CharNextA(path);
  char* third = CharNextA(second);
  if (*path && *second == ':' && *third == '\\') return CharNextA(third);
  if (path[0] == '\\' && path[1] == '\\') {
    char* p = FindChar(third, '\\');
    if (!*p) return nullptr;
    p = FindChar(CharNextA(p), '\\');
    if (!*p) return nullptr;
    return p + 1;
  }
  return nullptr;
}

void __stdcall CleanPath(char* path) {
  char* start = path;
  if (start[0] == '\\' && start[1] == '\\' && start[2] == '?' && start[3] == '\\') start += 4;
  if (*start && IsFullPath(start)) start += 2;

  // Drop invalid characters, moving the rest down; a double-byte character
  // is kept or dropped whole, by its lead byte.
  char* read = start;
  char* write = start;
  while (*read) {
    char* next = CharNextA(read);
    if (IsInvalidPathChar((unsigned char)*read)) {
      read = next;
      continue;
    }
    while (read < next) *write++ = *read++;
  }
  *write = '\0';

  // Trailing spaces and backslashes go, down to and including the start.
  char* p = write;
  while (p > start) {
    p = CharPrevA(start, p);
    if (*p != ' ' && *p != '\\') break;
    *p = '\0';
  }
}

bool RootFoldersRefused;

bool IsValidInstallDir(const char* path) {
  static char work[TextSize];
  CopyString(work, path);
  char* rest = SkipRoot(work);
  if (!rest) return false;
  CleanPath(rest);
  if (RootFoldersRefused && (*rest == '\0' || *rest == '\\')) return false;

  // Walk up to the root: parts that do not exist are fine, a part that is a
  // file is not. Every cut shortens the text, so the walk ends.
  int rootLength = (int)(rest - work);
  while (lstrlenA(work) > rootLength) {
    WIN32_FIND_DATAW* found = FindFileInfo(work);
    if (found && !(found->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    CutLastComponent(work);
  }
  AddBackslash(work);
  return GetFileAttributesA(work) != INVALID_FILE_ATTRIBUTES;
}

char* FindSubstringNoCase(char* text, const char* pattern) {
  int n = lstrlenA(pattern);
  int remaining = lstrlenA(text);
  char* p = text;
  while (remaining >= n) {
    char saved = p[n];
    p[n] = '\0';
    int differs = lstrcmpiA(p, pattern);
    p[n] = saved;
    if (!differs) return p;
    if (!*p) break;
    char* next = CharNextA(p);
    remaining -= (int)(next - p);
    p = next;
  }
  return nullptr;
}

void CopyBytes(void* dest, const void* src, int32_t count) {
  char* d = (char*)dest;
  const char* s = (const char*)src;
  for (int32_t i = 0; i < count; i++) d[i] = s[i];
}

int IntToString(char* out, int32_t value) { return wsprintfA(out, "%d", (int)value); }
