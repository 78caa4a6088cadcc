// CRC-32 of the data block (the zlib/PKZIP CRC: reflected polynomial
// 0xEDB88320, pre- and post-complemented). Portable.
#pragma once

#include <stdint.h>

// Continues crc over count bytes; start with 0. Same results as zlib's crc32.
uint32_t Crc32Update(uint32_t crc, const uint8_t* data, int32_t count);
