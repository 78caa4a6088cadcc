// Writes the compressed stream of an installer's data block as a bzip2 file
// of the same blocks, so that bzip2 tools can decode exactly what the stub
// decodes (the install benchmark compares them).
//
//   kova2bz2 SETUP.EXE OUT.BZ2
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "datablock/layout.h"
#include "tests/decompress/bz2_reframe.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kova2bz2 SETUP.EXE OUT.BZ2\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The data block starts at a 512-byte boundary behind the stub.
  for (size_t at = 0; at + DataBlockHeaderSize <= file.size(); at += 512) {
    DataBlockHeader h;
    std::memcpy(&h, file.data() + at, sizeof h);
    if (h.signature != DataBlockSignature ||
        std::memcmp(h.magic, DataBlockMagic, DataBlockMagicSize) != 0)
      continue;
    size_t end = at + size_t(h.totalLength) - (h.flags & BlockFlagNoCrc ? 0 : CrcTrailerSize);
    if (end > file.size() || end < at + DataBlockHeaderSize) break;
    std::vector<uint8_t> stream(file.begin() + at + DataBlockHeaderSize, file.begin() + end);
    std::vector<uint8_t> bz2;
    if (!kova::test::KovaToBz2(stream, &bz2)) {
      std::fprintf(stderr, "kova2bz2: the stream does not decode\n");
      return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bz2.data()), std::streamsize(bz2.size()));
    return out ? 0 : 1;
  }
  std::fprintf(stderr, "kova2bz2: no data block in %s\n", argv[1]);
  return 1;
}
