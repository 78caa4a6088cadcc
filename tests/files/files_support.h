// Support for the Windows tests of deletion, reboot moves and the file,
// registry, INI, handle and uninstaller instructions.
//
// The test program opens the installer that files_fixtures wrote (so the
// item reader, the script header and the block offset are real), then puts
// a StringBlock and LangTable of its own in place, so that each test can
// write instructions with literal texts. Status lines go into a list view
// that stands for the install-files page's details list.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "datablock/layout.h"
#include "tests/harness/support.h"

namespace kova::test {

// LangString texts the tests expect in the log.
constexpr char kCopyFailed[] = "Copy failed";
constexpr char kCopyTo[] = "Copy to ";
constexpr char kUninstallerWritten[] = "Uninstaller: ";
constexpr char kFileDeleted[] = "Delete file: ";
constexpr char kDeleteOnReboot[] = "Delete on reboot: ";
constexpr char kUninstallerError[] = "Uninstaller error: ";
constexpr char kFolderRemoved[] = "Remove folder: ";
constexpr char kRenameOnReboot[] = "Rename on reboot: ";
constexpr char kRename[] = "Rename: ";
constexpr char kSkipped[] = "Skipped: ";

// ---- files (and support.h) ------------------------------------------------
bool IsFolder(const std::string& path);
void MakeFolder(const std::string& path);
std::string ShortPath(const std::string& path);

// `reg query "key" /v value` from outside: the output line of the value
// ("name    TYPE    data"), or "" when reg reports none.
std::string RegQueryOutside(const std::string& key, const std::string& value);

// Holds a mutex named for the whole Wine prefix while it lives: the system's
// list of operations at the next start and wininit.ini exist once per
// prefix, and CTest runs the cases as separate processes side by side.
class RebootStateLock {
 public:
  RebootStateLock();
  ~RebootStateLock();
  RebootStateLock(const RebootStateLock&) = delete;
  RebootStateLock& operator=(const RebootStateLock&) = delete;

 private:
  HANDLE mutex_;
};

// Keeps the system's list of operations at the next start as it was, so
// that the operations tests schedule never run.
class PendingRenames {
 public:
  PendingRenames();
  ~PendingRenames();
  // The texts added since construction: pairs of the existing path and the
  // new one (empty for a deletion).
  std::vector<std::string> Added() const;

 private:
  RebootStateLock lock_;
  bool had_ = false;
  std::string saved_;
};

// Keeps the Windows folder's wininit.ini as it was; starts without one.
class WininitFile {
 public:
  WininitFile();
  ~WininitFile();
  const std::string& path() const { return path_; }

 private:
  RebootStateLock lock_;
  std::string path_;
  bool had_ = false;
  std::string saved_;
};

// The fixture installer opened by the test environment.
std::string FixturePath();

// ---- script instructions ---------------------------------------------------
class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Adds a literal text to the StringBlock; returns its StringRef.
  int32_t S(const std::string& text);
  // A text that is variable v, between a prefix and a suffix.
  int32_t SV(const std::string& prefix, int variable, const std::string& suffix = "");
  // Executes one instruction through the engine; returns its JumpTarget.
  int32_t Exec(int32_t opcode, std::initializer_list<int32_t> operands);
  // Log lines since the test began.
  std::vector<std::string> Log() const;
  int32_t Errors() const;
  // A per-test folder (Windows path, no trailing backslash), created empty.
  const std::string& Dir() const { return dir_; }
  std::string At(const std::string& name) const { return dir_ + "\\" + name; }
  std::string Var(int n) const;
  void SetVar(int n, const std::string& text);

 private:
  void Install();
  std::string strings_;
  std::vector<int32_t> lang_;
  std::string dir_;
};

}  // namespace kova::test

// The namespace the file tests are written in: it sees every helper.
namespace filestest {
using namespace kova::test;
}  // namespace filestest
