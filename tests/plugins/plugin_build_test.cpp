// kovac's side of plug-ins: reading the libraries the project builds (their
// machine and exports, as the sources declare them), damaged libraries, and
// what a NAME::FUNCTION call compiles to: the library found for the target
// and packed first, the arguments pushed so that the first is on top, the
// plug-in folder made when it is needed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "builder/build.h"
#include "builder/link.h"
#include "builder/pe_exports.h"
#include "tests/builder/test_util.h"

using namespace kovac_test;
namespace fs = std::filesystem;

namespace {

std::string Win64() {
  const char* env = std::getenv("KOVA_WIN64");
  return env && *env ? env : KOVA_BUILD_ROOT "/win64";
}
std::string Win32() { return (fs::path(Win64()).parent_path() / "win32").string(); }
std::string Example64() { return Win64() + "/plugins/example.dll"; }

// The functions that sdk/examples/example.c and plugins/forms/forms.cpp
// export, in the order of their names (the order export tables keep).
const std::vector<std::string> kExampleExports = {"add", "clean", "repeat", "upper", "where"};
const std::vector<std::string> kFormsExports = {"check", "create", "dropdown", "file", "folder",
                                                "group", "label", "link", "list", "number",
                                                "password", "radio", "show", "text"};

TEST(PeLibrary, MachineAndExportsOfTheBuiltPlugins) {
  struct Case {
    std::string path;
    uint16_t machine;
    const std::vector<std::string>* exports;
  };
  const Case cases[] = {
      {Example64(), kovac::PeMachineX64, &kExampleExports},
      {Win32() + "/plugins/example.dll", kovac::PeMachineX86, &kExampleExports},
      {Win64() + "/plugins/forms.dll", kovac::PeMachineX64, &kFormsExports},
      {Win32() + "/plugins/forms.dll", kovac::PeMachineX86, &kFormsExports},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    kovac::PeLibrary pe;
    std::string error;
    ASSERT_TRUE(kovac::ReadPeLibrary(c.path, &pe, &error)) << error;
    EXPECT_EQ(pe.machine, c.machine);
    EXPECT_TRUE(pe.dll);
    EXPECT_EQ(pe.exports, *c.exports);
  }
  // A program is no library.
  kovac::PeLibrary stub;
  std::string error;
  ASSERT_TRUE(kovac::ReadPeLibrary(Win64() + "/kova-x64.exe", &stub, &error)) << error;
  EXPECT_FALSE(stub.dll);
}

// Damaged copies of a real library: cut short anywhere, or with offsets
// that point outside the file. Each is read or refused with a reason;
// nothing is read outside the bytes (the address sanitizer of the fuzzing
// build would see it; here the refusals are checked).
TEST(PeLibrary, DamagedLibrariesAreRefused) {
  std::string good = ReadFile(Example64());
  ASSERT_GT(good.size(), 4096u);
  kovac::PeLibrary pe;
  std::string error;
  for (size_t n = 0; n < good.size(); n += 7) {
    std::string cut = good.substr(0, n);
    bool ok = kovac::ParsePeLibrary(cut, &pe, &error);
    if (!ok) {
      EXPECT_FALSE(error.empty());
    }
  }
  auto put32 = [](std::string s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = (char)(v >> (8 * i));
    return s;
  };
  auto get32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | (uint8_t)good[at + i];
    return v;
  };
  const uint32_t pe32 = get32(60);
  const uint32_t exportDir = pe32 + 24 + 112;  // PE32+ data directory 0
  struct Case {
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"plain text, no MZ at all", "it is not a Windows program or library"},
      {put32(good, 60, 0xFFFFFFF0u), "it is not a Windows program or library"},
      {put32(good, exportDir, 0x7FFFFFF0u), "its export table is damaged"},
      {put32(good, exportDir, get32(exportDir) + 0x100000), "its export table is damaged"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(kovac::ParsePeLibrary(c.bytes, &pe, &error));
    EXPECT_EQ(error, c.error);
  }
}

