// The data items of the installer that the Windows file-instruction tests
// open (files_fixtures writes it; the tests compute what they expect from
// the same definitions). Portable: used on the host and under Wine.
#pragma once

#include <cstdint>
#include <vector>

namespace kova::test {

// The stub in front of the block: stubSize bytes, padded to a block offset
// of 1536.
constexpr int kStubSize = 1400;
constexpr int kBlockOffset = 1536;

// Item numbers, in stream order.
enum Item : int {
  kPatchesGood = 0,      // two patches, then a 256-byte record that ends the list
  kBlockGood = 1,        // stands for the uninstaller's data block
  kPatchesOutside = 2,   // a patch that reaches past the stub
  kBlockOutside = 3,
  kPatchesLong = 4,      // a valid list of kPatchesLongSize bytes
  kBlockLong = 5,
  kPatchesEmpty = 6,     // no bytes at all
  kBlockEmpty = 7,
  kRegistryData = 8,     // 5000 bytes for a binary registry value
  kItemCount = 9,
};
constexpr int kPatchesLongSize = 20;

inline void PutInt32(std::vector<uint8_t>& out, int32_t v) {
  for (int i = 0; i < 4; i++) out.push_back((uint8_t)((uint32_t)v >> (8 * i)));
}

inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> out(n);
  uint32_t x = seed * 2654435761u + 777;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    out[i] = (uint8_t)(x >> 16);
  }
  return out;
}

inline void Patch(std::vector<uint8_t>& list, int32_t offset, const std::vector<uint8_t>& bytes) {
  PutInt32(list, (int32_t)bytes.size());
  PutInt32(list, offset);
  list.insert(list.end(), bytes.begin(), bytes.end());
}

inline std::vector<uint8_t> ItemBytes(int item) {
  std::vector<uint8_t> list;
  switch (item) {
    case kPatchesGood:
      Patch(list, 10, {'A', 'B', 'C', 'D'});
      // Ends exactly at the block offset: the stub's padding is patchable.
      Patch(list, kBlockOffset - 3, {'x', 'y', 'z'});
      // Length 256: its low byte is 0, so the list ends here.
      Patch(list, 0, std::vector<uint8_t>(256, 0xEE));
      return list;
    case kPatchesOutside:
      Patch(list, 20, {'o', 'k'});
      Patch(list, kBlockOffset - 2, {'1', '2', '3'});
      return list;
    case kPatchesLong:
      Patch(list, 100, std::vector<uint8_t>(kPatchesLongSize - 8, 'L'));
      return list;
    case kPatchesEmpty:
      return list;
    case kBlockGood:
    case kBlockOutside:
    case kBlockLong:
    case kBlockEmpty:
      return Pattern(3000 + item, (uint8_t)item);
    case kRegistryData:
      return Pattern(5000, 99);
    default:
      return list;
  }
}

// Data offset of an item: each item before it is a 4-byte length and its bytes.
inline int32_t DataOffset(int item) {
  int32_t offset = 0;
  for (int i = 0; i < item; i++) offset += 4 + (int32_t)ItemBytes(i).size();
  return offset;
}

}  // namespace kova::test
