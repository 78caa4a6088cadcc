// The checks on the data block header and the script header item, on the
// host: header items the build tool writes for real scripts pass, and every
// way of breaking the rules that keep the stub's reads inside the item is
// refused.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "builder/build.h"
#include "datablock/header_check.h"
#include "datablock/layout.h"
#include "tests/datablock/fixture.h"

namespace {

using Item = std::vector<uint8_t>;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The installer's (and the uninstaller's) header item of an example script.
// The demo's options page calls the forms plug-in of the Windows build.
std::vector<Item> ExampleItems(const std::string& name) {
  const std::string folder = std::string(KOVA_SOURCE_DIR) + "/examples/" + name;
  const char* win64 = std::getenv("KOVA_WIN64");
  kovac::CompileOptions options;
  options.pluginDirs.push_back(std::string(win64 && *win64 ? win64 : KOVA_BUILD_ROOT "/win64") +
                               "/plugins");
  kovac::Diagnostics diag;
  std::string header, uninstaller;
  EXPECT_TRUE(kovac::CompileToHeader(ReadText(folder + "/" + name + ".kvs"), folder, diag, &header,
                                     &uninstaller, options))
      << name << "\n" << diag.FormatAll();
  std::vector<Item> items{Item(header.begin(), header.end())};
  if (!uninstaller.empty()) items.emplace_back(uninstaller.begin(), uninstaller.end());
  return items;
}

ScriptHeader& HeaderOf(Item& item) { return *reinterpret_cast<ScriptHeader*>(item.data()); }

bool HoldsTogether(const Item& item) {
  // An exactly sized copy, so that a read past the end is one past the heap
  // block (which AddressSanitizer builds report).
  Item copy(item);
  return HeaderHoldsTogether(copy.data(), (int32_t)copy.size());
}

DataBlockHeader GoodBlockHeader() {
  DataBlockHeader h;
  h.flags = BlockFlagSilent;
  h.signature = DataBlockSignature;
  std::memcpy(h.magic, "TarnwickInst", 12);
  h.headerItemSize = 400;
  h.totalLength = 1000;
  return h;
}

TEST(HeaderCheck, DataBlockHeaderIsRecognisedByFlagsSignatureAndMagic) {
  EXPECT_TRUE(IsDataBlockHeader(GoodBlockHeader()));
  for (uint32_t flags : {0u, 15u, (uint32_t)BlockFlagLzma, (uint32_t)BlockFlagLimit - 1}) {
    DataBlockHeader h = GoodBlockHeader();
    h.flags = flags;
    EXPECT_TRUE(IsDataBlockHeader(h)) << flags;
  }
  std::vector<std::function<void(DataBlockHeader&)>> breaks = {
      [](DataBlockHeader& h) { h.flags = BlockFlagLimit; },
      [](DataBlockHeader& h) { h.flags = 0x80000000u; },
      [](DataBlockHeader& h) { h.signature = 0xDEADBEEE; },
      [](DataBlockHeader& h) { h.magic[0] = 't'; },
      [](DataBlockHeader& h) { h.magic[11] = 'T'; },
  };
  for (size_t i = 0; i < breaks.size(); i++) {
    DataBlockHeader h = GoodBlockHeader();
    breaks[i](h);
    EXPECT_FALSE(IsDataBlockHeader(h)) << "case " << i;
  }
}

TEST(HeaderCheck, DataBlockSizesMustFitTheFileAndTheirOwnParts) {
  struct Case {
    uint32_t flags;
    int32_t headerItemSize, totalLength, remaining;
    bool fits;
  } cases[] = {
      {0, 400, 1000, 1000, true},   // reaches exactly the end of the file
      {0, 400, 1000, 5000, true},   // bytes after the block are ignored
      {0, 400, 1001, 1000, false},  // beyond the end of the file
      {0, 1, 32, 32, true},         // header and trailer, nothing else
      {0, 1, 31, 1000, false},      // no room for the trailer
      {BlockFlagNoCrc, 1, 28, 28, true},
      {BlockFlagNoCrc, 1, 27, 1000, false},
      {0, 400, -1, 1000, false},
      {0, 400, INT32_MIN, 1000, false},
      {0, 0, 1000, 1000, false},    // an empty header item
      {0, -1, 1000, 1000, false},
      {0, INT32_MIN, 1000, 1000, false},
      {0, MaxHeaderItemSize, 1000, 1000, true},  // the stream is checked later
      {0, MaxHeaderItemSize + 1, 1000, 1000, false},
      {0, INT32_MAX, 1000, 1000, false},
  };
  for (const Case& c : cases) {
    DataBlockHeader h = GoodBlockHeader();
    h.flags = c.flags;
    h.headerItemSize = c.headerItemSize;
    h.totalLength = c.totalLength;
    EXPECT_EQ(DataBlockSizesFit(h, c.remaining), c.fits)
        << "flags " << c.flags << " item " << c.headerItemSize << " total " << c.totalLength
        << " remaining " << c.remaining;
  }
}

TEST(HeaderCheck, HeaderItemsOfRealScriptsHoldTogether) {
  std::vector<Item> items = ExampleItems("minimal");
  for (const Item& item : ExampleItems("demo")) items.push_back(item);
  ASSERT_EQ(items.size(), 3u) << "minimal, demo and the demo's uninstaller";
  items.push_back(fixture::MinimalHeaderItem());
  for (size_t i = 0; i < items.size(); i++) EXPECT_TRUE(HoldsTogether(items[i])) << "item " << i;
}

