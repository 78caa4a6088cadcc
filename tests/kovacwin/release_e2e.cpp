// Installing and releasing KOVA: `make install` gives a layout that kovac
// works from; `make dist`'s script writes the same archives and setup.exe
// twice over, with fixed times, owners and no extra fields; and KOVA's own
// setup.exe installs under Wine (files, PATH entry, Add/Remove Programs), the
// kovac.exe it installed builds the demo, and its uninstaller takes it all
// away again.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <algorithm>
#include <optional>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/harness/wine_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace kova::test;

// KOVA_VERSION comes from the build. kTop is the top folder that every release archive entry must
// sit under: version 1.2.3 gives "kova-1.2.3".
const std::string kVersion = KOVA_VERSION;
const std::string kTop = "kova-" + kVersion;

// The raw bytes of a PE file's section by name, as the PE/COFF headers
// place them; empty when there is none.
std::string SectionBytes(const std::string& pe, const std::string& name) {
  // Reads little-endian. A read past the end gives 0 instead of touching memory, so a truncated
  // file ends the search or yields an empty section.
  auto u16 = [&](size_t at) { return at + 2 <= pe.size() ? (uint32_t)(uint8_t)pe[at] | (uint8_t)pe[at + 1] << 8 : 0u; };
  auto u32 = [&](size_t at) { return at + 4 <= pe.size() ? u16(at) | u16(at + 2) << 16 : 0u; };
  // The word at 0x3C is the offset of the "PE\0\0" signature. The section count sits 6 bytes past
  // it. The section table follows the 4-byte signature, the 20-byte COFF header and the optional
  // header, whose size is stored 20 bytes past the signature.
  size_t header = u32(0x3C), count = u16(header + 6), table = header + 24 + u16(header + 20);
  for (size_t i = 0; i < count; ++i) {
    // Each section header is 40 bytes. A table cut short by the file's end stops the search.
    size_t entry = table + 40 * i;
    if (entry + 40 > pe.size()) break;
    // Section names are an 8-byte NUL-padded field, so ".text" is compared as ".text" plus three
    // NULs.
    if (pe.compare(entry, 8, name + std::string(8 - name.size(), '\0')) != 0) continue;
    // The header holds the file offset of the raw data at +20 and its size at +16. A section
    // running past the end of the file gives an empty string.
    size_t raw = u32(entry + 20), size = u32(entry + 16);
    return raw + size <= pe.size() ? pe.substr(raw, size) : std::string();
  }
  return std::string();
}

