// Huffman code lengths and canonical codes for the block encoder's tables.
#pragma once

#include <cstdint>

namespace kovac {

// Code lengths for freq[0..alphabetSize) (2 <= alphabetSize <= 258), each
// between 1 and maxLength. Every symbol gets a code, also one that does not
// occur (it is counted as occurring once). When the optimal code is longer
// than maxLength, the frequencies are flattened (halved, plus one) and the
// code is built again.
void MakeCodeLengths(uint8_t* lengths, const int32_t* freq, int alphabetSize,
                     int maxLength);

// Canonical codes: shorter codes first, and by symbol number within one
// length; the decoder builds its tables in the same order.
void AssignCodes(uint32_t* codes, const uint8_t* lengths, int alphabetSize);

}  // namespace kovac
