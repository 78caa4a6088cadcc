// Whole builds with a stand-in stub: the data block and its items, the
// uninstaller's item, determinism, the size limit, failed builds, the
// examples and the command line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "builder/block_reader.h"
#include "builder/build.h"
#include "builder/installer_report.h"
#include "builder/link.h"
#include "datablock/crc32.h"
#include "tests/builder/test_util.h"

namespace fs = std::filesystem;

namespace kovac_test {

using namespace kovac;

namespace {

// Any bytes do as a stub on the host; 1536 is a multiple of 512, 1500 is not.
std::string FakeStub(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = (char)(i * 7 + 3);
  s[0] = 'M';
  s[1] = 'Z';
  return s;
}

struct Built {
  bool ok = false;
  std::string messages;
  std::string bytes;
  BuildSummary summary;
};

Built Build(const TempDir& dir, const std::string& script, int threads = 0, uint64_t limit = 0x7FFFFFFF,
            const std::string& output = "setup.exe", size_t stubSize = 1536) {
  dir.Write("stub.exe", FakeStub(stubSize));
  dir.Write("script.kvs", script);
  BuildOptions o;
  o.script = (dir / "script.kvs");
  o.output = (dir / output);
  o.stubPath = (dir / "stub.exe");
  o.threads = threads;
  o.sizeLimit = limit;
  Diagnostics diag;
  Built b;
  b.ok = BuildInstaller(o, diag, &b.summary);
  b.messages = diag.FormatAll();
  if (b.ok) b.bytes = ReadFile(o.output);
  return b;
}

const char kScript[] =
    "name \"Test\"\n"
    "page directory\npage install-files\n"
    "section \"Main\" {\n"
    "  output-folder $INSTDIR\n"
    "  file \"payload\" recursive\n"
    "  write-reg-binary HKCU \"Software\\Test\" \"Blob\" \"01 02 03\"\n"
    "  write-uninstaller uninstall.exe\n"
    "}\n"
    "uninstall {\n"
    "  section {\n"
    "    delete \"$INSTDIR\\payload\\*.*\"\n"
    "    file \"payload\\one.txt\" as \"$TEMP\\kept.txt\"\n"
    "  }\n"
    "}\n";

void WritePayload(const TempDir& dir) {
  dir.Write("payload/one.txt", "first file\n");
  dir.Write("payload/two.txt", std::string(100000, 'x'));
  dir.Write("payload/again.txt", "first file\n");
}

uint32_t Crc(const std::string& s, size_t from, size_t to, uint32_t crc = 0) {
  return Crc32Update(crc, (const uint8_t*)s.data() + from, (int32_t)(to - from));
}

TEST(Build, WritesTheStubAndAVerifiableDataBlock) {
  TempDir dir;
  WritePayload(dir);
  Built b = Build(dir, kScript, 0, 0x7FFFFFFF, "setup.exe", 1500);
  ASSERT_TRUE(b.ok) << b.messages;
  // The stub is padded to 512 bytes; the block follows.
  ASSERT_GE(b.bytes.size(), 1536u + 28);
  EXPECT_EQ(b.bytes.substr(0, 1500), FakeStub(1500));
  DataBlockHeader h;
  std::memcpy(&h, b.bytes.data() + 1536, sizeof h);
  EXPECT_EQ(h.flags, 0u);
  EXPECT_EQ(h.signature, DataBlockSignature);
  EXPECT_EQ(std::string(h.magic, 12), "TarnwickInst");
  EXPECT_EQ((size_t)h.totalLength, b.bytes.size() - 1536);
  uint32_t trailer;
  std::memcpy(&trailer, b.bytes.data() + b.bytes.size() - 4, 4);
  EXPECT_EQ(trailer, Crc(b.bytes, 512, b.bytes.size() - 4));

  BlockInfo info;
  std::string error;
  ASSERT_TRUE(ReadDataBlock(b.bytes, &info, &error, true)) << error;
  EXPECT_TRUE(info.crcOk);
  EXPECT_EQ((int32_t)info.headerItem.size(), h.headerItemSize);
  HeaderView v;
  ASSERT_TRUE(v.Parse(info.headerItem, &error)) << error;
  // Items: one.txt (again.txt shares it), two.txt, the registry data, the
  // patch list, the uninstaller's block.
  ASSERT_EQ(info.items.size(), 5u);
  EXPECT_EQ(b.summary.files, 3);
  EXPECT_EQ(b.summary.sharedFiles, 1);
  EXPECT_EQ(b.summary.inputBytes, info.streamSize);
  EXPECT_EQ(b.summary.outputBytes, b.bytes.size());
  int32_t expectOffset = 0;
  for (const ItemInfo& it : info.items) {
    EXPECT_EQ(it.dataOffset, expectOffset);
    expectOffset += 4 + it.length;
  }
  // Every data offset named by an instruction falls on an item, and files
  // carry their bytes.
  std::map<int32_t, const ItemInfo*> byOffset;
  for (const ItemInfo& it : info.items) byOffset[it.dataOffset] = &it;
  const Instruction* uninst = nullptr;
  std::vector<Instruction> code;
  for (int i = 0; i < v.InstructionCount(); ++i) code.push_back(v.Code(i));
  for (const Instruction& in : code) {
    if (in.opcode == OpExtractFile) {
      ASSERT_TRUE(byOffset.count(in.operands[2]));
      std::string name = v.Text(in.operands[1]);
      std::string want = ReadFile(dir / ("payload/" + name.substr(name.find('\\') + 1)));
      EXPECT_EQ(byOffset[in.operands[2]]->bytes, want) << name;
    }
    if (in.opcode == OpWriteReg) {
      ASSERT_TRUE(byOffset.count(in.operands[3]));
      EXPECT_EQ(byOffset[in.operands[3]]->bytes, "\x01\x02\x03");
    }
    if (in.opcode == OpWriteUninstaller) uninst = &in;
  }
  ASSERT_NE(uninst, nullptr);

  // The uninstaller: a patch list (empty: a zeroed record head), its buffer
  // size at least the item's length, and directly behind it a complete
  // data block carrying the uninstaller flag, whose CRC covers this
  // installer's stub from byte 512 and the block.
  const ItemInfo* patch = byOffset[uninst->operands[1]];
  ASSERT_NE(patch, nullptr);
  EXPECT_EQ(patch->bytes, EmptyPatchList());
  EXPECT_GE(uninst->operands[2], patch->length);
  EXPECT_GE(uninst->operands[2], 12);
  size_t k = patch - &info.items[0];
  ASSERT_LT(k + 1, info.items.size());
  const std::string& block = info.items[k + 1].bytes;
  DataBlockHeader uh;
  std::memcpy(&uh, block.data(), sizeof uh);
  EXPECT_EQ(uh.flags, (uint32_t)BlockFlagUninstaller);
  EXPECT_EQ((size_t)uh.totalLength, block.size());
  std::string uninstallerFile = b.bytes.substr(0, 1536) + block;  // what the runtime writes
  std::memcpy(&trailer, uninstallerFile.data() + uninstallerFile.size() - 4, 4);
  EXPECT_EQ(trailer, Crc(uninstallerFile, 512, uninstallerFile.size() - 4));
  BlockInfo un;
  ASSERT_TRUE(ReadDataBlock(uninstallerFile, &un, &error, true)) << error;
  EXPECT_TRUE(un.crcOk);
  HeaderView uv;
  ASSERT_TRUE(uv.Parse(un.headerItem, &error)) << error;
  EXPECT_EQ(uv.PageCount(), 3);  // confirm, install-files, completed
  ASSERT_EQ(un.items.size(), 1u);  // the uninstaller's own file
  EXPECT_EQ(un.items[0].bytes, "first file\n");
}

TEST(Build, OutputIsTheSameForAnyThreadCount) {
  TempDir dir;
  WritePayload(dir);
  dir.Write("payload/big.bin", std::string(2500000, 'y') + std::string(500000, 'z'));
  Built one = Build(dir, kScript, 1, 0x7FFFFFFF, "a.exe");
  Built four = Build(dir, kScript, 4, 0x7FFFFFFF, "b.exe");
  ASSERT_TRUE(one.ok) << one.messages;
  ASSERT_TRUE(four.ok) << four.messages;
  EXPECT_EQ(one.bytes, four.bytes);
  Built again = Build(dir, kScript, 2, 0x7FFFFFFF, "c.exe");
  EXPECT_EQ(one.bytes, again.bytes);
}

TEST(Build, FailedBuildsWriteNoFile) {
  TempDir dir;
  WritePayload(dir);
  Built b = Build(dir, "section {\n frob\n}\n");
  EXPECT_FALSE(b.ok);
  EXPECT_NE(b.messages.find("script.kvs:2:2: error: unknown command \"frob\""), std::string::npos) << b.messages;
  EXPECT_FALSE(fs::exists(dir / "setup.exe"));
  // No temporary files are left behind either.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".kovac-"), std::string::npos) << e.path();
}

TEST(Build, PayloadsBeyondTheLimitAreRefusedBeforeWriting) {
  TempDir dir;
  WritePayload(dir);
  // A limit of 64 KB stands for the format's 2 GB: the 100000-byte file
  // alone passes it.
  Built b = Build(dir, kScript, 0, 64 * 1024);
  EXPECT_FALSE(b.ok);
  EXPECT_NE(b.messages.find("is too large"), std::string::npos) << b.messages;
  EXPECT_NE(b.messages.find("can hold at most 65536 bytes"), std::string::npos) << b.messages;
  EXPECT_FALSE(fs::exists(dir / "setup.exe"));
}

TEST(Build, StubsAreFoundNextToTheTool) {
  TempDir dir;
  dir.Write("bin/kovac", "");
  dir.Write("share/kova/stubs/kova-x64.exe", "64");
  dir.Write("share/kova/stubs/kova-x86.exe", "32");
  BuildOptions o;
  o.toolPath = (dir / "bin/kovac");
  std::string error;
  EXPECT_EQ(ReadFile(FindStub(o, &error)), "64");
  o.compile.target = "x86";
  EXPECT_EQ(ReadFile(FindStub(o, &error)), "32");
  fs::remove(dir / "share/kova/stubs/kova-x86.exe");
  EXPECT_EQ(FindStub(o, &error), "");
  EXPECT_NE(error.find("cannot find the stub kova-x86.exe (give it with --stub FILE)"), std::string::npos) << error;
}

// The examples stay buildable.
TEST(Build, ExamplesCompile) {
  TempDir dir;
  dir.Write("stub.exe", FakeStub(1536));
  for (const char* example : {"minimal/minimal.kvs", "demo/demo.kvs"}) {
    SCOPED_TRACE(example);
    BuildOptions o;
    o.script = std::string(KOVA_SOURCE_DIR) + "/examples/" + example;
    o.output = dir.File("out.exe");
    o.stubPath = dir.File("stub.exe");
    o.toolPath = KOVAC_PATH;  // the demo's forms plug-in, in the build's dist folder
    Diagnostics diag;
    BuildSummary s;
    ASSERT_TRUE(BuildInstaller(o, diag, &s)) << diag.FormatAll();
    EXPECT_EQ(diag.WarningCount(), 0) << diag.FormatAll();
    BlockInfo info;
    std::string error;
    ASSERT_TRUE(ReadDataBlock(ReadFile(o.output), &info, &error)) << error;
    HeaderView v;
    ASSERT_TRUE(v.Parse(info.headerItem, &error)) << error;
    if (std::string(example) == "demo/demo.kvs") {
      std::vector<int> kinds;
      for (int i = 0; i < v.PageCount(); ++i) kinds.push_back(v.Page(i).kind);
      EXPECT_EQ(kinds, (std::vector<int>{LicensePage, ComponentsPage, CustomPage, DirectoryPage, InstallFilesPage,
                                         CompletedPage}));
      EXPECT_NE(v.Header().installTypes[0], 0);
      EXPECT_NE(v.Header().installTypes[1], 0);
      bool group = false, uninstaller = false, reg = false, ini = false;
      for (int i = 0; i < v.SectionCount(); ++i) group = group || (v.Section(i).flags & GroupStart);
      for (int i = 0; i < v.InstructionCount(); ++i) {
        int op = v.Code(i).opcode;
        uninstaller = uninstaller || op == OpWriteUninstaller;
        reg = reg || op == OpWriteReg;
        ini = ini || op == OpWriteIni;
      }
      EXPECT_TRUE(group && uninstaller && reg && ini);
      EXPECT_EQ(v.LanguageCount(), 2);
    }
  }
}

// The kovac program itself: exit codes, messages, no output on failure.
struct ToolRun {
  int status;
  std::string out;  // stdout, then stderr
};

ToolRun Kovac(std::vector<std::string> args) {
  args.insert(args.begin(), KOVAC_PATH);
  ProcessResult run = RunCommand(args);
  return {run.status, run.out + run.err};
}

// The same with the arguments as one command line for the shell.
ToolRun Kovac(const std::string& args) {
  ProcessResult run = RunCommand({"/bin/sh", "-c", std::string(KOVAC_PATH) + " " + args});
  return {run.status, run.out + run.err};
}

TEST(Command, BuildInspectHelpVersionAndUsageErrors) {
  TempDir dir;
  dir.Write("stub.exe", FakeStub(1536));
  dir.Write("ok.kvs", "name Demo\ninstall-dir \"$LocalAppData\\Demo\"\nsection {\n nop\n}\n");
  dir.Write("bad.kvs", "name Demo\nsection {\n  goto nowhere\n}\n");
  std::string stub = dir / "stub.exe";

  ToolRun ok = Kovac({"build", dir / "ok.kvs", "-o", dir / "ok.exe", "--stub", stub, "-q"});
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_EQ(ok.out, "");
  EXPECT_TRUE(fs::exists(dir / "ok.exe"));

  ToolRun bad = Kovac({"build", dir / "bad.kvs", "-o", dir / "bad.exe", "--stub", stub});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find((dir / "bad.kvs") + ":3:8: error: label nowhere is not defined in section"),
            std::string::npos)
      << bad.out;
  EXPECT_NE(bad.out.find("no installer was written"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "bad.exe"));