// Compiles and links a script whose plug-ins are looked up in the win64 (or
// win32) tree.
struct Built {
  bool ok = false;
  std::string messages;
  kovac::Program program;
  kovac::LinkedPart installer, uninstaller;
};

Built Build(const std::string& script, const std::string& target = "x86_64", bool treePlugins = true) {
  Built b;
  kovac::Diagnostics diag;
  kovac::CompileOptions options;
  options.target = target;
  if (treePlugins) options.pluginDirs = {(target == "x86" ? Win32() : Win64()) + "/plugins"};
  b.ok = kovac::CompileScriptText("script.kvs", script, ".", options, diag, b.program) &&
         kovac::LinkPart(b.program, b.program.installer, diag, kovac::LinkInput(), &b.installer) &&
         (!b.program.hasUninstaller ||
          kovac::LinkPart(b.program, b.program.uninstaller, diag, kovac::LinkInput(), &b.uninstaller));
  b.messages = diag.FormatAll();
  return b;
}

TEST(PluginCalls, CompileToPutInFolderPushAndCall) {
  // Section: 0-6; the example's set-up function comes next (7-11), then the
  // function that makes the plug-in folder (12-17).
  Compiled c = Compile("plugin-dir \"" + Win64() + "/plugins\"\nvar $count\nsection {\n"
                       "  example::repeat $1 \"3 times\" &$count mode=fast\n}\n");
  ASSERT_TRUE(c.ok) << c.messages;
  EXPECT_EQ(Listing(c.installer, 0),
            "call @7\n"
            "push \"mode=fast\"\n"
            "push \"10\"\n"
            "push \"3 times\"\n"
            "push \"$1\"\n"
            "plugin \"$PLUGINSDIR\\example.dll\" \"repeat\"\n");
  EXPECT_EQ(Listing(c.installer, 7),
            "call @12\n"
            "if \"$PLUGINSDIR\" is \"\" goto @11\n"
            "if exists \"$PLUGINSDIR\\example.dll\" goto @11\n"
            "file \"$PLUGINSDIR\\example.dll\" overwrite=always  # data @0, no time, prompt "
            "abort-retry-ignore error silent=abort \"$(FileRetry)\"\n");
  EXPECT_EQ(Listing(c.installer, 12),
            "if not \"$PLUGINSDIR\" is \"\" goto @17\n"
            "temp-file $PLUGINSDIR \"$TEMP\"\n"
            "if \"$PLUGINSDIR\" is \"\" goto @17\n"
            "delete \"$PLUGINSDIR\" exact\n"
            "create-folder \"$PLUGINSDIR\"\n");
  // No text names $PLUGINSDIR: the folder is made by the first call only.
  EXPECT_EQ(c.installer.Header().callbacks[StartupCallback], -1);
}

TEST(PluginCalls, LibraryIsPackedOnceFirstAndForItsTarget) {
  std::string script =
      "section {\n  output-folder $INSTDIR\n  file \"" KOVA_SOURCE_DIR
      "/tests/plugins/calls.kvs\"\n  example::add 1 2\n"
      "  example::upper x\n  write-uninstaller u.exe\n}\n"
      "uninstall {\n  section {\n    example::where\n  }\n}\n";
  for (const char* target : {"x86_64", "x86"}) {
    SCOPED_TRACE(target);
    Built b = Build(script, target);
    ASSERT_TRUE(b.ok) << b.messages;
    std::string dll = (std::string(target) == "x86" ? Win32() : Win64()) + "/plugins/example.dll";
    // The installer's items: the plug-in, the script's file, the
    // uninstaller's patch list and block.
    ASSERT_EQ(b.installer.items.size(), 4u);
    EXPECT_EQ(fs::path(b.installer.items[0].path), fs::path(dll));
    EXPECT_EQ(b.installer.items[1].path, KOVA_SOURCE_DIR "/tests/plugins/calls.kvs");
    ASSERT_EQ(b.uninstaller.items.size(), 1u);
    EXPECT_EQ(fs::path(b.uninstaller.items[0].path), fs::path(dll));
  }
}

