// Signing and the Add/Remove Programs entry end to end: kovac signs an
// installer and its uninstaller with osslsigncode and a certificate made
// here; both signatures verify, the installer runs under Wine and writes
// the very uninstaller that was signed, registers the product and is
// removed again by it. Signing commands that fail leave no installer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/harness/wine_harness.h"

namespace kova::test {
namespace {

const char kScript[] =
    "name \"Signed App\"\n"
    "install-dir \"$LocalAppData\\Signed App\"\n"
    "version-info product=\"Signed App\" version=2.5.1 company=\"Acme Tools\"\n"
    "execution-level admin\n"
    "uninstall-entry id=${ID} url=\"https://acme.example/app\" help=\"https://acme.example/help\"\n"
    "section \"Program\" {\n"
    "  output-folder $INSTDIR\n"
    "  file payload.bin\n"
    "  write-uninstaller \"$INSTDIR\\uninstall.exe\"\n"
    "}\n"
    "section \"Extras\" size=100 {\n"
    "  nop\n"
    "}\n"
    "section \"Samples\" unselected size=50 {\n"
    "  nop\n"
    "}\n"
    "uninstall {\n"
    "  section {\n"
    "    delete \"$INSTDIR\\payload.bin\"\n"
    "    delete \"$INSTDIR\\uninstall.exe\"\n"
    "    remove-folder $INSTDIR\n"
    "  }\n"
    "}\n";

// Runs a shell command in the test's folder, its output into tool.log.
ProcessResult Shell(const std::string& command) { return RunHost({"/bin/sh", "-c", command}); }

std::string Q(const std::string& path) { return "'" + path + "'"; }

// kovac build with the given extra arguments; the result and its output.
ProcessResult Kovac(const TempDir& dir, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {KovacPath(), "build", dir / "app.kvs", "-q", "--stub", StubPath(),
                                   "-o",        dir / "setup.exe"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return RunHost(argv);
}

struct Certificate {
  std::string key, cert;
};

Certificate MakeCertificate(const TempDir& dir) {
  Certificate c{dir / "key.pem", dir / "cert.pem"};
  ProcessResult r = Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + Q(c.key) + " -out " +
                          Q(c.cert) + " -days 30 -subj /CN=KovaTest");
  EXPECT_EQ(r.status, 0) << r.err;
  return c;
}

// osslsigncode writes to another file; the first file signed (the
// uninstaller) is also kept as first-signed.exe for the test.
std::string SignCommand(const TempDir& dir, const Certificate& c) {
  return "osslsigncode sign -certs " + Q(c.cert) + " -key " + Q(c.key) +
         " -n 'Signed App' -in {file} -out {file}.signed >/dev/null && mv {file}.signed {file} && "
         "{ [ -e " + Q(dir / "first-signed.exe") + " ] || cp {file} " + Q(dir / "first-signed.exe") + "; }";
}

std::string Verify(const Certificate& c, const std::string& file) {
  ProcessResult r = Shell("osslsigncode verify -CAfile " + Q(c.cert) + " " + Q(file));
  return r.status == 0 ? "" : r.out + r.err;
}

TEST(SignE2e, SignedInstallerWritesTheSignedUninstallerAndRegistersTheProduct) {
  TempDir dir("sign");
  const std::string id = "KovaSignTest-" + std::to_string(getpid());
  const std::string key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + id;
  WriteFile(dir / "app.kvs", kScript);
  WriteFile(dir / "payload.bin", std::string(2048, 'k'));  // 2 KB
  Certificate c = MakeCertificate(dir);
  ProcessResult build = Kovac(dir, {"-D", "ID=" + id, "--sign", SignCommand(dir, c)});
  ASSERT_EQ(build.status, 0) << build.out << build.err;
  const std::string setup = dir / "setup.exe", signedUninstaller = dir / "first-signed.exe";
  ASSERT_TRUE(FileExists(signedUninstaller));
  EXPECT_EQ(Verify(c, setup), "");
  EXPECT_EQ(Verify(c, signedUninstaller), "");

  // kovac inspect sees both certificate tables.
  ProcessResult inspect = RunHost({KovacPath(), "inspect", setup, "--no-code"});
  ASSERT_EQ(inspect.status, 0) << inspect.err;
  EXPECT_NE(inspect.out.find("\nsignature: certificate table at offset "), std::string::npos) << inspect.out;
  EXPECT_NE(inspect.out.find("\nuninstaller signature: certificate table at offset "), std::string::npos)
      << inspect.out;

  std::string app = dir / "App";
  DriveResult run = RunProgram(setup, "/S /D=" + WinPath(app));
  ASSERT_TRUE(run.Finished()) << run.Describe();
  ASSERT_EQ(run.exitCode, 0) << run.Describe();
  const std::string written = ReadFile(app + "/uninstall.exe");
  ASSERT_FALSE(written.empty());
  EXPECT_TRUE(written == ReadFile(signedUninstaller)) << "the installed uninstaller differs from the signed one";
  EXPECT_EQ(Verify(c, app + "/uninstall.exe"), "");

  // The Add/Remove Programs entry: HKLM for an administrator's installer.
  const std::string uninstaller = WinPath(app) + "\\uninstall.exe";
  EXPECT_EQ(RegQuery(key, "DisplayName").value_or("<none>"), "Signed App");
  EXPECT_EQ(RegQuery(key, "DisplayVersion").value_or("<none>"), "2.5.1");
  EXPECT_EQ(RegQuery(key, "Publisher").value_or("<none>"), "Acme Tools");
  EXPECT_EQ(RegQuery(key, "DisplayIcon").value_or("<none>"), uninstaller);
  EXPECT_EQ(RegQuery(key, "UninstallString").value_or("<none>"), "\"" + uninstaller + "\"");
  EXPECT_EQ(RegQuery(key, "QuietUninstallString").value_or("<none>"), "\"" + uninstaller + "\" /S");
  EXPECT_EQ(RegQuery(key, "InstallLocation").value_or("<none>"), WinPath(app));
  EXPECT_EQ(RegQuery(key, "URLInfoAbout").value_or("<none>"), "https://acme.example/app");
  EXPECT_EQ(RegQuery(key, "HelpLink").value_or("<none>"), "https://acme.example/help");
  EXPECT_EQ(RegQuery(key, "NoModify").value_or("<none>"), "0x1");
  EXPECT_EQ(RegQuery(key, "NoRepair").value_or("<none>"), "0x1");
  // The selected sections: 2 KB of files and 100 KB; Samples is not
  // selected.
  EXPECT_EQ(RegQuery(key, "EstimatedSize").value_or("<none>"), "0x66");

  DriveOptions follow;
  follow.followChildren = true;
  run = RunProgram(app + "/uninstall.exe", "/S", follow);
  ASSERT_TRUE(run.Finished()) << run.Describe();
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_FALSE(FileExists(app));
  EXPECT_FALSE(RegQuery(key, "DisplayName").has_value());
  RunWine({"reg", "delete", key, "/f"});
}

TEST(SignE2e, AFailingSigningCommandLeavesNoInstaller) {
  TempDir dir("sign-fails");
  WriteFile(dir / "app.kvs", kScript);
  WriteFile(dir / "payload.bin", "payload");
  Certificate c = MakeCertificate(dir);
  const struct {
    std::vector<std::string> args;
    const char* message;
    int status;
  } cases[] = {
      // The command fails.
      {{"--sign", "false {file}"}, "signing the uninstaller failed: the command false '", 1},
      // The command succeeds but signs nothing.
      {{"--sign", "true {file}"},
       "signing the uninstaller failed: the command ran, but the file is not signed (no certificate table)", 1},
      // The command signs, and changes a byte of the program besides.
      {{"--sign", SignCommand(dir, c) + " && printf x | dd of={file} bs=1 seek=1000 conv=notrunc 2>/dev/null"},
       "signing the uninstaller changed more than its header (at offset 1000)", 1},
      // No place for the file: a usage error.
      {{"--sign", "osslsigncode sign"}, "--sign expects a command with {file}", 2},
      {{"-jx"}, "-j expects a thread count from 0 (all processors) to 256, not \"x\"", 2},
      {{"--threads=300"}, "--threads expects a thread count from 0 (all processors) to 256, not \"300\"", 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.args.back());
    std::vector<std::string> args = {"-D", "ID=Fails"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    ProcessResult r = Kovac(dir, args);
    EXPECT_EQ(r.status, k.status) << r.err;
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir / "setup.exe"));
  }
  // The script's sign-command, and --sign over it.
  WriteFile(dir / "app.kvs", std::string(kScript) + "sign-command \"exit 7 {file}\"\n");
  ProcessResult r = Kovac(dir, {"-D", "ID=Fails"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ended with exit code 7"), std::string::npos) << r.err;
  r = Kovac(dir, {"-D", "ID=Fails", "--sign", "true {file}"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the command ran, but the file is not signed"), std::string::npos) << r.err;
  EXPECT_FALSE(FileExists(dir / "setup.exe"));
  WriteFile(dir / "app.kvs", kScript);

  // -jN and --threads=N are thread counts like -j N.
  for (const char* j : {"-j1", "--threads=2"}) {
    ProcessResult r = Kovac(dir, {"-D", "ID=Fails", j});
    EXPECT_EQ(r.status, 0) << j << r.err;
    EXPECT_TRUE(FileExists(dir / "setup.exe")) << j;
  }
}

}  // namespace
}  // namespace kova::test
