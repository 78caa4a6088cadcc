// support.h for the Windows test programs (run under Wine).
#include "tests/harness/support.h"

#include <windows.h>

#include <chrono>
#include <iostream>

#include <gtest/gtest.h>

namespace kova::test {

// Only the slashes are swapped after the Z: prefix, and the path is not made absolute, so a/b
// becomes Z:a\b.
std::string WinPath(const std::string& linuxPath) {
  std::string out = "Z:";
  for (char c : linuxPath) out += c == '/' ? '\\' : c;
  return out;
}

std::string ReadFile(const std::string& path) {
  std::string out;
  // Shared read and write access lets a file be read while another process still has it open for
  // writing; a file that cannot be opened gives an empty string.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return out;
  char buffer[65536];
  DWORD got;
  while (::ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got) out.append(buffer, got);
  CloseHandle(h);
  return out;
}

// The separator search starts at index 3, just past "C:\", so for C:\a\b\f.txt the loop tries C:\a
// and then C:\a\b. Errors for folders that already exist are ignored.
void WriteFile(const std::string& path, const std::string& data) {
  // The folders on the way, as far as they are missing.
  for (size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1))
    CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
  // CREATE_ALWAYS truncates an existing file, and a share mode of 0 locks it while it is written.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot write " << path;
    return;
  }
  DWORD written = 0;
  ::WriteFile(h, data.data(), (DWORD)data.size(), &written, nullptr);
  CloseHandle(h);
  // written stays 0 if WriteFile fails, so a failed write of non-empty data is reported here.
  if (written != data.size()) ADD_FAILURE() << "cannot write all of " << path;
}

bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Recursive: a missing path does nothing, a file is deleted, and a folder has its entries removed
// first and is then removed itself.
void RemoveTree(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // Clearing the attributes first lets read-only files and folders be deleted.
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileA(path.c_str());
    return;
  }
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((path + "\\*").c_str(), &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      // The \* search also lists . and .., which must be skipped or the recursion would reach the
      // parent or loop forever.
      if (name != "." && name != "..") RemoveTree(path + "\\" + name);
    } while (FindNextFileA(h, &found));
    FindClose(h);
  }
  RemoveDirectoryA(path.c_str());
}

TempDir::TempDir(const std::string& tag) {
  // The process id and the counter keep names apart across TempDir objects and concurrent test
  // programs. On a clash the loop tries the next number, and any other error ends it with a test
  // failure.
  static int counter;
  char temp[MAX_PATH];
  // GetTempPathA returns the folder with a trailing backslash, which is why no separator is added
  // before "kova-".
  GetTempPathA(MAX_PATH, temp);
  for (;;) {
    path_ = std::string(temp) + "kova-" + tag + "-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(counter++);
    if (CreateDirectoryA(path_.c_str(), nullptr)) return;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      ADD_FAILURE() << "cannot create a temporary folder " << path_;
      return;
    }
  }
}

TempDir::~TempDir() {
  char keep[8];
  // GetEnvironmentVariableA returns the value's length, or the needed size when it does not fit in
  // 8 bytes, so any non-empty value keeps the folder.
  if (GetEnvironmentVariableA("KOVA_KEEP_TEMP", keep, sizeof keep) || ::testing::Test::HasFailure()) {
    std::cerr << "kept test folder " << path_ << "\n";
    return;
  }
  RemoveTree(path_);
}

std::string TempDir::Copy(const std::string& from, const std::string& name) const {
  // Copies through memory by reading the whole source and writing it out; a source that cannot be
  // read yields an empty file.
  std::string to = *this / name;
  WriteFile(to, ReadFile(from));
  return to;
}

namespace {

// Windows command-line quoting of one argument (the rules of the C runtime's
// parser: backslashes are literal unless they precede a double quote).
std::string QuoteArgument(const std::string& arg) {
  // Arguments without a space, tab or double quote pass unchanged. An empty argument is still
  // quoted as "" so it keeps its place.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held until the next character is known. Before a quote they become 2n+1 so
    // the quote is escaped, e.g. a\"b becomes "a\\\"b"; anywhere else they stay as they were.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

}  // namespace

ProcessResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options) {
  ProcessResult result;
  if (argv.empty()) return result;
  std::string line;
  // Arguments are joined with single spaces into one command line. CreateProcessA may modify this
  // buffer, which is why it is passed as &line[0].
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + QuoteArgument(a);
  // The program inherits this process's environment, changed for the
  // start and restored right after it.
  std::vector<std::pair<std::string, std::string>> saved;
  for (const auto& [name, value] : options.environment) {
    char old[32768];
    DWORD n = GetEnvironmentVariableA(name.c_str(), old, sizeof old);
    // A variable with no value to read back is saved as the \x01 marker; when restored, the marker
    // deletes the variable instead of setting it.
    saved.push_back({name, n && n < sizeof old ? std::string(old, n) : std::string("\x01")});
    SetEnvironmentVariableA(name.c_str(), value.c_str());
  }

  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd, writeEnd;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return result;
  // The read end is made non-inheritable, so the child gets only the write end of the inheritable
  // pipe.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = writeEnd;
  // stdout and stderr share the one pipe, so their output arrives interleaved in result.out.
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process;
  auto started = std::chrono::steady_clock::now();
  // Inheriting handles passes the pipe's write end and NUL as the standard handles;
  // CREATE_NO_WINDOW starts the program without a console window.
  BOOL ok = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                           options.workingFolder.empty() ? nullptr : options.workingFolder.c_str(),
                           &startup, &process);
  // Closing the parent's write end right after the start leaves the child side as the only writer.
  CloseHandle(writeEnd);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  for (const auto& [name, value] : saved)
    SetEnvironmentVariableA(name.c_str(), value == "\x01" ? nullptr : value.c_str());
  if (ok) {
    // Read while waiting, so that a full pipe never stalls the program.
    for (;;) {
      DWORD available = 0;
      // PeekNamedPipe checks for bytes first so ReadFile never blocks on an empty pipe, and the 20
      // ms wait below doubles as the poll interval.
      while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available) {
        char buffer[4096];
        DWORD got = 0;
        if (!::ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) || !got) break;
        result.out.append(buffer, got);
      }
      if (WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0) break;
      if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(options.timeoutMs)) {
        // Only this process is ended, not the programs it started. It gets exit code 1, but status
        // stays -1 because timedOut is set.
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        result.timedOut = true;
        break;
      }
    }
    char buffer[4096];
    DWORD got = 0, available = 0;
    // A final drain reads whatever was still in the pipe after the program ended.
    while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available &&
           ::ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got)
      result.out.append(buffer, got);
    DWORD code = 0;
    // Only status is filled from the exit code here; signal and maxRssKb keep their defaults on
    // Windows.
    if (!result.timedOut && GetExitCodeProcess(process.hProcess, &code)) result.status = (int)code;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(readEnd);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return result;
}

}  // namespace kova::test
