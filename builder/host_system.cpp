#include "builder/host_system.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace kovac {

#ifdef _WIN32

std::string ProgramPath(const char* argv0) {
  // Wide, then UTF-8: the path may hold characters outside the ANSI code
  // page; kovac.exe's manifest makes UTF-8 its ANSI code page, so the
  // narrow file functions take the result as it is.
  std::wstring wide(512, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, &wide[0], (DWORD)wide.size());
    if (n == 0) break;
    if (n < wide.size()) {
      wide.resize(n);
      int len = WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)n, nullptr, 0, nullptr, nullptr);
      std::string out(len, '\0');
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)n, &out[0], len, nullptr, nullptr);
      return out;
    }
    if (wide.size() >= 32768) break;
    wide.resize(wide.size() * 2);
  }
  return argv0 ? argv0 : "";
}

bool ModificationTime(const std::string& path, uint64_t* filetime) {
  // The C library's stat has whole seconds only.
  int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], n);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return false;
  *filetime = ((uint64_t)data.ftLastWriteTime.dwHighDateTime << 32) | data.ftLastWriteTime.dwLowDateTime;
  return true;
}

bool StderrIsTerminal() {
  // _isatty is also true for the NUL device; a console answers
  // GetConsoleMode.
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

namespace {
UINT savedConsoleCodePage = 0;
void RestoreConsoleCodePage() { SetConsoleOutputCP(savedConsoleCodePage); }
}  // namespace

void SetUpStandardStreams() {
  // Only when kovac writes to a console (a redirected stream gets the bytes
  // as they are), and only while it runs: the console is the user's.
  DWORD mode;
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
      GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) {
    savedConsoleCodePage = GetConsoleOutputCP();
    if (savedConsoleCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
      std::atexit(RestoreConsoleCodePage);
  }
}

int RunShellCommand(const std::string& command) {
  // cmd /c takes the line whole when it is quoted once more (it removes the
  // first and the last quote of a line that starts with one). The line is
  // UTF-8, kovac.exe's ANSI code page.
  std::string line = "\"" + command + "\"";
  std::fflush(nullptr);
  int status = std::system(line.c_str());
  return status < 0 ? -1 : status;
}

#else

std::string ProgramPath(const char* argv0) {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    buf[n] = 0;
    return buf;
  }
  return argv0 ? argv0 : "";
}

bool ModificationTime(const std::string& path, uint64_t* filetime) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *filetime = (uint64_t)((st.st_mtim.tv_sec + 11644473600LL) * 10000000LL + st.st_mtim.tv_nsec / 100);
  return true;
}

bool StderrIsTerminal() { return isatty(2) != 0; }

void SetUpStandardStreams() {}

int RunShellCommand(const std::string& command) {
  int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

#endif

}  // namespace kovac
