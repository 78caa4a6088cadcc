// The built stub's start-up under Wine: a stub without a data block shows
// the damaged-installer message whatever its switches, name or folder, and
// libraries planted next to it are never loaded.
#include <gtest/gtest.h>

#include "startup/fatal_texts.h"
#include "tests/harness/wine_harness.h"

namespace kova::test {
namespace {

TEST(StartupE2e, StubWithoutDataBlockShowsTheDamagedMessage) {
  struct Case {
    const char* name;       // where the copy of the stub goes
    const char* arguments;
  } cases[] = {
      {"setup.exe", ""},
      // The silent state comes from the loaded header, so /S cannot hide
      // errors found before it.
      {"setup.exe", "/S"},
      {"setup.exe", "/S /NCRC /D=C:\\Program Files\\App"},
      {"My Setup Files/Setup Copy 2.exe", "/S"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.arguments);
    TempDir dir("startup");
    std::string stub = dir.Copy(StubPath(), c.name);
    DriveResult r = RunProgram(stub, c.arguments);
    ASSERT_TRUE(r.Finished()) << r.Describe();
    EXPECT_EQ(r.exitCode, 2) << r.Describe();
    ASSERT_EQ(r.boxes.size(), 1u) << r.Describe();
    EXPECT_EQ(r.boxes[0].caption, TEXT_ERROR_CAPTION);
    EXPECT_EQ(r.boxes[0].text, TEXT_DAMAGED);
    EXPECT_EQ(r.boxes[0].buttons, "1");
  }
}

// A library planted next to an installer (say, in a downloads folder) must
// never be loaded in place of a system one. kvplant.dll, copied under each
// name, leaves "<name>.marker" when anything loads it.
//
// What Wine can show: Wine loads a planted library from the program's
// folder only for names it has no builtin of, or as a dependency of a
// builtin that is resolved through the ordinary search (cryptbase.dll,
// profapi.dll and clbcatq.dll through LoadLibraryA, as the control below
// proves). For the other names the test shows only that the stub survives
// them. Windows' own protections (KnownDLLs, the side-by-side common
// controls) do not exist in Wine and are not tested.
//
// shcore.dll is left out on purpose: under Wine, SHELL32 -> shlwapi ->
// shcore is resolved while the stub's static imports are loaded, before its
// first instruction, and then takes shcore.dll from the program's folder.
// That happens before the stub can restrict the search; on Windows, shcore
// is a KnownDLL and cannot be planted.
TEST(StartupE2e, PlantedLibrariesAreNotLoaded) {
  const char* names[] = {
      "version.dll", "RichEd20.dll", "riched32.dll", "uxtheme.dll",  "dwmapi.dll",
      "cryptbase.dll", "profapi.dll", "clbcatq.dll", "userenv.dll", "propsys.dll",
      "imm32.dll",   "msimg32.dll",  "shlwapi.dll",  "comctl32.dll", "oleaut32.dll",
      "secur32.dll",
  };
  TempDir dir("planted");
  std::string stub = dir.Copy(StubPath(), "setup.exe");
  for (const char* name : names) dir.Copy(Win64File("kvplant.dll"), name);

  DriveResult r = RunProgram(stub, "");
  ASSERT_TRUE(r.Finished()) << r.Describe();
  EXPECT_EQ(r.exitCode, 2) << r.Describe();
  ASSERT_EQ(r.boxes.size(), 1u) << r.Describe();
  EXPECT_EQ(r.boxes[0].text, TEXT_DAMAGED);
  for (const char* name : names) {
    EXPECT_FALSE(FileExists(dir / (std::string(name) + ".marker"))) << name << " was loaded";
  }

  // Control: a program that loads a library by its bare name picks up the
  // planted copy, so the markers above would have appeared.
  std::string probe = dir.Copy(Win64File("kvprobe.exe"), "probe.exe");
  DriveResult control = RunProgram(probe, "load cryptbase.dll");
  ASSERT_TRUE(control.Finished()) << control.Describe();
  EXPECT_TRUE(FileExists(dir / "cryptbase.dll.marker"));
}

}  // namespace
}  // namespace kova::test
