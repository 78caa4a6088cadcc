// Helpers every test shares: files, temporary folders, running programs
// with a time limit; on the host also locations in the repository and the
// build folder and building installers with kovac. Host tests and Windows
// tests (which CTest runs under Wine) declare them here alike; support.cpp
// implements them on the host, support_win.cpp on Windows. End-to-end tests
// get them through wine_harness.h, which adds running Windows programs
// under Wine.
//
//   kova::test::TempDir dir("tag");             // fresh folder, removed
//   dir.Write("a.kvs", "name x\n");
//   kova::test::ProcessResult r = kova::test::RunCommand({KovacPath(), "--version"});
//   ASSERT_FALSE(r.timedOut);
//
// Locations come from the environment that the Makefile's test target sets
// (KOVA_HOST, KOVA_DIST, ...); when a test program is started by hand or by
// ctest directly, they are derived from the folder that holds the test
// program (<build>/host/<test> gives <build>).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kova::test {

#ifndef _WIN32
// ---- locations -----------------------------------------------------------
// The environment variable's value; fallback when it is unset or empty.
std::string EnvOr(const char* name, const std::string& fallback = "");
std::string SourceDir();  // the repository
std::string BuildDir();   // <build>
std::string Win64Dir();   // KOVA_WIN64, else <build>/win64
// kovac of KOVA_DIST (else <build>/dist), else the one in the host build
// folder of this test program.
std::string KovacPath();
#endif

// The Windows path of a Linux path, with drive Z: as the Linux root:
// /a/b -> Z:\a\b (on the host a relative path is made absolute first).
std::string WinPath(const std::string& linuxPath);

// ---- files ---------------------------------------------------------------
std::string ReadFile(const std::string& path);  // empty when missing
// Writes a file, making its folders.
void WriteFile(const std::string& path, const std::string& data);
bool FileExists(const std::string& path);
// Removes a file or a folder with everything in it; nothing when missing.
void RemoveTree(const std::string& path);

// The same under the names older tests use.
inline std::string ReadBytes(const std::string& path) { return ReadFile(path); }
inline void WriteBytes(const std::string& path, const std::string& data) { WriteFile(path, data); }
inline bool Exists(const std::string& path) { return FileExists(path); }

// A fresh, empty folder for one test, under <build>/test-tmp (on Windows:
// under the temporary folder). Removed when the object goes, except when
// the test has failed (then its path is printed) or KOVA_KEEP_TEMP is set.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "t");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Path of an entry in the folder (not created).
  std::string operator/(const std::string& name) const { return path_ + kSeparator + name; }
  // Writes a file into the folder (sub folders are made); returns its path.
  std::string Write(const std::string& name, const std::string& data) const {
    WriteFile(*this / name, data);
    return *this / name;
  }
  // Copies a file into the folder under a new name (sub folders are made);
  // returns the copy's path.
  std::string Copy(const std::string& from, const std::string& name) const;
  // The same under the names older tests use.
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return *this / name; }
  std::string Path(const std::string& name) const { return *this / name; }
  // The folder's Windows path (drive Z: is the Linux root).
  std::string Win() const { return WinPath(path_); }

 private:
#ifdef _WIN32
  static constexpr const char* kSeparator = "\\";
#else
  static constexpr const char* kSeparator = "/";
#endif
  std::string path_;
};

// ---- running programs ----------------------------------------------------
struct ProcessResult {
  int status = -1;       // exit status, -1 when killed or not started
  int signal = 0;        // the signal that ended it (0: none)
  bool timedOut = false; // killed at the time limit
  long maxRssKb = 0;     // peak resident memory
  double seconds = 0;    // wall clock
  std::string out;
  std::string err;
};

struct CommandOptions {
  std::vector<std::pair<std::string, std::string>> environment;  // added
  int timeoutMs = 120000;       // then the process group is killed
  std::string workingFolder;    // empty: the test's own
};

// Runs argv (argv[0] a path) with no input, collecting stdout and stderr.
// On the host the wait ends when the process ends, not at the end of its
// output: background processes it leaves (Wine's server and services)
// inherit the pipes and may keep them open long after it has gone. On
// Windows, stderr goes into out as well.
ProcessResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options = {});

#ifndef _WIN32
// ---- building installers -------------------------------------------------
// Runs `kovac build SCRIPT -q --stub STUB -o OUTPUT -D define...` (STUB
// empty: the x86_64 stub of the build); returns "" on success, else the
// command line and kovac's output.
std::string BuildInstaller(const std::string& script, const std::string& output,
                           const std::vector<std::string>& defines = {},
                           const std::string& stub = "");
// The x86_64 stub: KOVA_DIST/share/kova/stubs/kova-x64.exe, else the one in
// the win64 build folder.
std::string StubPath();
#endif

}  // namespace kova::test
