// Installers written by the real data-block writer behind the real stub,
// run under Wine: found, verified and run; damaged copies end with the
// damaged-installer message and exit code 2.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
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

// The declared header item size must be the item's length exactly. One
// below it (the item padded at its end, so that the shorter view still
// holds together) would take the end of the header for the start of the
// data; one above it cannot be read in full. The CRC is made to match, so
// only the size decides.
TEST(DataBlockEndToEnd, HeaderItemSizeOffByAFewBytesIsDamage) {
  TempDir dir;
  fixture::Installer installer = SilentInstaller(HeaderFlagSilent, 0);
  installer.headerItem.resize(installer.headerItem.size() + 16, 0);
  std::string goodPath = dir / "good.exe";
  uint64_t block = fixture::Write(installer, goodPath);
  const std::vector<uint8_t> good = fixture::ReadFile(goodPath);
  auto run = RunProgram(goodPath, "");
  ASSERT_EQ(run.exitCode, 0) << "the padded item itself is sound\n" << run.Describe();

  int32_t size;
  std::memcpy(&size, &good[block + 20], 4);
  for (int delta = -8; delta <= 8; delta++) {
    if (delta == 0) continue;
    std::vector<uint8_t> bytes = good;
    int32_t declared = size + delta;
    std::memcpy(&bytes[block + 20], &declared, 4);
    fixture::Reseal(bytes, block);
    std::string path = dir / ("size" + std::to_string(delta + 8) + ".exe");
    fixture::WriteFileBytes(path, bytes);
    ExpectDamaged(RunProgram(path, ""), "declared size " + std::to_string(delta));
  }
}

// A script that extracts a file without a usable output folder (a file
// before any output folder; a damaged script's relative one) writes it
// nowhere: not onto the root of the current drive, not into the current
// folder. The silent run stops with the prompt's silent answer (abort).
TEST(DataBlockEndToEnd, FileWithoutAFullOutputFolderIsWrittenNowhere) {
  TempDir dir;
  const std::string name = "kova-nowhere-" + std::to_string(getpid()) + ".txt";
  std::vector<uint8_t> strings(1, 0);
  auto text = [&strings](const std::string& t) {
    int32_t ref = (int32_t)strings.size();
    strings.insert(strings.end(), t.begin(), t.end());
    strings.push_back(0);
    return ref;
  };
  const int32_t nameRef = text(name);
  const int32_t relative = text("relative");
  const int32_t prompt = text("Cannot write the file");
  // Abort/Retry/Ignore with a stop icon, answered with Abort when silent.
  const int32_t modeWord = (0x12 | (3 << SilentAnswerShift)) << ExtractPromptShift;
  const Instruction extract = {OpExtractFile, {modeWord, nameRef, 0, -1, -1, prompt}};
  const Instruction ret = {OpReturn, {0, 0, 0, 0, 0, 0}};
  const Instruction toRelative = {OpCreateDirectory, {relative, 1, 0, 0, 0, 0}};
  struct Case {
    const char* what;
    std::vector<Instruction> code;
  } cases[] = {
      {"no output folder", {extract, ret}},
      {"relative output folder", {toRelative, extract, ret}},
  };
  const std::string work = dir / "work";
  std::filesystem::create_directories(work + "/relative");
  const std::string driveC = kova::test::WinePrefix() + "/drive_c/";
  int n = 0;
  for (const Case& c : cases) {
    fixture::Installer installer;
    installer.stub = fixture::ReadFile(kova::test::StubPath());
    installer.headerItem = fixture::SectionHeaderItem(HeaderFlagSilent, c.code, strings);
    installer.items.push_back(fixture::RandomBytes(1000, 9));
    std::string path = dir / ("nowhere" + std::to_string(n++) + ".exe");
    fixture::Write(installer, path);
    kova::test::DriveOptions options;
    options.workingFolder = work;
    auto run = RunProgram(path, "", options);
    ASSERT_TRUE(run.Finished()) << c.what << "\n" << run.Describe();
    EXPECT_EQ(run.exitCode, 2) << c.what << ": the install failed\n" << run.Describe();
    EXPECT_TRUE(run.boxes.empty()) << c.what << "\n" << run.Describe();
    for (const std::string& place : {"/" + name, driveC + name, work + "/" + name,
                                      work + "/relative/" + name}) {
      EXPECT_FALSE(std::filesystem::exists(place)) << c.what << ": " << place;
      std::filesystem::remove(place);
    }
  }
}

}  // namespace
