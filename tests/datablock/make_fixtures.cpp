// Writes the installers that the Windows data-block tests read:
//   good.exe      stub + block with CRC: header item, then items
//                 0: 100 bytes, 1: 2.5 MB (several blocks), 2: empty,
//                 3: 50000 bytes (the last item)
//   nocrc.exe     the same items, BlockFlagNoCrc (no trailer)
//   forcecrc.exe  the same items, BlockFlagForceCrc
//   items.bin     the items' expected bytes back to back, for comparison
// Usage: datablock_fixtures OUTDIR
#include <cstdio>
#include <string>

#include "datablock/layout.h"
#include "tests/datablock/fixture.h"
#include "tests/harness/support.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  kova::test::Installer installer;
  installer.stub = kova::test::RandomBytes(1300, 7);  // padded to 1536
  installer.headerItem = kova::test::MinimalHeaderItem(0);
  installer.items.push_back(kova::test::RandomBytes(100, 1));
  std::vector<uint8_t> big = kova::test::RandomBytes(2500000, 2);
  for (size_t i = 0; i < big.size(); i += 3) big[i] = 'a';  // compressible
  installer.items.push_back(big);
  installer.items.push_back({});
  installer.items.push_back(kova::test::RandomBytes(50000, 3));
  try {
    kova::test::Write(installer, dir + "/good.exe");
    installer.blockFlags = BlockFlagNoCrc;
    kova::test::Write(installer, dir + "/nocrc.exe");
    installer.blockFlags = BlockFlagForceCrc;
    kova::test::Write(installer, dir + "/forcecrc.exe");
    std::vector<uint8_t> all;
    for (const auto& item : installer.items) all.insert(all.end(), item.begin(), item.end());
    kova::test::WriteFile(dir + "/items.bin", std::string(all.begin(), all.end()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "datablock_fixtures: %s\n", e.what());
    return 1;
  }
  return 0;
}
