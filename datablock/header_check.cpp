/*
 * Checks a data block header and a script header item before either is used: the block header's
 * flags, signature and magic, and its sizes against the file; then whether the header item's
 * blocks, counts, string block and code positions lie inside the item. HeaderHoldsTogether checks
 * the block offsets and counts first, so its later reads of page and section records stay within
 * bytes it has already bounded.
 */
#include "datablock/header_check.h"

namespace {

// Bytes per record of blocks 0..6; 1 for byte blocks; 0 = LangTable size.
constexpr int32_t RecordSize[BlockData] = {
    (int32_t)sizeof(PageRecord), (int32_t)sizeof(SectionRecord), (int32_t)sizeof(Instruction),
    1, 0, (int32_t)sizeof(ColorRecord), 1};

// -1 stands for no code position; any other value must index the instruction table, so with 10
// instructions 0 to 9 pass and 10 fails.
bool CodePositionOk(int32_t position, int32_t codeCount) {
  return position == -1 || (position >= 0 && position < codeCount);
}

}  // namespace

bool IsDataBlockHeader(const DataBlockHeader& h) {
  if (h.flags >= BlockFlagLimit || h.signature != DataBlockSignature) return false;
  for (int i = 0; i < DataBlockMagicSize; i++) {
    if (h.magic[i] != DataBlockMagic[i]) return false;
  }
  return true;
}

bool DataBlockSizesFit(const DataBlockHeader& h, int32_t remaining) {
  int32_t minimum = DataBlockHeaderSize + ((h.flags & BlockFlagNoCrc) ? 0 : CrcTrailerSize);
  return h.totalLength <= remaining && h.totalLength >= minimum && h.headerItemSize > 0 &&
         h.headerItemSize <= MaxHeaderItemSize;
}

int32_t StringBlockEnd(const ScriptHeader* h, int32_t size) {
  int32_t start = h->blocks[BlockStrings].offset;
  int32_t end = size;
  for (int i = 0; i < BlockData; i++) {
    int32_t offset = h->blocks[i].offset;
    // Blocks starting at or before the string block's offset are skipped, so the nearest later
    // start, or size, ends it.
    if (i != BlockStrings && offset > start && offset < end) end = offset;
  }
  return end;
}

bool HeaderHoldsTogether(const uint8_t* item, int32_t size) {
  if (size < (int32_t)sizeof(ScriptHeader)) return false;
  const ScriptHeader* h = (const ScriptHeader*)item;
  // The LangTable record must be its fixed part plus whole 4-byte entries.
  if (h->langTableSize < LangTableFixedSize || (h->langTableSize - LangTableFixedSize) % 4) return false;
  for (int i = 0; i < BlockData; i++) {
    const BlockRef& b = h->blocks[i];
    if (b.offset < 0 || b.offset > size || b.count < 0) return false;
    int32_t recordSize = i == BlockLangTables ? h->langTableSize : RecordSize[i];
    // The product is taken in 64 bits so that a huge count cannot overflow before it is compared
    // with the bytes left after the offset.
    int64_t bytes = (int64_t)b.count * recordSize;
    if (i == BlockStrings || i == BlockBgFont) bytes = 0;  // counts not used
    if (bytes > size - b.offset) return false;
  }
  if (h->blocks[BlockLangTables].count < 1) return false;
  // Every coded string must end inside the string block: its last byte is a
  // terminator (offset 0 holds the empty string).
  int32_t stringsEnd = StringBlockEnd(h, size);
  // The strict comparison keeps the string block at least one byte long.
  if (stringsEnd <= h->blocks[BlockStrings].offset || item[stringsEnd - 1] != 0) return false;

  int32_t codeCount = h->blocks[BlockCode].count;
  for (int i = 0; i < CallbackCount; i++) {
    if (!CodePositionOk(h->callbacks[i], codeCount)) return false;
  }
  // These reads rely on the count times record size checks above to stay inside the item.
  const PageRecord* pages = (const PageRecord*)(item + h->blocks[BlockPages].offset);
  for (int i = 0; i < h->blocks[BlockPages].count; i++) {
    if (!CodePositionOk(pages[i].onPre, codeCount) || !CodePositionOk(pages[i].onShow, codeCount) ||
        !CodePositionOk(pages[i].onLeave, codeCount))
      return false;
  }
  const SectionRecord* sections = (const SectionRecord*)(item + h->blocks[BlockSections].offset);
  for (int i = 0; i < h->blocks[BlockSections].count; i++) {
    if (!CodePositionOk(sections[i].codeStart, codeCount) || sections[i].codeSize < 0) return false;
  }
  return true;
}
