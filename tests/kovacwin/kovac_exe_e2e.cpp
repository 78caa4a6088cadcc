// kovac.exe, the build tool for Windows, under Wine: it writes the same
// installers as the Linux kovac, byte for byte, from every example and test
// script; it takes Windows paths (drive letters, backslashes, spaces,
// relative to the current folder); its errors name the script by its Windows
// path; its inspector reads what it wrote; it finds the stubs relative to
// itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "tests/harness/wine_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace kova::test;

std::string KovacExe() { return Win64File("kovac.exe"); }

ProcessResult RunExe(std::vector<std::string> args, const std::string& folder = "") {
  args.insert(args.begin(), KovacExe());
  // Wine gives the program the Linux current folder as its own.
  std::string here = fs::current_path().string();
  if (!folder.empty()) fs::current_path(folder);
  ProcessResult run = RunWine(args, 300000);
  if (!folder.empty()) fs::current_path(here);
  return run;
}

ProcessResult RunLinux(std::vector<std::string> args) {
  args.insert(args.begin(), KovacPath());
  return RunHost(args, 300000);
}

std::string Describe(const ProcessResult& r) {
  return "status " + std::to_string(r.status) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

// Where two files first differ, for a failure message.
std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(i);
}

// The inspector's report without its first line (which names the file as
// given) and with Windows line ends made Linux ones.
std::string ReportBody(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  size_t nl = text.find('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

// Scripts that a build should cover: the examples and every test script.
std::vector<std::string> AllScripts() {
  std::vector<std::string> scripts;
  for (const char* top : {"examples", "tests"})
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(SourceDir() + "/" + top))
      if (e.is_regular_file() && e.path().extension() == ".kvs") scripts.push_back(e.path().string());
  std::sort(scripts.begin(), scripts.end());
  return scripts;
}

// The files that test scripts take from ${PAYLOAD}, made up here: small
// texts, an empty file, a text larger than a compression block and bytes
// that do not compress.
void WritePayload(const std::string& folder) {
  fs::create_directories(folder);
  WriteFile(folder + "/license.rtf", "{\\rtf1\\ansi A license in {\\b rich} text.\\par}\n");
  for (const std::string& script : AllScripts()) {
    std::string text = ReadFile(script);
    for (size_t at = text.find("${PAYLOAD}/"); at != std::string::npos; at = text.find("${PAYLOAD}/", at + 1)) {
      size_t start = at + 11, end = text.find_first_of("\"\n", start);
      std::string name = text.substr(start, end - start);
      std::string data;
      if (name.rfind("empty", 0) == 0) {
      } else if (name.rfind("big", 0) == 0) {
        for (int i = 0; data.size() < 2500000; ++i) data += "line " + std::to_string(i * 7919 % 100003) + " of a big file\n";
      } else if (name.rfind("random", 0) == 0) {
        uint32_t x = 12345;
        for (int i = 0; i < 300000; ++i) data += (char)((x = x * 1103515245u + 12345u) >> 24);
      } else {
        data = "payload file " + name + "\n";
      }
      WriteFile(folder + "/" + name, data);
    }
  }
}

TEST(KovacExe, BuildsTheSameInstallersAsTheLinuxKovac) {
  TempDir dir("kovacexe");
  const std::string payload = dir / "payload";
  WritePayload(payload);
  // Defines that end up inside installers are the same text for both.
  const std::vector<std::string> common = {"-D", "LOG=C:\\kova-log.txt", "-D", "INSTALL=C:\\kova-install",
                                           "-D", "LINK=C:\\kova-link.bat"};
  int index = 0;
  for (const std::string& script : AllScripts()) {
    SCOPED_TRACE(script);
    std::string name = std::to_string(index++) + "-" + fs::path(script).stem().string();
    std::string linuxOut = dir / (name + "-linux.exe"), windowsOut = dir / (name + "-windows.exe");

    const std::string plugins = Win64Dir() + "/plugins", license = payload + "/license.rtf";
    std::vector<std::string> linuxArgs = {"build", script, "-q", "-o", linuxOut, "-D", "PAYLOAD=" + payload,
                                          "-D", "PLUGINS=" + plugins, "-D", "LICENSE=" + license};
    linuxArgs.insert(linuxArgs.end(), common.begin(), common.end());
    ProcessResult l = RunLinux(linuxArgs);
    ASSERT_EQ(l.status, 0) << Describe(l);

    // Four compression threads here, the default on Linux: the output must
    // not depend on them (and threads must work in the static kovac.exe).
    std::vector<std::string> exeArgs = {"build", WinPath(script), "-q", "-j", "4", "-o", WinPath(windowsOut),
                                        "-D", "PAYLOAD=" + WinPath(payload), "-D", "PLUGINS=" + WinPath(plugins),
                                        "-D", "LICENSE=" + WinPath(license)};
    exeArgs.insert(exeArgs.end(), common.begin(), common.end());
    ProcessResult w = RunExe(exeArgs);
    ASSERT_EQ(w.status, 0) << Describe(w);
    // The same warnings, the script named by its Windows path.
    std::string warnings = w.out + w.err;
    for (size_t at; (at = warnings.find("\r\n")) != std::string::npos;) warnings.erase(at, 1);
    for (size_t at; (at = warnings.find(WinPath(script))) != std::string::npos;)
      warnings.replace(at, WinPath(script).size(), script);
    EXPECT_EQ(warnings, l.out + l.err) << Describe(w);

    std::string a = ReadFile(linuxOut), b = ReadFile(windowsOut);
    EXPECT_TRUE(a == b) << FirstDifference(a, b);

    // The Windows inspector reads the installer as the Linux one does.
    ProcessResult li = RunLinux({"inspect", "--strings", linuxOut});
    ProcessResult wi = RunExe({"inspect", "--strings", WinPath(windowsOut)});
    ASSERT_EQ(wi.status, 0) << Describe(wi);
    EXPECT_EQ(wi.out.rfind("installer " + WinPath(windowsOut) + ": ", 0), 0u) << wi.out.substr(0, 200);
    EXPECT_EQ(ReportBody(wi.out), ReportBody(li.out));
  }
}

// A folder on drive C: of the Wine prefix, with a space in its name.
struct DriveC {
  std::string linux;    // its Linux path
  std::string windows;  // C:\KOVA test N
  DriveC() {
    std::string name = "KOVA test " + std::to_string(getpid());
    linux = WinePrefix() + "/drive_c/" + name;
    windows = "C:\\" + name;
    fs::remove_all(linux);
    fs::create_directories(linux);
  }
  ~DriveC() {
    if (!::testing::Test::HasFailure()) fs::remove_all(linux);
  }
};

TEST(KovacExe, TakesWindowsPaths) {
  TempDir dir("kovacexe-paths");
  DriveC c;
  // The demo with its file times (the installer keeps them).
  ASSERT_EQ(std::system(("cp -a '" + SourceDir() + "/examples/demo' '" + c.linux + "/demo folder'").c_str()), 0);
  fs::create_directories(c.linux + "/out dir");
  ProcessResult ref = RunLinux({"build", SourceDir() + "/examples/demo/demo.kvs", "-q", "-o", dir / "ref.exe"});
  ASSERT_EQ(ref.status, 0) << Describe(ref);
  const std::string expected = ReadFile(dir / "ref.exe");

  struct Case {
    const char* what;
    std::string script, output, folder;
    std::string written;  // Linux path of the output
  };
  const Case cases[] = {
      {"drive letter, backslashes, spaces", c.windows + "\\demo folder\\demo.kvs",
       c.windows + "\\out dir\\absolute.exe", "", c.linux + "/out dir/absolute.exe"},
      {"forward slashes", "C:/" + c.windows.substr(3) + "/demo folder/demo.kvs",
       "C:/" + c.windows.substr(3) + "/out dir/slashes.exe", "", c.linux + "/out dir/slashes.exe"},
      {"relative to the current folder", "demo folder\\demo.kvs", "out dir\\relative.exe", c.linux,
       c.linux + "/out dir/relative.exe"},
      {"default output name in the current folder", "demo folder\\demo.kvs", "", c.linux + "/out dir",
       ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<std::string> args = {"build", k.script, "-q"};
    if (!k.output.empty()) args.insert(args.end(), {"-o", k.output});
    // The last case runs in "out dir" and names the script from there.
    if (k.output.empty()) args[1] = "..\\" + k.script;
    ProcessResult run = RunExe(args, k.folder);
    ASSERT_EQ(run.status, 0) << Describe(run);
    std::string written = k.written.empty() ? c.linux + "/out dir/demo.exe" : k.written;
    std::string got = ReadFile(written);
    EXPECT_TRUE(got == expected) << FirstDifference(got, expected);
  }
}

TEST(KovacExe, ErrorsNameTheScriptByItsWindowsPath) {
  DriveC c;
  fs::create_directories(c.linux + "/bad/inc");
  WriteFile(c.linux + "/bad/main.kvs",
            "name \"Bad\"\n"
            "!include \"inc\\part.kvs\"\n"
            "section {\n"
            "  frobnicate\n"
            "  file \"Gr\xfc\xdf.txt\"\n"  // not UTF-8: no such file, and no crash
            "}\n");
  WriteFile(c.linux + "/bad/inc/part.kvs", "# included\r\nfrobnicate\r\n");
  ProcessResult run = RunExe({"build", c.windows + "\\bad\\main.kvs", "-o", c.windows + "\\bad.exe"});
  EXPECT_EQ(run.status, 1) << Describe(run);
  EXPECT_NE(run.err.find(c.windows + "\\bad\\inc\\part.kvs:2:1: error: unknown statement \"frobnicate\""),
            std::string::npos)
      << Describe(run);
  EXPECT_NE(run.err.find(c.windows + "\\bad\\main.kvs:4:3: error: unknown command \"frobnicate\""),
            std::string::npos)
      << Describe(run);
  EXPECT_NE(run.err.find(c.windows + "\\bad\\main.kvs:5:8: error: file not found"), std::string::npos)
      << Describe(run);
  EXPECT_FALSE(FileExists(c.linux + "/bad.exe"));

  ProcessResult missing = RunExe({"build", c.windows + "\\no such.kvs"});
  EXPECT_EQ(missing.status, 1) << Describe(missing);
  EXPECT_NE(missing.err.find("cannot read the script \"" + c.windows + "\\no such.kvs\""), std::string::npos)
      << Describe(missing);
}

TEST(KovacExe, FindsItsStubsRelativeToItself) {
  // kovac.exe lies in <build>/win64; the staged stubs in <build>/dist.
  ProcessResult run = RunExe({"--version"});
  ASSERT_EQ(run.status, 0) << Describe(run);
  std::string stubs = WinPath(BuildDir() + "/dist/share/kova/stubs");
  EXPECT_EQ(run.out,
            "kovac " KOVA_VERSION "\r\n"
            "stub x86_64: " KOVA_VERSION " (" + stubs + "\\kova-x64.exe)\r\n"
            "stub x86: " KOVA_VERSION " (" + stubs + "\\kova-x86.exe)\r\n");
}

}  // namespace
