// Writes files.exe, the installer whose data items the Windows tests of the
// file, registry and uninstaller instructions read (see fixture_items.h).
// Usage: files_fixtures OUTDIR
#include <cstdio>
#include <string>

#include "tests/datablock/fixture.h"
#include "tests/files/fixture_items.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  kova::test::Installer installer;
  installer.stub = kova::test::Pattern(kova::test::kStubSize, 1);
  installer.headerItem = kova::test::MinimalHeaderItem(0);
  for (int i = 0; i < kova::test::kItemCount; i++) {
    installer.items.push_back(kova::test::ItemBytes(i));
  }
  try {
    kova::test::Write(installer, std::string(argv[1]) + "/files.exe");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "files_fixtures: %s\n", e.what());
    return 1;
  }
  return 0;
}
