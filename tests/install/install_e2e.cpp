// Silent installs end to end: installers built by kovac from the scripts in
// this folder, run under Wine through the driver, their results checked on
// the Linux side.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/harness/wine_harness.h"

namespace kova::test {
namespace {

namespace fs = std::filesystem;

// Linux path of a script in this folder of the source tree, as BuildInstaller takes it.
std::string Script(const std::string& name) { return SourceDir() + "/tests/install/" + name; }

// Builds an installer from a script of this folder with the given defines;
// returns its path, or "" after reporting the compiler's output.
std::string Build(const TempDir& dir, const std::string& script,
                  const std::vector<std::string>& defines, const std::string& output = "setup.exe") {
  // The installer is written into the test's own TempDir, so it goes away with the folder;
  // BuildInstaller returns empty text on success and the compiler's output otherwise.
  std::string out = dir / output;
  std::string error = BuildInstaller(Script(script), out, defines);
  if (!error.empty()) {
    // ADD_FAILURE instead of an assertion lets this helper still return a value; each caller ends
    // the test with ASSERT_FALSE(setup.empty()).
    ADD_FAILURE() << error;
    return "";
  }
  return out;
}

// Deterministic data: the same seed gives the same n bytes on every run. In compressible mode each
// byte is one of the 11 characters of the literal (random() % 11 is 0..10, so the literal's
// terminating NUL is never picked); otherwise each byte is the low byte of a draw, which barely
// compresses.
std::string Bytes(size_t n, uint32_t seed, bool compressible) {
  std::mt19937 random(seed);
  std::string out(n, '\0');
  for (size_t i = 0; i < n; i++) {
    out[i] = compressible ? "abcdefgh  \n"[random() % 11] : (char)random();
  }
  return out;
}

// Sets both access and modification time to t; the ASSERT ends only this helper on failure, and
// gtest still records the failure.
void SetTime(const std::string& path, time_t t) {
  utimbuf times = {t, t};
  ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

// The stat result is not checked: for a missing file s stays zeroed and 0 is returned, so a
// comparison with an expected time fails instead of crashing.
time_t ModTime(const std::string& path) {
  struct stat s = {};
  stat(path.c_str(), &s);
  return s.st_mtime;
}

// The caller's timeoutMs is always replaced by 120000, twice the default, while answers and steps
// pass through unchanged.
DriveResult Install(const std::string& setup, const std::string& arguments,
                    DriveOptions options = {}) {
  options.timeoutMs = 120000;
  return RunProgram(setup, arguments, options);
}

TEST(InstallE2e, SilentInstallOfSeveralFilesIntoAFolderWithSpaces) {
  TempDir dir("files");
  std::string payload = dir / "payload";
  fs::create_directories(payload);
  const std::string small = "A small text file.\r\n";
  const std::string big = Bytes(2500000, 1, true);  // several compression blocks
  const std::string random = Bytes(300000, 2, false);
  WriteFile(payload + "/small.txt", small);
  WriteFile(payload + "/big.bin", big);
  WriteFile(payload + "/empty.dat", "");
  WriteFile(payload + "/random.bin", random);
  // Only small.txt gets a known time; the last check expects the installer to give the installed
  // copy this same time.
  SetTime(payload + "/small.txt", 1500000000);
  std::string setup = Build(dir, "files.kvs", {"PAYLOAD=" + payload});
  ASSERT_FALSE(setup.empty());

  std::string target = dir / "Program Files/My App";
  // /D= takes the Windows form of a target that does not exist yet and holds spaces.
  DriveResult r = Install(setup, "/S /D=" + WinPath(target));
  ASSERT_TRUE(r.Finished()) << r.Describe();
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_TRUE(r.boxes.empty()) << r.Describe();
  EXPECT_EQ(ReadFile(target + "/small.txt"), small);
  EXPECT_EQ(ReadFile(target + "/big.bin"), big);
  EXPECT_EQ(ReadFile(target + "/random.bin"), random);
  EXPECT_TRUE(FileExists(target + "/empty.dat"));
  EXPECT_EQ(fs::file_size(target + "/empty.dat"), 0u);
  EXPECT_EQ(ReadFile(target + "/sub folder/copy of small.txt"), small);
  EXPECT_EQ(ModTime(target + "/small.txt"), 1500000000) << "the stored file time";
}

class Overwrite : public ::testing::Test {
 protected:
  // Every payload file holds "new <name>" and the time kStored. Only the names in existing get an
  // "old" file in the target, with a time relative to kStored; try.txt, and blocked.txt when
  // blocked, become folders, so writing them as files fails.
  void Prepare(bool blocked) {
    payload_ = dir_ / "payload";
    target_ = dir_ / "target";
    fs::create_directories(payload_);
    fs::create_directories(target_);
    const char* names[] = {"never.txt", "never-missing.txt", "try.txt", "newer-older.txt",
                           "newer-newer.txt", "newer-same.txt", "different-same.txt",
                           "different-other.txt", "readonly.txt", "blocked.txt"};
    for (const char* name : names) {
      WriteFile(payload_ + "/" + name, std::string("new ") + name);
      SetTime(payload_ + "/" + name, kStored);
    }
    struct Existing {
      const char* name;
      time_t time;
    } existing[] = {{"never.txt", kStored - 86400},       {"newer-older.txt", kStored - 86400},
                    {"newer-newer.txt", kStored + 86400}, {"newer-same.txt", kStored},
                    {"different-same.txt", kStored},      {"different-other.txt", kStored + 3600},
                    {"readonly.txt", kStored + 86400}};
    for (const Existing& e : existing) {
      WriteFile(target_ + "/" + e.name, "old");
      SetTime(target_ + "/" + e.name, e.time);
    }
    chmod((target_ + "/readonly.txt").c_str(), 0444);  // read-only to Windows
    // A folder under the file's name makes any attempt to write try.txt fail.
    fs::create_directories(target_ + "/try.txt");       // cannot be opened as a file
    if (blocked) fs::create_directories(target_ + "/blocked.txt");

    std::vector<std::string> defines = {"PAYLOAD=" + payload_, "LOG=" + WinPath(dir_ / "log.txt")};
    // BLOCKED is defined only for the failing variant, alongside the blocked.txt folder.
    if (blocked) defines.push_back("BLOCKED");
    setup_ = Build(dir_, "overwrite.kvs", defines);
  }
  std::string Target(const std::string& name) { return ReadFile(target_ + "/" + name); }

  // 86400 is one day and 3600 one hour in seconds: newer-older's old file is a day older than the
  // stored one and is replaced, while newer-newer's is a day newer and is kept.
  static constexpr time_t kStored = 1600000000;
  TempDir dir_{"overwrite"};
  std::string payload_, target_, setup_;
};

TEST_F(Overwrite, ModesAgainstExistingReadOnlyAndNewerFiles) {
  Prepare(false);
  ASSERT_FALSE(setup_.empty());
  DriveResult r = Install(setup_, "/D=" + WinPath(target_));
  ASSERT_TRUE(r.Finished()) << r.Describe();
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_TRUE(r.boxes.empty()) << r.Describe();

  // The never mode leaves an existing file alone, but still writes one that is missing.
  EXPECT_EQ(Target("never.txt"), "old");
  EXPECT_EQ(Target("never-missing.txt"), "new never-missing.txt");
  EXPECT_TRUE(fs::is_directory(target_ + "/try.txt"));
  EXPECT_EQ(Target("newer-older.txt"), "new newer-older.txt");
  EXPECT_EQ(Target("newer-newer.txt"), "old");
  // A file with the same time as the stored one is kept in the newer mode; only a strictly newer
  // stored file replaces it.
  EXPECT_EQ(Target("newer-same.txt"), "old");
  EXPECT_EQ(Target("different-same.txt"), "old");
  // The different mode compares times for equality only: different-other is an hour newer than the
  // stored file and is still replaced.
  EXPECT_EQ(Target("different-other.txt"), "new different-other.txt");
  EXPECT_EQ(Target("readonly.txt"), "new readonly.txt") << "replaced although read-only";
  // A replaced file also takes the stored file time.
  EXPECT_EQ(ModTime(target_ + "/newer-older.txt"), kStored);
  struct stat s = {};
  stat((target_ + "/readonly.txt").c_str(), &s);
  EXPECT_TRUE(s.st_mode & S_IWUSR) << "the read-only attribute was cleared";
  // Only the try mode's skipped file counts as an error.
  EXPECT_EQ(ReadFile(dir_ / "log.txt"), "1;completed;");
}

TEST_F(Overwrite, AFileThatCannotBeWrittenStopsASilentInstall) {
  Prepare(true);
  ASSERT_FALSE(setup_.empty());
  DriveResult r = Install(setup_, "/D=" + WinPath(target_));
  ASSERT_TRUE(r.Finished()) << r.Describe();
  // Exit code 2 is what the aborting cases in CallbacksInOrderAndExitCodes also expect.
  EXPECT_EQ(r.exitCode, 2) << r.Describe();
  EXPECT_TRUE(r.boxes.empty()) << "the retry prompt answers itself: " << r.Describe();
  EXPECT_EQ(ReadFile(dir_ / "log.txt"), "1;failed;");
}

// One build of callbacks.kvs: the defines that pick its behaviour, the exit code expected and the
// exact log the script must write.
struct RunCase {
  const char* what;
  std::vector<std::string> defines;
  int exitCode;
  const char* log;
};

TEST(InstallE2e, CallbacksInOrderAndExitCodes) {
  const RunCase cases[] = {
      {"plain run", {}, 0, "startup;A;C;completed;"},
      {"start-up callback aborts", {"ABORT_STARTUP"}, 2, "startup;"},
      {"section aborts", {"ABORT_SECTION"}, 2, "startup;A;failed;"},
      {"quit", {"QUIT"}, 2, "startup;A;"},
      {"exit code set by the script", {"EXIT_CODE=7"}, 7, "startup;A;C;completed;"},
  };
  for (const RunCase& c : cases) {
    // Each case gets a fresh TempDir, so a log never carries lines from an earlier case; an ASSERT
    // inside the loop ends the whole test at the first broken case.
    SCOPED_TRACE(c.what);
    TempDir dir("callbacks");
    std::vector<std::string> defines = c.defines;
    // LOG is passed as a Windows path because the script writes it while running under Wine.
    defines.push_back("LOG=" + WinPath(dir / "log.txt"));
    std::string setup = Build(dir, "callbacks.kvs", defines);
    ASSERT_FALSE(setup.empty());
    DriveResult r = Install(setup, "/D=" + WinPath(dir / "app"));
    ASSERT_TRUE(r.Finished()) << r.Describe();
    EXPECT_EQ(r.exitCode, c.exitCode) << r.Describe();
    EXPECT_TRUE(r.boxes.empty()) << r.Describe();
    EXPECT_EQ(ReadFile(dir / "log.txt"), c.log);
  }
}

TEST(InstallE2e, MessageBoxesInASilentRun) {
  TempDir dir("messages");
  std::string setup = Build(dir, "messages.kvs", {"LOG=" + WinPath(dir / "log.txt")});
  ASSERT_FALSE(setup.empty());
  DriveOptions options;
  // The single answer goes to the first box actually shown, which is the third one the script
  // raises, so the log ends with asked-yes.
  options.answers = {ButtonYes};
  DriveResult r = Install(setup, "/S", options);
  ASSERT_TRUE(r.Finished()) << r.Describe();
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  // The first two answer themselves (no; the default button, cancel); only
  // the one told to ask is shown.
  ASSERT_EQ(r.boxes.size(), 1u) << r.Describe();
  EXPECT_EQ(r.boxes[0].text, "Asked anyway");
  EXPECT_EQ(r.boxes[0].caption, "Messages Setup");
  EXPECT_EQ(ReadFile(dir / "log.txt"), "no;cancel;asked-yes;");
}

}  // namespace
}  // namespace kova::test