// Failure text for assertions, with the exit status and both streams.
std::string Describe(const ProcessResult& r) {
  return "status " + std::to_string(r.status) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

// Runs a command line through the shell (a Linux tool, e.g. tar).
ProcessResult Shell(const std::string& command) { return RunHost({"/bin/sh", "-c", command}, 600000); }

// Single-quotes a word for /bin/sh, so paths with spaces stay one argument.
std::string Sh(const std::string& text) { return "'" + text + "'"; }

// Drops the CR of CRLF output and skips empty lines, so callers can count entries by line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// make without the calling make's job server (make test runs us).
ProcessResult Make(const std::string& arguments) {
  // The make variables are removed so the nested make does not try to join the calling make's job
  // server. 2>&1 puts make's errors into out, where Describe shows them.
  return Shell("env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make --no-print-directory -C " + Sh(SourceDir()) +
               " BUILD=" + Sh(BuildDir()) + " " + arguments + " 2>&1");
}

// Installs into a fresh prefix, then runs only the installed kovac against the installed stubs and
// demo.
TEST(Install, TheInstalledLayoutWorksOnItsOwn) {
  TempDir dir("install");
  const std::string prefix = dir / "prefix";
  ProcessResult make = Make("install PREFIX=" + Sh(prefix));
  ASSERT_EQ(make.status, 0) << Describe(make);
  for (const char* path : {"bin/kovac", "share/kova/stubs/kova-x64.exe", "share/kova/stubs/kova-x86.exe",
                           "share/kova/examples/demo/demo.kvs", "share/doc/kova/README.md",
                           "share/doc/kova/docs/script.md"})
    EXPECT_TRUE(fs::is_regular_file(prefix + "/" + path)) << path;
  for (const char* path : {"share/kova/plugins", "share/kova/sdk"})
    EXPECT_TRUE(fs::is_directory(prefix + "/" + path)) << path;

  // No help from the environment: the stubs are found beside kovac.
  const std::vector<std::pair<std::string, std::string>> env = {{"KOVA_STUB_DIR", ""}};
  ProcessResult version = RunHost({prefix + "/bin/kovac", "--version"}, 60000, env);
  // Both stub paths must be the ones under the prefix, which shows kovac located them relative to
  // its own bin folder.
  EXPECT_EQ(version.out, "kovac " + kVersion + "\nstub x86_64: " + kVersion + " (" + prefix +
                             "/share/kova/stubs/kova-x64.exe)\nstub x86: " + kVersion + " (" + prefix +
                             "/share/kova/stubs/kova-x86.exe)\n");
  // x86 builds pair with kova-x86.exe and x86_64 builds with kova-x64.exe.
  for (const char* target : {"x86_64", "x86"}) {
    std::string out = dir / (std::string("demo-") + target + ".exe");
    ProcessResult build = RunHost({prefix + "/bin/kovac", "build", prefix + "/share/kova/examples/demo/demo.kvs",
                                   "-q", "--target", target, "-o", out}, 120000, env);
    ASSERT_EQ(build.status, 0) << Describe(build);
    std::string stub = ReadFile(prefix + "/share/kova/stubs/" +
                                (std::string(target) == "x86" ? "kova-x86.exe" : "kova-x64.exe"));
    // The installer's resources are its own; its code is the installed stub's.
    std::string text = SectionBytes(stub, ".text");
    EXPECT_FALSE(text.empty());
    // Only .text is compared, since the built installer carries its own resources.
    EXPECT_TRUE(SectionBytes(ReadFile(out), ".text") == text) << "the installer runs the installed stub's code";
  }
}

// The release outputs, written twice into two folders.
class Release : public ::testing::Test {
 protected:
  // Runs the dist script twice into one/ and two/. Failures are gathered in failure_ rather than
  // asserted here, and each test's SetUp then fails with the gathered text.
  static void SetUpTestSuite() {
    dir_ = new TempDir("release");
    for (const char* out : {"one", "two"}) {
      ProcessResult run = RunHost({SourceDir() + "/scripts/dist", "--version", kVersion, "--out",
                                   *dir_ / out, "--stage", BuildDir() + "/dist", "--kovac-exe",
                                   Win64File("kovac.exe")}, 600000);
      if (run.status != 0) failure_ += Describe(run);
    }
    // %ct is the last commit's time in Unix seconds. The archives' timestamps are expected to
    // equal it.
    ProcessResult time = Shell("git -C " + Sh(SourceDir()) + " log -1 --format=%ct");
    // atoll gives 0 when git printed nothing parseable.
    commitTime_ = std::atoll(time.out.c_str());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Every Release test stops at once if either dist run failed.
  void SetUp() override { ASSERT_EQ(failure_, ""); }

  // Output("one", "-setup.exe") is <tempdir>/one/kova-<version>-setup.exe.
  static std::string Output(const char* which, const std::string& suffix) {
    return *dir_ / (std::string(which) + "/" + kTop + suffix);
  }
  // The commit time in UTC, as strftime formats it.
  // evenSeconds: as zip keeps times, in steps of two seconds.
  static std::string CommitTime(const char* format, bool evenSeconds = false) {
    // Clearing the low bit rounds down to an even second, as zip stores times: 1700000001 becomes
    // 1700000000.
    std::time_t t = (std::time_t)(evenSeconds ? commitTime_ & ~1LL : commitTime_);
    std::tm tm{};
    // gmtime_r gives UTC, matching the TZ=UTC tar listing.
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
  }

  static TempDir* dir_;
  static std::string failure_;
  static long long commitTime_;
};
TempDir* Release::dir_ = nullptr;
std::string Release::failure_;
long long Release::commitTime_ = 0;

// The three files the dist script writes into each output folder.
const char* const kOutputs[] = {"-linux-x86_64.tar.gz", "-windows-x64.zip", "-setup.exe"};

// Both runs must give identical, non-empty bytes for each output.
TEST_F(Release, TheSameCommitGivesTheSameBytes) {
  for (const char* suffix : kOutputs) {
    std::string a = ReadFile(Output("one", suffix)), b = ReadFile(Output("two", suffix));
    EXPECT_FALSE(a.empty()) << suffix;
    EXPECT_TRUE(a == b) << suffix;
  }
}

TEST_F(Release, TheTarballHasFixedOwnersTimesAndOrder) {
  // --full-time prints seconds, TZ=UTC keeps the time in UTC, and --numeric-owner prints uid/gid
  // as 0/0 rather than names.
  ProcessResult list = Shell("TZ=UTC tar --numeric-owner --full-time -tvzf " +
                             Sh(Output("one", "-linux-x86_64.tar.gz")));
  ASSERT_EQ(list.status, 0) << Describe(list);
  const std::string when = CommitTime("%Y-%m-%d %H:%M:%S");
  std::vector<std::string> names;
  for (const std::string& line : Lines(list.out)) {
    // drwxr-xr-x 0/0 0 2025-01-02 03:04:05 kova-V/
    std::istringstream in(line);
    std::string mode, owner, size, date, time, name;
    in >> mode >> owner >> size >> date >> time >> name;
    EXPECT_EQ(owner, "0/0") << line;
    EXPECT_EQ(date + " " + time, when) << line;
    // Only these three modes are allowed: directories, executables and plain files.
    EXPECT_TRUE(mode == "drwxr-xr-x" || mode == "-rwxr-xr-x" || mode == "-rw-r--r--") << line;
    EXPECT_EQ(name.rfind(kTop + "/", 0) == 0 || name == kTop + "/", true) << line;
    names.push_back(name);
  }
  // Entries must be stored in sorted name order, so the order cannot depend on how the file system
  // lists them.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const std::string& want : {kTop + "/bin/kovac", kTop + "/README.txt", kTop + "/share/kova/plugins/",
                                  kTop + "/share/kova/sdk/", kTop + "/share/kova/stubs/kova-x64.exe",
                                  kTop + "/share/doc/kova/docs/script.md"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
}

TEST_F(Release, TheZipHasFixedTimesNoExtraFieldsAndTheWindowsTool) {
  const std::string zip = Output("one", "-windows-x64.zip");
  // -T prints each entry's time as yyyymmdd.hhmmss, the form CommitTime builds at 182.
  ProcessResult list = Shell("zipinfo -T " + Sh(zip));
  ASSERT_EQ(list.status, 0) << Describe(list);
  const std::string when = CommitTime("%Y%m%d.%H%M%S", true);
  std::vector<std::string> names;
  for (const std::string& line : Lines(list.out)) {
    // Skips zipinfo's header and summary lines, leaving one line per entry.
    if (line.rfind("Archive:", 0) == 0 || line.find(" files, ") != std::string::npos ||
        line.rfind("Zip file size", 0) == 0)
      continue;
    // -rw-a--     2.0 fat     1234 b- defN 20250102.030405 kova-V/README.txt
    std::istringstream in(line);
    std::string mode, made, system, size, text, method, date, name;
    in >> mode >> made >> system >> size >> text >> method >> date >> name;
    EXPECT_EQ(date, when) << line;
    names.push_back(name);
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  ASSERT_FALSE(names.empty());
  // zipinfo -v prints one "length of extra field" line per entry. Matching its count to names
  // makes sure every entry was checked for 0 bytes.
  ProcessResult extra = Shell("zipinfo -v " + Sh(zip) + " | grep 'length of extra field'");
  std::vector<std::string> fields = Lines(extra.out);
  EXPECT_EQ(fields.size(), names.size()) << extra.out;
  for (const std::string& f : fields) EXPECT_NE(f.find(" 0 bytes"), std::string::npos) << f;

  TempDir unpacked("release-zip");
  ProcessResult unzip = Shell("unzip -q " + Sh(zip) + " -d " + Sh(unpacked.path()));
  ASSERT_EQ(unzip.status, 0) << Describe(unzip);
  const std::string top = unpacked / kTop;
  // The zip carries the Windows kovac.exe and not the Linux binary.
  EXPECT_EQ(ReadFile(top + "/bin/kovac.exe"), ReadFile(Win64File("kovac.exe")));
  EXPECT_FALSE(FileExists(top + "/bin/kovac"));
  EXPECT_EQ(ReadFile(top + "/share/kova/stubs/kova-x64.exe"),
            ReadFile(BuildDir() + "/dist/share/kova/stubs/kova-x64.exe"));
  // The Windows README must use CRLF line endings.
  EXPECT_NE(ReadFile(top + "/README.txt").find("KOVA " + kVersion + "\r\n"), std::string::npos);
}

// The user's environment key in the Wine prefix, put back as it was.
class UserPath {
 public:
  // RegQuery returns nothing when the value is absent. In that case the destructor deletes Path
  // rather than writing an empty one.
  UserPath() : saved_(RegQuery("HKCU\\Environment", "Path")) {}
  ~UserPath() {
    if (saved_)
      Set(*saved_);
    else
      RunWine({"reg", "delete", "HKCU\\Environment", "/v", "Path", "/f"});
  }
  static void Set(const std::string& value) {
    RunWine({"reg", "add", "HKCU\\Environment", "/v", "Path", "/t", "REG_EXPAND_SZ", "/d", value, "/f"});
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(Release, SetupInstallsKovaAndItsUninstallerRemovesIt) {
  TempDir dir("release-setup");
  UserPath userPath;
  // A folder with a space in it checks that the installer keeps existing entries intact when it
  // appends.
  const std::string before = "C:\\Before;D:\\Other Tools";
  UserPath::Set(before);
  const std::string uninstallKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KOVA";

  const std::string inst = dir / "KOVA here";
  // /S runs without a user interface, and /D= gives the install folder in Windows form.
  DriveResult run = RunProgram(Output("one", "-setup.exe"), "/S /D=" + WinPath(inst));
  ASSERT_TRUE(run.Finished()) << run.Describe();
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  // Any message box shown during a silent install fails the test.
  EXPECT_TRUE(run.boxes.empty()) << run.Describe();
  for (const char* path : {"bin/kovac.exe", "share/kova/stubs/kova-x64.exe", "share/kova/stubs/kova-x86.exe",
                           "share/kova/examples/demo/demo.kvs", "share/doc/kova/docs/script.md", "README.txt",
                           "uninstall.exe"})
    EXPECT_TRUE(fs::is_regular_file(inst + "/" + path)) << path;
  for (const char* path : {"share/kova/plugins", "share/kova/sdk"})
    EXPECT_TRUE(fs::is_directory(inst + "/" + path)) << path;
  EXPECT_EQ(ReadFile(inst + "/bin/kovac.exe"), ReadFile(Win64File("kovac.exe")));
  // The installer appends its bin folder to the existing Path with a semicolon.
  EXPECT_EQ(RegQuery("HKCU\\Environment", "Path").value_or("<none>"), before + ";" + WinPath(inst) + "\\bin");
  EXPECT_EQ(RegQuery(uninstallKey, "DisplayName").value_or("<none>"), "KOVA " + kVersion);
  EXPECT_EQ(RegQuery(uninstallKey, "UninstallString").value_or("<none>"),
            "\"" + WinPath(inst) + "\\uninstall.exe\"");
  EXPECT_EQ(RegQuery(uninstallKey, "QuietUninstallString").value_or("<none>"),
            "\"" + WinPath(inst) + "\\uninstall.exe\" /S");
  EXPECT_TRUE(RegQuery(uninstallKey, "EstimatedSize").has_value());

  // The installed kovac.exe finds its stubs and builds the demo it came
  // with, as the Linux kovac does from the same files.
  ProcessResult version = RunWine({inst + "/bin/kovac.exe", "--version"});
  // The Windows kovac must report its stub with the installed Windows path.
  EXPECT_NE(version.out.find("stub x86_64: " + kVersion + " (" + WinPath(inst) + "\\share\\kova\\stubs\\kova-x64.exe)"),
            std::string::npos)
      << Describe(version);
  ProcessResult build = RunWine({inst + "/bin/kovac.exe", "build",
                                 WinPath(inst + "/share/kova/examples/demo/demo.kvs"), "-q", "-o",
                                 WinPath(dir / "demo-windows.exe")});
  ASSERT_EQ(build.status, 0) << Describe(build);
  // The host kovac builds the same demo with the installed x64 stub. Equal output shows the
  // Windows kovac.exe produces the same installer as the host kovac from the same files.
  ProcessResult reference = RunHost({KovacPath(), "build", inst + "/share/kova/examples/demo/demo.kvs", "-q",
                                     "--stub", inst + "/share/kova/stubs/kova-x64.exe", "-o",
                                     dir / "demo-linux.exe"});
  ASSERT_EQ(reference.status, 0) << Describe(reference);
  EXPECT_TRUE(ReadFile(dir / "demo-windows.exe") == ReadFile(dir / "demo-linux.exe"));

  DriveOptions follow;
  // Child processes are followed, because the uninstaller's work continues in its temporary copy.
  follow.followChildren = true;
  DriveResult un = RunProgram(inst + "/uninstall.exe", "/S", follow);
  ASSERT_TRUE(un.Finished()) << un.Describe();
  EXPECT_EQ(un.exitCode, 0) << un.Describe();
  // The uninstaller runs from a copy in the temporary folder; give it time
  // to remove the folder it came from.
  for (int i = 0; i < 100 && fs::exists(inst); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(inst));
  // Uninstalling must remove only its own entry, leaving Path exactly as it was before.
  EXPECT_EQ(RegQuery("HKCU\\Environment", "Path").value_or("<none>"), before);
  EXPECT_FALSE(RegQuery(uninstallKey, "DisplayName").has_value());
  // InstallDir under HKCU\Software\KOVA must be gone as well as the Add/Remove Programs entry.
  EXPECT_FALSE(RegQuery("HKCU\\Software\\KOVA", "InstallDir").has_value());
}

}  // namespace
