// End to end: the demo installer (tests/files/demo) installed silently, then
// its uninstaller run silently; the uninstaller restarts from a temporary
// copy and removes every file, folder, registry key and INI entry. Also the
// uninstaller's refusals with "Error launching installer".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "datablock/layout.h"
#include "tests/harness/wine_harness.h"

namespace kova::test {
namespace {

namespace fs = std::filesystem;

void DeleteKey(const std::string& key) { RunWine({"reg", "delete", key, "/f"}); }

// The DataBlockHeader flags of an installer file (its block starts at a
// multiple of 512), or -1 when no block is found.
long long BlockFlags(const std::string& path) {
  std::string bytes = ReadFile(path);
  for (size_t at = 0; at + DataBlockHeaderSize <= bytes.size(); at += DataBlockAlign) {
    if (std::memcmp(bytes.data() + at + 8, DataBlockMagic, DataBlockMagicSize) != 0) continue;
    uint32_t flags;
    std::memcpy(&flags, bytes.data() + at, 4);
    return flags;
  }
  return -1;
}

class DemoUninstall : public ::testing::Test {
 protected:
  void SetUp() override {
    kHkcuKey = "HKCU\\" + TestRegistryKey();
    kHklmKey = "HKLM\\" + TestRegistryKey();
    app_ = dir_ / "App Folder";
    shared_ = dir_ / "shared.ini";
    report_ = dir_ / "report.ini";
    WriteFile(shared_, "[Other]\r\nkeep=1\r\n");
    setup_ = dir_ / "setup.exe";
    std::string failure =
        BuildInstaller(SourceDir() + "/tests/files/demo/demo.kvs", setup_,
                       {"SHARED_INI=" + WinPath(shared_), "REPORT_INI=" + WinPath(report_),
                        "REGKEY=" + TestRegistryKey()});
    ASSERT_EQ(failure, "");
  }
  void TearDown() override {
    DeleteKey(kHkcuKey);
    DeleteKey(kHklmKey);
  }
  // Installs silently into app_.
  void Install() {
    DriveResult run = RunProgram(setup_, "/S /D=" + WinPath(app_));
    ASSERT_TRUE(run.Finished()) << run.Describe();
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    ASSERT_TRUE(run.boxes.empty()) << run.Describe();
    ASSERT_TRUE(FileExists(app_ + "/uninstall.exe"));
  }
  std::vector<std::string> InstalledFiles() const {
    return {"app.txt", "settings.ini", "uninstall.exe", "docs/readme.txt",
            "docs/guide/chapter1.txt", "docs/guide/chapter2.txt"};
  }