TEST(PluginCalls, NamingPluginsDirMakesTheFolderBeforeStartUp) {
  // The script's own start-up callback becomes a function that the new one
  // calls after making the folder; its abort still ends the start.
  Compiled c = Compile("on startup {\n  set $0 \"$PLUGINSDIR\\x\"\n  abort\n}\n");
  ASSERT_TRUE(c.ok) << c.messages;
  // Laid out: the new callback (0-2), the folder function (3-8), the
  // script's callback (9-11).
  EXPECT_EQ(c.installer.Header().callbacks[StartupCallback], 0);
  EXPECT_EQ(Listing(c.installer, 0), "call @3\ncall @9\n");
  EXPECT_EQ(Listing(c.installer, 3).substr(0, 39), "if not \"$PLUGINSDIR\" is \"\" goto @8\ntemp");
  EXPECT_EQ(Listing(c.installer, 9), "set $0 \"$PLUGINSDIR\\x\"\nabort\n");
}

TEST(PluginCalls, ProblemsAreReportedWhereTheCallIs) {
  TempDir programs;
  programs.Write("program.dll", ReadFile(Win64() + "/kova-x64.exe"));
  const std::string dir = "plugin-dir \"" + Win64() + "/plugins\"\n";
  struct Case {
    std::string script;
    std::string error;  // the start of the first error
  };
  const Case cases[] = {
      {dir + "section {\n  example::subtract 1 2\n}\n",
       "script.kvs:3:3: error: example.dll has no function subtract (it has: add, clean, repeat, upper, where)"},
      {dir + "section {\n  example::Add 1 2\n}\n",
       "script.kvs:3:3: error: example.dll has no function Add (did you mean example::add?)"},
      {dir + "section {\n  nothere::x\n}\n",
       "script.kvs:3:3: error: plug-in nothere not found: no x86_64 nothere.dll in the plug-in folders; add its "
       "folder with plugin-dir or --plugin-dir. Searched:\n  " + Win64() + "/plugins/x86_64\n  " + Win64() +
           "/plugins"},
      {"plugin-dir \"" + Win32() + "/plugins\"\nsection {\n  example::add 1 2\n}\n",
       "script.kvs:3:3: error: plug-in example not found: no x86_64 example.dll (\"" + Win32() +
           "/plugins/example.dll\" is for x86) in the plug-in folders"},
      {"plugin-dir \"" + programs.Path() + "\"\nsection {\n  program::add\n}\n",
       "script.kvs:3:3: error: the plug-in \"" + programs.File("program.dll") + "\" is a program, not a library"},
      {dir + "section {\n  example:: 1\n}\n", "script.kvs:3:3: error: expected a function name after example::"},
      {dir + "section {\n  ex/ample::add\n}\n",
       "script.kvs:3:3: error: expected a plug-in name of letters, digits, _, - and . before ::"},
      {dir + "section {\n  example::add &$nothing 1\n}\n", "script.kvs:3:17: error: unknown variable $nothing"},
      {"plugin-dir \"no such folder\"\n", "script.kvs:1:12: error: the plug-in folder \"./no such folder\" does not exist"},
      {"uninstall {\n  plugin-dir x\n}\n",
       "script.kvs:2:3: error: plugin-dir applies to the whole script (expected it outside the uninstall block)"},
  };
  // A missing library is reported once, at its first call.
  Built twice = Build(dir + "section {\n  nothere::a\n  nothere::b\n}\n", "x86_64", false);
  EXPECT_EQ(twice.messages.find("error:"), twice.messages.rfind("error:")) << twice.messages;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Built b = Build(c.script, "x86_64", false);
    EXPECT_FALSE(b.ok);
    size_t error = b.messages.find("script.kvs:");
    EXPECT_EQ(b.messages.substr(error == std::string::npos ? 0 : error, c.error.size()), c.error) << b.messages;
  }
}

}  // namespace
