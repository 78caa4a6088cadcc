// Test installers built in memory: a minimal compiled script (no pages, no
// sections, one LangTable) and data items, written with the real data block
// writer behind a stub. Used by the host tool that makes the Windows tests'
// fixtures and by end-to-end tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "datablock/layout.h"
#include "tests/harness/support.h"

namespace kova::test {

// A header item that passes the stub's load-time checks and makes the run
// do nothing: no pages, no sections, callbacks none, one empty LangTable.
std::vector<uint8_t> MinimalHeaderItem(uint32_t headerFlags = 0);

// The same with one selected section that runs code (ending in OpReturn);
// strings is the string block (its first byte 0: offset 0 is the empty
// text), which the code's StringRefs point into.
std::vector<uint8_t> SectionHeaderItem(uint32_t headerFlags, const std::vector<Instruction>& code,
                                       const std::vector<uint8_t>& strings);

struct Installer {
  std::vector<uint8_t> stub;             // any bytes; padded to 512
  std::vector<uint8_t> headerItem;
  std::vector<std::vector<uint8_t>> items;
  uint32_t blockFlags = 0;
};

// Writes stub + data block to path; returns the data block's file offset.
uint64_t Write(const Installer& installer, const std::string& path);

// Puts the CRC-32 of an installer's checked range (file offset 512 up to the
// trailer, zlib's crc32) into the trailer of the block at blockOffset, after
// the test has changed bytes of the block.
void Reseal(std::vector<uint8_t>& installer, uint64_t blockOffset);

// Deterministic pseudo-random bytes.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed);

}  // namespace kova::test

// The names the data-block and LZMA tests use: every helper above and in
// support.h, and files as bytes.
namespace fixture {
using namespace kova::test;
std::vector<uint8_t> ReadFile(const std::string& path);  // empty when missing
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
}  // namespace fixture