  ToolRun inspect = Kovac({"inspect", dir / "ok.exe"});
  EXPECT_EQ(inspect.status, 0) << inspect.out;
  EXPECT_NE(inspect.out.find("crc"), std::string::npos);
  EXPECT_NE(inspect.out.find("     0  nop\n"), std::string::npos) << inspect.out;

  ToolRun notInstaller = Kovac({"inspect", dir / "stub.exe"});
  EXPECT_EQ(notInstaller.status, 1);
  EXPECT_NE(notInstaller.out.find("no KOVA data block found"), std::string::npos) << notInstaller.out;

  ToolRun help = Kovac("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("kovac build SCRIPT"), std::string::npos);
  ToolRun version = Kovac("--version");
  EXPECT_EQ(version.status, 0);
  // The tool's version, then each stub's, read from the stub's manifest.
  EXPECT_EQ(version.out.substr(0, version.out.find('\n') + 1), "kovac " KOVA_VERSION "\n");
  EXPECT_NE(version.out.find("stub x86_64: " KOVA_VERSION " ("), std::string::npos) << version.out;
  EXPECT_NE(version.out.find("stub x86: " KOVA_VERSION " ("), std::string::npos) << version.out;
  ToolRun usage = Kovac("build");
  EXPECT_EQ(usage.status, 2);
  ToolRun unknown = Kovac("frobnicate");
  EXPECT_EQ(unknown.status, 2);
}

// -o names the installer file: anything else there is left alone, and no
// temporary file is made next to it.
TEST(Command, OutputThatIsNotAFileIsRefused) {
  TempDir dir;
  dir.Write("stub.exe", FakeStub(1536));
  dir.Write("ok.kvs", "name Demo\nsection {\n nop\n}\n");
  fs::create_directories(dir.File("folder"));
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
  const struct {
    std::string output;
    const char* what;
  } cases[] = {{"/dev/full", "a device"}, {dir.File("folder"), "a folder"}, {dir.File("pipe"), "a pipe"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    ToolRun r = Kovac("build " + dir.File("ok.kvs") + " -o " + c.output + " --stub " + dir.File("stub.exe"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("error: the output \"" + c.output + "\" is " + c.what +
                         "; kovac writes installers only to files"),
              std::string::npos)
        << r.out;
  }
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  EXPECT_TRUE(fs::is_fifo(dir.File("pipe")));
  EXPECT_TRUE(fs::is_empty(dir.File("folder")));
  // Only what the test made is in its folder: no temporary file was left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 4);
}

TEST(Command, DamagedInstallersAreReportedNotTrusted) {
  TempDir dir;
  WritePayload(dir);
  Built b = Build(dir, kScript);
  ASSERT_TRUE(b.ok) << b.messages;
  // A flipped byte in the compressed stream: the CRC says so.
  std::string damaged = b.bytes;
  damaged[1536 + 100] ^= 0x55;
  dir.Write("damaged.exe", damaged);
  ToolRun r = Kovac({"inspect", dir / "damaged.exe", "--no-code"});
  EXPECT_NE(r.out.find("DOES NOT MATCH"), std::string::npos) << r.out;
  // A truncated file: the block runs past the end.
  dir.Write("short.exe", b.bytes.substr(0, b.bytes.size() / 2));
  r = Kovac({"inspect", dir / "short.exe"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("runs past the end of the file"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// Damaged installers and header items are refused or shown, never trusted
// beyond their bounds: random damage must not crash the reader.
TEST(Inspect, SurvivesRandomDamage) {
  TempDir dir;
  dir.Write("stub.exe", FakeStub(1536));
  BuildOptions o;
  o.script = std::string(KOVA_SOURCE_DIR) + "/examples/demo/demo.kvs";
  o.output = dir.File("demo.exe");
  o.stubPath = dir.File("stub.exe");
  o.toolPath = KOVAC_PATH;  // the demo's forms plug-in, in the build's dist folder
  Diagnostics diag;
  ASSERT_TRUE(BuildInstaller(o, diag, nullptr)) << diag.FormatAll();
  std::string file = ReadFile(o.output);
  BlockInfo info;
  std::string error;
  ASSERT_TRUE(ReadDataBlock(file, &info, &error)) << error;
  const std::string header = info.headerItem;

  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  InspectOptions all;
  all.strings = true;
  for (int round = 0; round < 3000; ++round) {
    std::string item = header;
    int flips = 1 + next() % 8;
    for (int k = 0; k < flips; ++k) item[next() % item.size()] = (char)next();
    if (round % 10 == 0) item.resize(next() % item.size());
    HeaderView v;
    if (!v.Parse(item, &error)) continue;
    std::ostringstream out;
    PrintScript(v, all, out);
  }
  for (int round = 0; round < 200; ++round) {
    std::string damaged = file;
    int flips = 1 + next() % 4;
    for (int k = 0; k < flips; ++k) {
      size_t at = 1536 + next() % (damaged.size() - 1536);
      damaged[at] = (char)next();
    }
    BlockInfo b;
    ReadDataBlock(damaged, &b, &error, true);
  }
}

}  // namespace

}  // namespace kovac_test