// Every rule, broken once on the demo's header item (which has pages,
// sections, callbacks and a long string block).
TEST(HeaderCheck, BrokenHeaderItemsAreRefused) {
  const Item demo = ExampleItems("demo")[0];
  const ScriptHeader& h = *reinterpret_cast<const ScriptHeader*>(demo.data());
  ASSERT_GT(h.blocks[BlockPages].count, 0);
  ASSERT_GT(h.blocks[BlockSections].count, 0);
  const int32_t codeCount = h.blocks[BlockCode].count;
  auto page = [](Item& item, int n) {
    return reinterpret_cast<PageRecord*>(item.data() + HeaderOf(item).blocks[BlockPages].offset) + n;
  };
  auto section = [](Item& item, int n) {
    return reinterpret_cast<SectionRecord*>(item.data() + HeaderOf(item).blocks[BlockSections].offset) + n;
  };
  struct Case {
    const char* what;
    std::function<void(Item&)> damage;
  } cases[] = {
      {"shorter than the ScriptHeader", [](Item& item) { item.resize(sizeof(ScriptHeader) - 1); }},
      {"empty", [](Item& item) { item.clear(); }},
      {"LangTable size below its fixed part", [](Item& item) { HeaderOf(item).langTableSize = 9; }},
      {"LangTable size not fixed part + 4n", [](Item& item) { HeaderOf(item).langTableSize += 2; }},
      {"negative block offset", [](Item& item) { HeaderOf(item).blocks[BlockCode].offset = -4; }},
      {"block offset past the end",
       [](Item& item) { HeaderOf(item).blocks[BlockColors].offset = (int32_t)item.size() + 1; }},
      {"negative record count", [](Item& item) { HeaderOf(item).blocks[BlockSections].count = -1; }},
      {"more instructions than bytes", [](Item& item) {
         ScriptHeader& h = HeaderOf(item);
         h.blocks[BlockCode].count = ((int32_t)item.size() - h.blocks[BlockCode].offset) / 28 + 1;
       }},
      {"record count whose size overflows 32 bits",
       [](Item& item) { HeaderOf(item).blocks[BlockSections].count = 0x7FFFFFFF; }},
      {"no LangTable", [](Item& item) { HeaderOf(item).blocks[BlockLangTables].count = 0; }},
      {"LangTables past the end", [](Item& item) {
         ScriptHeader& h = HeaderOf(item);
         int32_t room = (int32_t)item.size() - h.blocks[BlockLangTables].offset;
         h.blocks[BlockLangTables].count = room / h.langTableSize + 1;
       }},
      {"string block without its last terminator", [](Item& item) {
         ScriptHeader& h = HeaderOf(item);
         int32_t end = (int32_t)item.size();
         for (int i = 0; i < BlockData; i++) {
           int32_t o = h.blocks[i].offset;
           if (o > h.blocks[BlockStrings].offset && o < end) end = o;
         }
         item[end - 1] = 'x';
       }},
      {"callback past the code", [codeCount](Item& item) { HeaderOf(item).callbacks[3] = codeCount; }},
      {"callback below -1", [](Item& item) { HeaderOf(item).callbacks[0] = -2; }},
      {"page pre callback past the code", [&](Item& item) { page(item, 0)->onPre = codeCount; }},
      {"page show callback negative", [&](Item& item) { page(item, 0)->onShow = INT32_MIN; }},
      {"page leave callback past the code", [&](Item& item) { page(item, 0)->onLeave = 0x7FFFFFFF; }},
      {"section code past the code", [&](Item& item) { section(item, 0)->codeStart = codeCount; }},
      {"section code size negative", [&](Item& item) { section(item, 0)->codeSize = -1; }},
  };
  for (const Case& c : cases) {
    Item item = demo;
    c.damage(item);
    EXPECT_FALSE(HoldsTogether(item)) << c.what;
  }
  // The minimal item ends with its LangTable: one byte less cuts it.
  Item cut = fixture::MinimalHeaderItem();
  cut.pop_back();
  EXPECT_FALSE(HoldsTogether(cut)) << "cut by one byte";
  // Limits that are still allowed: -1 (none) and the last instruction.
  Item item = demo;
  HeaderOf(item).callbacks[3] = codeCount - 1;
  page(item, 0)->onLeave = -1;
  section(item, 0)->codeSize = 0;
  EXPECT_TRUE(HoldsTogether(item));
}

TEST(HeaderCheck, StringBlockRunsToTheNextBlockOrTheEnd) {
  // The minimal item's layout: ScriptHeader, one instruction, a string block
  // of one byte, then the LangTable (fixture.cpp places them so).
  Item item = fixture::MinimalHeaderItem();
  const int32_t strings = (int32_t)sizeof(ScriptHeader) + (int32_t)sizeof(Instruction);
  ASSERT_EQ(HeaderOf(item).blocks[BlockStrings].offset, strings);
  const int32_t size = (int32_t)item.size();
  EXPECT_EQ(StringBlockEnd(&HeaderOf(item), size), strings + 1);

  // Blocks before it and empty blocks at its own offset do not end it; with
  // every other block before it, it runs to the end of the item.
  for (int i = 0; i < BlockData; i++) {
    if (i != BlockStrings) HeaderOf(item).blocks[i].offset = sizeof(ScriptHeader);
  }
  HeaderOf(item).blocks[BlockColors].offset = strings;
  EXPECT_EQ(StringBlockEnd(&HeaderOf(item), size), size);
}

}  // namespace
