// The PE image checksum (the optional header's CheckSum field): the file
// read as little-endian 16-bit words, added with the carry folded back in,
// the checksum field itself counted as zero, plus the file's length. Fed in
// pieces, so a large installer is summed as it is read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kovac {

class PeChecksum {
 public:
  // fieldOffset: file offset of the CheckSum field (its 4 bytes count as 0).
  explicit PeChecksum(uint64_t fieldOffset) : field_(fieldOffset) {}
  // The next bytes of the file, in order.
  void Add(const uint8_t* data, size_t size);
  // The checksum of everything added so far.
  uint32_t Value() const;

 private:
  void AddPlain(const uint8_t* data, size_t size);

  uint64_t field_;
  uint64_t position_ = 0;
  uint64_t sum_ = 0;
  bool odd_ = false;  // a low byte waits for its high byte
  uint8_t low_ = 0;
};

}  // namespace kovac
