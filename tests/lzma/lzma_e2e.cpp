// The LZMA stubs end to end under Wine: installers that kovac builds with
// the LZMA codec install and uninstall their files, and damaged LZMA
// installers (or a block of the other codec) end with the damaged-installer
// message and exit code 2.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "builder/block_writer.h"
#include "datablock/layout.h"
#include "startup/fatal_texts.h"
#include "tests/lzma/lzma_oracle.h"
#include "tests/datablock/fixture.h"
#include "tests/harness/wine_harness.h"

namespace kova::test {
namespace {

namespace fs = std::filesystem;

std::string LzmaStubPath() {
  std::string stub = StubPath();
  return stub.substr(0, stub.size() - 4) + "-lzma.exe";
}

std::string RunCommand(const std::string& command) {
  std::string log;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return "cannot run " + command;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) log.append(buffer, n);
  return pclose(pipe) == 0 ? "" : command + "\n" + log;
}

std::string Text(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(n, '\0');
  for (char& c : out) c = "installer files\r\n"[random() % 17];
  return out;
}

std::string Noise(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(n, '\0');
  for (char& c : out) c = (char)random();
  return out;
}

void ExpectDamaged(const DriveResult& run, const std::string& what) {
  ASSERT_TRUE(run.Finished()) << what << "\n" << run.Describe();
  EXPECT_EQ(run.exitCode, 2) << what;
  ASSERT_EQ(run.boxes.size(), 1u) << what << "\n" << run.Describe();
  EXPECT_EQ(run.boxes[0].caption, TEXT_ERROR_CAPTION) << what;
  EXPECT_EQ(run.boxes[0].text, TEXT_DAMAGED) << what;
}

TEST(LzmaE2e, InstallsAndUninstallsThroughTheLzmaStub) {
  TempDir dir("lzma");
  std::string payload = dir / "payload";
  fs::create_directories(payload);
  const std::string files[] = {"text.txt", "program.dll", "random.bin", "empty.dat"};
  std::ifstream dll("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernelbase.dll", std::ios::binary);
  std::string code((std::istreambuf_iterator<char>(dll)), std::istreambuf_iterator<char>());
  ASSERT_GT(code.size(), 1000000u);
  WriteFile(payload + "/text.txt", Text(2500000, 1));  // three segments of 1 MB
  WriteFile(payload + "/program.dll", code);
  WriteFile(payload + "/random.bin", Noise(300000, 2));
  WriteFile(payload + "/empty.dat", "");
  std::string setup = dir / "setup.exe";
  std::string error = RunCommand("'" + KovacPath() + "' build '" + SourceDir() + "/tests/lzma/lzma_install.kvs' -q --stub '" +
                          LzmaStubPath() + "' -o '" + setup + "' -D 'PAYLOAD=" + payload + "'");
  ASSERT_EQ(error, "");

  std::string target = dir / "Program Files/LZMA";
  DriveOptions options;
  options.timeoutMs = 120000;
  DriveResult run = RunProgram(setup, "/S /D=" + WinPath(target), options);
  ASSERT_TRUE(run.Finished()) << run.Describe();
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_TRUE(run.boxes.empty()) << run.Describe();
  for (const std::string& f : files) EXPECT_TRUE(ReadFile(target + "/" + f) == ReadFile(payload + "/" + f)) << f;

  options.followChildren = true;
  run = RunProgram(target + "/uninstall.exe", "/S", options);
  ASSERT_TRUE(run.Finished()) << run.Describe();
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_TRUE(run.boxes.empty()) << run.Describe();
  EXPECT_FALSE(fs::exists(target)) << "the uninstaller left the folder";

  // The payload (5.8 MB, 64 KB dictionary) makes a stream of two parts, so
  // the install above decoded the second one on the other processor. With
  // a chunk of the second part damaged and the CRC check skipped, the
  // install stops on the first file that needs it, with exit code 2.
  std::vector<uint8_t> bytes = fixture::ReadFile(setup);
  size_t block = 0;
  for (size_t at = 0; at + DataBlockHeaderSize <= bytes.size() && !block; at += DataBlockAlign) {
    uint32_t signature;
    std::memcpy(&signature, &bytes[at + 4], 4);
    if (signature == DataBlockSignature && std::memcmp(&bytes[at + 8], DataBlockMagic, DataBlockMagicSize) == 0)
      block = at;
  }
  ASSERT_NE(block, 0u);
  const size_t stream = block + DataBlockHeaderSize;
  std::vector<lzma_oracle::Chunk> chunks =
      lzma_oracle::Chunks(lzma_oracle::Bytes(bytes.begin() + long(stream), bytes.end()));
  size_t second = 0;
  for (size_t i = 1; i < chunks.size() && !second; i++)
    if (lzma_oracle::ResetsDictionary(chunks[i].control)) second = i;
  ASSERT_NE(second, 0u) << "the stream has no second part";
  bytes[stream + chunks[(second + chunks.size()) / 2].offset] = 0x10;  // no chunk kind
  std::string damaged = dir / "damaged.exe";
  fixture::WriteFileBytes(damaged, bytes);
  std::string target2 = dir / "Program Files/LZMA damaged";
  run = RunProgram(damaged, "/S /NCRC /D=" + WinPath(target2), DriveOptions{});
  ASSERT_TRUE(run.Finished()) << run.Describe();
  EXPECT_EQ(run.exitCode, 2) << run.Describe();
  EXPECT_TRUE(ReadFile(target2 + "/text.txt") == ReadFile(payload + "/text.txt"));  // before the damage
}

TEST(LzmaE2e, DamagedInstallersShowTheMessageAndExitWith2) {
  TempDir dir("lzma-damaged");
  // A silent installer with one data item (text, so that the first chunk
  // is an LZMA chunk), written by the data block writer behind a stub.
  auto write = [&](const std::string& name, bool lzma, const std::string& stub) {
    std::vector<uint8_t> header = fixture::MinimalHeaderItem(HeaderFlagSilent);
    std::string text = Text(200000, 3);
    std::vector<uint8_t> item(text.begin(), text.end());
    kovac::WriterOptions options;
    if (lzma) options.codec.kind = kovac::CodecChoice::Lzma;
    options.threads = 1;
    std::string path = dir / name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    kovac::DataBlockWriter writer(f, fixture::ReadFile(stub), (int32_t)header.size(), options);
    writer.AddItem(header.data(), header.size());
    writer.AddItem(item.data(), item.size());
    writer.Finish();
    std::fclose(f);
    return path;
  };
  std::string good = write("good.exe", true, LzmaStubPath());
  DriveResult ok = RunProgram(good, "");
  ASSERT_TRUE(ok.Finished()) << ok.Describe();
  EXPECT_EQ(ok.exitCode, 0) << ok.Describe();

  const std::vector<uint8_t> bytes = fixture::ReadFile(good);
  const size_t stream = (fixture::ReadFile(LzmaStubPath()).size() + 511) / 512 * 512 + DataBlockHeaderSize;
  ASSERT_EQ(bytes[stream + 2] & 0xE0, 0xE0) << "the first chunk is an LZMA chunk that resets the dictionary";
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
    const char* args;
  } cases[] = {
      // Checked by the CRC.
      {"a stream byte, CRC checked", stream + 40, (uint8_t)(bytes[stream + 40] ^ 0x10), ""},
      // Past the CRC: the decoder itself refuses them.
      {"unknown filter", stream, 7, "/NCRC"},
      {"dictionary above 256 MB", stream + 1, LzmaMaxDictionaryCode + 1, "/NCRC"},
      {"first chunk without a dictionary reset", stream + 2, 0x80, "/NCRC"},
      {"packed size of the first chunk too large", stream + 5, (uint8_t)(bytes[stream + 5] + 1), "/NCRC"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::vector<uint8_t> b = bytes;
    b[c.at] = c.value;
    std::string path = dir / ("bad" + std::to_string(n++) + ".exe");
    fixture::WriteFileBytes(path, b);
    ExpectDamaged(RunProgram(path, c.args), c.what);
  }

  // Each stub refuses the other codec's block, whose CRC is fine.
  ExpectDamaged(RunProgram(write("blocksort-in-lzma-stub.exe", false, LzmaStubPath()), ""), "block-sort block");
  ExpectDamaged(RunProgram(write("lzma-in-blocksort-stub.exe", true, StubPath()), ""), "LZMA block");
}

}  // namespace
}  // namespace kova::test
