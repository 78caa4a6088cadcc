// Test installers built in memory: a minimal compiled script (no pages, no
// sections, one LangTable) and data items, written with the real data block
// writer behind a stub. Used by the host tool that makes the Windows tests'
// fixtures and by end-to-end tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kova::test {

// A header item that passes the stub's load-time checks and makes the run
// do nothing: no pages, no sections, callbacks none, one empty LangTable.
std::vector<uint8_t> MinimalHeaderItem(uint32_t headerFlags = 0);

struct Installer {
  std::vector<uint8_t> stub;             // any bytes; padded to 512
  std::vector<uint8_t> headerItem;
  std::vector<std::vector<uint8_t>> items;
  uint32_t blockFlags = 0;
};

// Writes stub + data block to path; returns the data block's file offset.
uint64_t Write(const Installer& installer, const std::string& path);

// Deterministic pseudo-random bytes.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed);

}  // namespace kova::test
