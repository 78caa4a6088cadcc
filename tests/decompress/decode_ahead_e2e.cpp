// Decoding ahead in the stub, end to end: silent installs of a payload large
// enough for the worker threads, under Wine, with two workers (the user
// environment says three processors) and with none (one processor). Both
// must install the same files, and a damaged installer (/NCRC) must end the
// same way with the same files left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "tests/harness/wine_harness.h"

namespace kova::test {
namespace {

namespace fs = std::filesystem;

// Every file under root, by relative path, with its bytes.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = ReadFile(e.path());
  return files;
}

// Processors the stub sees: HKCU\Environment overrides the system's value.
void SetProcessors(const std::string& count) {
  ProcessResult r = RunWine({"reg", "add", "HKCU\\Environment", "/v", "NUMBER_OF_PROCESSORS",
                             "/d", count, "/f"});
  ASSERT_EQ(r.status, 0) << r.err;
}

void ClearProcessors() {
  RunWine({"reg", "delete", "HKCU\\Environment", "/v", "NUMBER_OF_PROCESSORS", "/f"});
}

struct Outcome {
  DriveResult run;
  std::map<std::string, std::string> files;
};

Outcome Install(const std::string& setup, const std::string& target, const std::string& cpus) {
  SetProcessors(cpus);
  DriveOptions options;
  options.timeoutMs = 300000;
  Outcome o;
  o.run = RunProgram(setup, "/S /NCRC /D=" + WinPath(target), options);
  ClearProcessors();
  o.files = Tree(target);
  return o;
}

TEST(DecodeAheadInstall, TwoWorkersInstallWhatOneThreadInstalls) {
  TempDir dir("ahead");
  std::string payload = dir / "payload";
  fs::create_directories(payload + "/sub");
  std::mt19937 random(17);
  std::string text, noise, runs;
  for (int i = 0; i < 3000000; ++i) text += "the quick brown fox jumps over a lazy dog\n"[random() % 42];
  for (int i = 0; i < 2500000; ++i) noise += char(random());
  for (int i = 0; i < 200; ++i) runs += std::string(random() % 20000, char(random()));
  WriteFile(payload + "/text.txt", text);
  WriteFile(payload + "/sub/noise.bin", noise);
  WriteFile(payload + "/sub/runs.bin", runs);
  WriteFile(payload + "/small.txt", "small\n");
  std::string script = dir / "ahead.kvs";
  WriteFile(script,
            "name \"Ahead\"\nsection {\n  output-folder $INSTDIR\n"
            "  file \"${PAYLOAD}/*\" recursive\n}\n");
  std::string setup = dir / "setup.exe";
  ASSERT_EQ(BuildInstaller(script, setup, {"PAYLOAD=" + payload}), "");

  std::map<std::string, std::string> expected = Tree(payload);
  Outcome two = Install(setup, dir / "two", "3");
  ASSERT_TRUE(two.run.Finished()) << two.run.Describe();
  EXPECT_EQ(two.run.exitCode, 0) << two.run.Describe();
  EXPECT_TRUE(two.files == expected) << "two workers: " << two.files.size() << " files";

  // Damage inside the stream, past the first blocks: the install stops with
  // the same result, and the same files, with or without workers.
  std::string bytes = ReadFile(setup);
  bytes[bytes.size() * 3 / 4] ^= 0x5A;
  std::string damaged = dir / "damaged.exe";
  WriteFile(damaged, bytes);
  Outcome one = Install(damaged, dir / "one-damaged", "1");
  Outcome both = Install(damaged, dir / "two-damaged", "3");
  ASSERT_TRUE(one.run.Finished()) << one.run.Describe();
  ASSERT_TRUE(both.run.Finished()) << both.run.Describe();
  EXPECT_EQ(both.run.exitCode, one.run.exitCode);
  EXPECT_EQ(both.run.boxes.size(), one.run.boxes.size()) << both.run.Describe();
  EXPECT_TRUE(both.files == one.files) << both.files.size() << " vs " << one.files.size();
  EXPECT_FALSE(one.files == expected) << "the damage was not noticed";
}

}  // namespace
}  // namespace kova::test