  TempDir dir_{"files-demo"};
  std::string kHkcuKey, kHklmKey;  // the test's own keys
  std::string app_, shared_, report_, setup_;
};

TEST_F(DemoUninstall, InstallsThenUninstallsEverythingThroughTheTemporaryCopy) {
  Install();
  for (const std::string& f : InstalledFiles()) EXPECT_TRUE(FileExists(app_ + "/" + f)) << f;
  EXPECT_TRUE(fs::is_directory(app_ + "/logs"));
  EXPECT_EQ(ReadFile(app_ + "/app.txt"), "KOVA demo program\r\n");
  EXPECT_EQ(RegQuery(kHkcuKey, "InstallDir"), WinPath(app_));
  EXPECT_EQ(RegQuery(std::string(kHkcuKey) + "\\Settings", "Runs"), "0x0");
  EXPECT_EQ(RegQuery(kHklmKey, "Version"), "1.0");
  EXPECT_EQ(RegQuery(kHklmKey, "Build"), "0x2a");
  EXPECT_NE(ReadFile(shared_).find("[KOVA Demo]\r\nInstallDir=" + WinPath(app_) + "\r\n"),
            std::string::npos);
  EXPECT_EQ(ReadFile(app_ + "/settings.ini"), "[General]\r\nColor=blue\r\n");
  // The uninstaller is the stub with the uninstaller's own data block.
  EXPECT_EQ(BlockFlags(app_ + "/uninstall.exe") & BlockFlagUninstaller, BlockFlagUninstaller);
  EXPECT_EQ(BlockFlags(setup_) & BlockFlagUninstaller, 0);

  const std::string pendingKey = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager";
  std::string pendingBefore = RegQuery(pendingKey, "PendingFileRenameOperations").value_or("");
  DriveOptions follow;
  follow.followChildren = true;
  DriveResult run = RunProgram(app_ + "/uninstall.exe", "/S", follow);
  ASSERT_TRUE(run.Finished()) << run.Describe();
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_TRUE(run.boxes.empty()) << run.Describe();
  // It started one copy, which ran the uninstall and ended with 0.
  ASSERT_EQ(run.children.size(), 1u) << run.Describe();
  EXPECT_EQ(run.childExits, std::vector<long long>{0}) << run.Describe();

  // The copy ran from "~kvu.tmp" of the temporary folder (this test's own),
  // with the installed folder as install and output folder.
  std::string relaunch = WinPath(ProgramTempFolder()) + "\\~kvu.tmp\\";
  std::string report = ReadFile(report_);
  EXPECT_NE(report.find("InstallDir=" + WinPath(app_) + "\r\n"), std::string::npos) << report;
  EXPECT_NE(report.find("OutputDir=" + WinPath(app_) + "\r\n"), std::string::npos) << report;
  EXPECT_NE(report.find("ProgramDir=" + relaunch.substr(0, relaunch.size() - 1) + "\r\n"),
            std::string::npos)
      << report;

  // Everything is gone; the other section of the shared INI file stays.
  EXPECT_FALSE(FileExists(app_));
  EXPECT_FALSE(RegKeyExists(kHkcuKey));
  EXPECT_FALSE(RegKeyExists(kHklmKey));
  EXPECT_EQ(ReadFile(shared_), "[Other]\r\nkeep=1\r\n");
  // This run's temporary copy is deleted at the next start: its entry is new
  // in the list of operations (others may be left by other tests).
  std::string pending = RegQuery(pendingKey, "PendingFileRenameOperations").value_or("");
  EXPECT_EQ(pendingBefore.find(relaunch), std::string::npos) << pendingBefore;
  EXPECT_NE(pending.find(relaunch), std::string::npos) << pending;
}

TEST_F(DemoUninstall, InvalidFolderOnTheCommandLineIsRefused) {
  Install();
  WriteFile(dir_ / "file.txt", "x");
  const std::string folders[] = {
      "relative\\folder\\",                   // no root
      "J:\\kova-no-such-drive\\",             // a drive that does not exist
      WinPath(dir_ / "file.txt") + "\\sub\\",  // a path through a file
  };
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    DriveResult run = RunDriven(Quoted(WinPath(app_ + "/uninstall.exe")) + " _?=" + folder);
    ASSERT_TRUE(run.Finished()) << run.Describe();
    EXPECT_EQ(run.exitCode, 2) << run.Describe();
    ASSERT_EQ(run.boxes.size(), 1u) << run.Describe();
    EXPECT_EQ(run.boxes[0].caption, "KOVA Error");
    EXPECT_EQ(run.boxes[0].text, "Error launching installer");
  }
  for (const std::string& f : InstalledFiles()) EXPECT_TRUE(FileExists(app_ + "/" + f)) << f;
  EXPECT_TRUE(RegKeyExists(kHkcuKey));
}

TEST_F(DemoUninstall, TemporaryCopyStartedDirectlyIsRefused) {
  Install();
  std::string copy = dir_.Copy(app_ + "/uninstall.exe", "Au_.exe");
  DriveResult run = RunProgram(copy, "");
  ASSERT_TRUE(run.Finished()) << run.Describe();
  EXPECT_EQ(run.exitCode, 2) << run.Describe();
  ASSERT_EQ(run.boxes.size(), 1u) << run.Describe();
  EXPECT_EQ(run.boxes[0].caption, "KOVA Error");
  EXPECT_EQ(run.boxes[0].text, "Error launching installer");
  // Silent: the same refusal without a box.
  run = RunProgram(copy, "/S");
  ASSERT_TRUE(run.Finished()) << run.Describe();
  EXPECT_EQ(run.exitCode, 2) << run.Describe();
  EXPECT_TRUE(run.boxes.empty()) << run.Describe();
  for (const std::string& f : InstalledFiles()) EXPECT_TRUE(FileExists(app_ + "/" + f)) << f;
}

// The demo's start-menu folders in the prefix's user profiles.
int ShortcutFolders() {
  int count = 0;
  std::error_code ec;
  for (const auto& user : fs::directory_iterator(WinePrefix() + "/drive_c/users", ec)) {
    fs::path folder = user.path() / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/KOVA Demo";
    if (fs::exists(folder, ec)) count++;
  }
  return count;
}

// The product demo of examples/demo (components, shortcuts, callbacks),
// installed and removed silently.
TEST(ExampleDemo, SilentInstallAndUninstallLeaveNothingBehind) {
  const std::string key = "HKCU\\Software\\KOVA\\Demo";
  DeleteKey(key);
  TempDir dir("files-example");
  std::string setup = dir / "setup.exe";
  ASSERT_EQ(BuildInstaller(SourceDir() + "/examples/demo/demo.kvs", setup), "");
  std::string app = dir / "App";
  DriveResult run = RunProgram(setup, "/S /D=" + WinPath(app));
  ASSERT_TRUE(run.Finished()) << run.Describe();
  ASSERT_EQ(run.exitCode, 0) << run.Describe();
  for (const char* f : {"kova-demo.txt", "readme.txt", "kova-demo.ini", "uninstall.exe",
                        "docs/manual.txt", "samples/sample1.txt"}) {
    EXPECT_TRUE(FileExists(app + "/" + f)) << f;
  }
  EXPECT_EQ(RegQuery(key, "InstallDir"), WinPath(app));
  EXPECT_EQ(ShortcutFolders(), 1);

  DriveOptions follow;
  follow.followChildren = true;
  run = RunProgram(app + "/uninstall.exe", "/S", follow);
  ASSERT_TRUE(run.Finished()) << run.Describe();
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_EQ(run.childExits, std::vector<long long>{0}) << run.Describe();
  EXPECT_FALSE(FileExists(app));
  EXPECT_FALSE(RegKeyExists(key));
  EXPECT_EQ(ShortcutFolders(), 0);
}

// ---- an installer signed after its build ------------------------------------

// The PE checksum as the image help library defines it: the file's 16-bit
// little-endian words (an odd last byte padded with 0, the checksum field
// itself left out) summed with end-around carry, folded to 16 bits, plus
// the file's length.
uint32_t PeChecksum(const std::string& file, size_t checksumAt) {
  uint32_t sum = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    if (i == checksumAt || i == checksumAt + 2) continue;
    uint32_t word = (uint8_t)file[i] | (i + 1 < file.size() ? (uint8_t)file[i + 1] << 8 : 0);
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return sum + (uint32_t)file.size();
}

uint32_t Le32(const std::string& file, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, file.data() + at, 4);
  return v;
}

