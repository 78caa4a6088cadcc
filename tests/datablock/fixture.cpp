/*
 * Builds test installers in memory. SectionHeaderItem lays out a script header item block by
 * block. Write passes it and the data items to the real data block writer behind a stub and
 * returns where the block begins. Reseal recomputes the CRC trailer after a test edits the written
 * bytes, so that a case can break one field without the checksum also failing. RandomBytes gives
 * repeatable item contents, and the fixture namespace wraps the string file helpers as byte
 * vectors.
 */
#include "tests/datablock/fixture.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <zlib.h>

#include "builder/block_writer.h"
#include "datablock/layout.h"

namespace kova::test {

namespace {

// Copies the value's bytes as they lie in memory, padding included, so records keep the struct
// layout.
template <typename T>
void Append(std::vector<uint8_t>& out, const T& value) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

}  // namespace

// A string block of one zero byte holds only the empty text at offset 0.
std::vector<uint8_t> MinimalHeaderItem(uint32_t headerFlags) {
  return SectionHeaderItem(headerFlags, {}, {0});
}

std::vector<uint8_t> SectionHeaderItem(uint32_t headerFlags, const std::vector<Instruction>& sectionCode,
                                       const std::vector<uint8_t>& strings) {
  constexpr int kLangStrings = 40;
  ScriptHeader h;
  std::memset(&h, 0, sizeof h);
  h.flags = headerFlags;
  h.bgColorTop = h.bgColorBottom = h.bgTextColor = -1;
  h.logBgColor = h.logTextColor = -1;
  h.licenseBgColor = -5;
  // Fixed part plus one 4-byte string offset per slot, matching the 40 int32 values appended to
  // the LangTable below.
  h.langTableSize = LangTableFixedSize + 4 * kLangStrings;
  // -1 marks a callback as absent.
  for (int& c : h.callbacks) c = -1;

  // The section's code after a lone OpReturn (which the callbacks' -1 never
  // reach: it keeps the code block non-empty).
  std::vector<uint8_t> code;
  Instruction ret = {OpReturn, {0, 0, 0, 0, 0, 0}};
  Append(code, ret);
  for (const Instruction& in : sectionCode) Append(code, in);
  std::vector<uint8_t> sections;
  if (!sectionCode.empty()) {
    SectionRecord section;
    std::memset(&section, 0, sizeof section);
    section.flags = Selected;
    // Index 0 is the lone OpReturn, so the section's code starts at 1 and spans only the given
    // instructions.
    section.codeStart = 1;
    section.codeSize = (int32_t)sectionCode.size();
    Append(sections, section);
  }
  std::vector<uint8_t> lang;
  LangTableHead head = {1033, 0, 0};
  Append(lang, head);
  for (int i = 0; i < kLangStrings; i++) Append(lang, int32_t(0));

  // Blocks are placed back to back from the end of the ScriptHeader, in the same order as the
  // appends below; empty blocks share the next block's offset. In the minimal item, code starts at
  // sizeof(ScriptHeader) and the strings follow one instruction later.
  int32_t offset = sizeof(ScriptHeader);
  auto place = [&](int block, int32_t count, size_t bytes) {
    h.blocks[block].offset = offset;
    h.blocks[block].count = count;
    offset += (int32_t)bytes;
  };
  place(BlockPages, 0, 0);
  place(BlockSections, sectionCode.empty() ? 0 : 1, sections.size());
  place(BlockCode, (int32_t)(code.size() / sizeof(Instruction)), code.size());
  place(BlockStrings, 0, strings.size());
  place(BlockLangTables, 1, lang.size());
  place(BlockColors, 0, 0);
  place(BlockBgFont, 0, 0);
  // Left zero here; the loader fills it in when the installer is opened.
  h.blocks[BlockData] = {0, 0};

  std::vector<uint8_t> item;
  Append(item, h);
  item.insert(item.end(), sections.begin(), sections.end());
  item.insert(item.end(), code.begin(), code.end());
  item.insert(item.end(), strings.begin(), strings.end());
  item.insert(item.end(), lang.begin(), lang.end());
  return item;
}

uint64_t Write(const Installer& installer, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path);
  kovac::WriterOptions options;
  options.flags = installer.blockFlags;
  options.threads = 2;
  // The writer pads the stub to a multiple of 512, so a 1100-byte stub puts the block at 1536.
  uint64_t blockOffset = (installer.stub.size() + 511) / 512 * 512;
  {
    // The writer sits in its own scope so that its destructor has run before the file is closed.
    kovac::DataBlockWriter writer(f, installer.stub, (int32_t)installer.headerItem.size(), options);
    writer.AddItem(installer.headerItem.data(), installer.headerItem.size());
    for (const auto& item : installer.items) writer.AddItem(item.data(), item.size());
    writer.Finish();
  }
  std::fclose(f);
  return blockOffset;
}

void Reseal(std::vector<uint8_t>& installer, uint64_t blockOffset) {
  DataBlockHeader h;
  std::memcpy(&h, installer.data() + blockOffset, sizeof h);
  // The trailer is the last CrcTrailerSize bytes of the block's declared total length; a block too
  // short to have one, or one running past the buffer, throws.
  size_t trailer = blockOffset + (size_t)h.totalLength - CrcTrailerSize;
  if (trailer + CrcTrailerSize > installer.size() || trailer < (size_t)CrcCoverageStart)
    throw std::runtime_error("no CRC trailer to reseal");
  // The CRC covers everything from CrcCoverageStart up to the trailer, starting from zlib's
  // initial value 0.
  uint32_t crc = (uint32_t)crc32(0, installer.data() + CrcCoverageStart, (uInt)(trailer - CrcCoverageStart));
  std::memcpy(installer.data() + trailer, &crc, sizeof crc);
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  // The seed is scrambled first, then each byte is the low byte of an xorshift step, so a given
  // seed always gives the same bytes.
  uint32_t x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < n; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = (uint8_t)x;
  }
  return out;
}

}  // namespace kova::test

namespace fixture {

// A missing file gives an empty vector.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::string s = kova::test::ReadFile(path);
  return {s.begin(), s.end()};
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  kova::test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

}  // namespace fixture
