// The data block's CRC-32 on the build side: the shared implementation
// (datablock/crc32.h, which the stub runs too) over buffers of any size,
// and the combination of two CRCs, which lets the writer fill in the
// DataBlockHeader after the stream behind it has been written and
// checksummed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kovac {

// Continues crc over count bytes; start with 0. Safe to call from several
// threads at once.
uint32_t BlockCrc32(uint32_t crc, const uint8_t* data, size_t count);

// The CRC of A followed by B, from the CRC of A, the CRC of B and B's length.
uint32_t BlockCrc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB);

}  // namespace kovac