struct PeFields {
  size_t checksumAt = 0;
  uint32_t checksum = 0;
  uint32_t securityOffset = 0, securitySize = 0;
};

PeFields ReadPeFields(const std::string& file) {
  PeFields f;
  size_t optional = Le32(file, PeHeaderPointer) + PeOptionalHeaderStart;
  bool plus = (uint8_t)file[optional] == (PeMagicPe32Plus & 0xFF) &&
              (uint8_t)file[optional + 1] == (PeMagicPe32Plus >> 8);
  size_t security = optional + (plus ? PeSecurityEntryPe32Plus : PeSecurityEntryPe32);
  f.checksumAt = optional + PeChecksumField;
  f.checksum = Le32(file, f.checksumAt);
  f.securityOffset = Le32(file, security);
  f.securitySize = Le32(file, security + 4);
  return f;
}

// Runs a command of the host; its output goes to a file in dir.
int Shell(const TempDir& dir, const std::string& command) {
  return std::system((command + " >" + (dir / "tool.log") + " 2>&1").c_str());
}

// The signature sits behind the data block, and the installer's header names
// it and carries the signed file's checksum. The uninstaller that this
// installer writes gets neither: no security entry, a checksum that is right
// for it (0, not checksummed), and it runs and uninstalls.
TEST(SignedInstaller, UninstallerCarriesNoSignatureOfTheInstaller) {
  TempDir dir("files-signed");
  WriteFile(dir / "payload.txt", "signed payload\r\n");
  WriteFile(dir / "signed.kvs",
            "name \"Signed\"\n"
            "section {\n"
            "  output-folder $INSTDIR\n"
            "  file \"payload.txt\"\n"
            "  write-uninstaller \"$INSTDIR\\uninstall.exe\"\n"
            "}\n"
            "uninstall {\n"
            "  section {\n"
            "    delete \"$INSTDIR\\payload.txt\"\n"
            "    delete \"$INSTDIR\\uninstall.exe\"\n"
            "    remove-folder \"$INSTDIR\"\n"
            "  }\n"
            "}\n");
  std::string setup = dir / "setup.exe";
  ASSERT_EQ(BuildInstaller(dir / "signed.kvs", setup), "");
  const std::string key = dir / "key.pem", cert = dir / "cert.pem", signedSetup = dir / "signed.exe";
  ASSERT_EQ(Shell(dir, "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key + "' -out '" +
                           cert + "' -days 30 -subj /CN=Test"),
            0) << ReadFile(dir / "tool.log");
  ASSERT_EQ(Shell(dir, "osslsigncode sign -certs '" + cert + "' -key '" + key + "' -n Test -in '" +
                           setup + "' -out '" + signedSetup + "'"),
            0) << ReadFile(dir / "tool.log");
  ASSERT_EQ(Shell(dir, "osslsigncode verify -CAfile '" + cert + "' '" + signedSetup + "'"), 0)
      << ReadFile(dir / "tool.log");
  // The signing tool wrote the signed file's checksum: the same as ours.
  const std::string installer = ReadFile(signedSetup);
  PeFields signedFields = ReadPeFields(installer);
  ASSERT_NE(signedFields.securitySize, 0u);
  ASSERT_EQ(signedFields.checksum, PeChecksum(installer, signedFields.checksumAt));

  std::string app = dir / "App";
  DriveResult run = RunProgram(signedSetup, "/S /D=" + WinPath(app));
  ASSERT_TRUE(run.Finished()) << run.Describe();
  ASSERT_EQ(run.exitCode, 0) << run.Describe();
  const std::string uninstaller = ReadFile(app + "/uninstall.exe");
  ASSERT_GT(uninstaller.size(), 1024u);
  PeFields fields = ReadPeFields(uninstaller);
  EXPECT_EQ(fields.securityOffset, 0u);
  EXPECT_EQ(fields.securitySize, 0u);
  EXPECT_TRUE(fields.checksum == 0 || fields.checksum == PeChecksum(uninstaller, fields.checksumAt))
      << fields.checksum;

  DriveOptions follow;
  follow.followChildren = true;
  run = RunProgram(app + "/uninstall.exe", "/S", follow);
  ASSERT_TRUE(run.Finished()) << run.Describe();
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_EQ(run.childExits, std::vector<long long>{0}) << run.Describe();
  EXPECT_FALSE(FileExists(app));
}

}  // namespace
}  // namespace kova::test
