// Installers written by the real data-block writer behind the real stub,
// run under Wine: found, verified and run; damaged copies end with the
// damaged-installer message and exit code 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datablock/layout.h"
#include "startup/fatal_texts.h"
#include "tests/datablock/fixture.h"
#include "tests/harness/wine_harness.h"

namespace {

using kova::test::RunProgram;
using kova::test::TempDir;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

kova::test::Installer SilentInstaller(uint32_t headerFlags, uint32_t blockFlags) {
  kova::test::Installer installer;
  installer.stub = Bytes(kova::test::ReadFile(kova::test::StubPath()));
  installer.headerItem = kova::test::MinimalHeaderItem(headerFlags);
  // Over one compression block, so that the script and the end of the data
  // lie in different blocks.
  installer.items.push_back(kova::test::RandomBytes(1200000, 5));
  installer.blockFlags = blockFlags;
  return installer;
}

void ExpectDamaged(const kova::test::DriveResult& run, const std::string& what) {
  ASSERT_TRUE(run.Finished()) << what << "\n" << run.Describe();
  EXPECT_EQ(run.exitCode, 2) << what;
  ASSERT_EQ(run.boxes.size(), 1u) << what << "\n" << run.Describe();
  EXPECT_EQ(run.boxes[0].caption, TEXT_ERROR_CAPTION) << what;
  EXPECT_EQ(run.boxes[0].text, TEXT_DAMAGED) << what;
}

TEST(DataBlockEndToEnd, WrittenInstallersAreFoundVerifiedAndRun) {
  TempDir dir;
  struct Case {
    const char* what;
    uint32_t headerFlags, blockFlags;
    const char* args;
  } cases[] = {
      {"silent script", HeaderFlagSilent, 0, ""},
      {"silent data block", 0, BlockFlagSilent, ""},
      {"/S on the command line", 0, 0, "/S"},
      {"no CRC trailer", HeaderFlagSilent, BlockFlagNoCrc, ""},
      {"forced CRC with /NCRC", HeaderFlagSilent, BlockFlagForceCrc, "/NCRC"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string path = dir / ("setup" + std::to_string(n++) + ".exe");
    kova::test::Write(SilentInstaller(c.headerFlags, c.blockFlags), path);
    auto run = RunProgram(path, c.args);
    ASSERT_TRUE(run.Finished()) << c.what << "\n" << run.Describe();
    EXPECT_EQ(run.exitCode, 0) << c.what << "\n" << run.Describe();
    EXPECT_TRUE(run.boxes.empty()) << c.what << "\n" << run.Describe();
  }
}

TEST(DataBlockEndToEnd, DamagedInstallersShowTheMessageAndExitWith2) {
  TempDir dir;
  std::string goodPath = dir / "good.exe";
  uint64_t block = kova::test::Write(SilentInstaller(HeaderFlagSilent, 0), goodPath);
  const std::vector<uint8_t> good = Bytes(kova::test::ReadFile(goodPath));

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* args;
  };
  std::vector<Case> cases;
  auto flip = [&](size_t at) {
    std::vector<uint8_t> b = good;
    b[at] ^= 0x08;
    return b;
  };
  cases.push_back({"flipped header byte", flip(block + 21), ""});
  cases.push_back({"flipped stream byte", flip(good.size() / 2 + block / 2), "/S"});
  cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.end() - 100), ""});
  {
    std::vector<uint8_t> b = good;
    b.insert(b.begin() + block, 64, 0);
    cases.push_back({"block not at a multiple of 512", b, ""});
  }
  int n = 0;
  for (const Case& c : cases) {
    std::string path = dir / ("bad" + std::to_string(n++) + ".exe");
    kova::test::WriteFile(path, std::string(c.bytes.begin(), c.bytes.end()));
    ExpectDamaged(RunProgram(path, c.args), c.what);
  }
}

TEST(DataBlockEndToEnd, NoCrcSkipsTheCheckOnly) {
  TempDir dir;
  std::string goodPath = dir / "good.exe";
  kova::test::Write(SilentInstaller(HeaderFlagSilent, 0), goodPath);
  std::vector<uint8_t> bytes = Bytes(kova::test::ReadFile(goodPath));
  bytes[bytes.size() - 2000] ^= 0x01;  // in the data item's last block
  std::string path = dir / "late-damage.exe";
  kova::test::WriteFile(path, std::string(bytes.begin(), bytes.end()));

  ExpectDamaged(RunProgram(path, ""), "checked");
  auto skipped = RunProgram(path, "/NCRC");
  ASSERT_TRUE(skipped.Finished()) << skipped.Describe();
  EXPECT_EQ(skipped.exitCode, 0) << skipped.Describe();
  EXPECT_TRUE(skipped.boxes.empty()) << skipped.Describe();

  // Damage in the first 512 bytes is outside the checked range.
  std::vector<uint8_t> early = Bytes(kova::test::ReadFile(goodPath));
  early[300] ^= 0x01;
  std::string earlyPath = dir / "early-damage.exe";
  kova::test::WriteFile(earlyPath, std::string(early.begin(), early.end()));
  auto run = RunProgram(earlyPath, "");
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
}

}  // namespace
