// Loading the compiled script: creates the unpack cache, reads the header
// item through the item reader, checks that its blocks hold together and
// publishes the run-time block table.
#include "datablock/header_load.h"

#include "datablock/locator.h"
#include "datablock/reader.h"
#include "engine/state.h"
#include "platform/files.h"
#include "startup/fatal_texts.h"

ScriptHeader* Header;
RuntimeBlock Blocks[BlockTableSize];
int32_t DataStart;
int32_t HeaderItemSize;
uint32_t HeaderFlags;
int32_t UninstallerMode;

namespace {

// Largest header item accepted: far beyond any real script (it would hold
// some 200000 components or nine million instructions), small enough that a
// damaged size never asks for gigabytes of zeroed memory.
constexpr int32_t MaxHeaderItemSize = 256 * 1024 * 1024;

// Bytes per record of blocks 0..6; 1 for byte blocks; 0 = LangTable size.
constexpr int32_t RecordSize[BlockData] = {
    (int32_t)sizeof(PageRecord), (int32_t)sizeof(SectionRecord), (int32_t)sizeof(Instruction),
    1, 0, (int32_t)sizeof(ColorRecord), 1};

bool CodePositionOk(int32_t position, int32_t codeCount) {
  return position == -1 || (position >= 0 && position < codeCount);
}

// The string block's count is not used, so its extent runs from its offset
// to the next block that starts after it, or to the end of the item.
int32_t StringBlockEnd(const ScriptHeader* h, int32_t size) {
  int32_t start = h->blocks[BlockStrings].offset;
  int32_t end = size;
  for (int i = 0; i < BlockData; i++) {
    int32_t offset = h->blocks[i].offset;
    if (i != BlockStrings && offset > start && offset < end) end = offset;
  }
  return end;
}

// The build tool writes every block inside the header item, with record
// counts that fit, code positions inside the instruction table and at least
// one LangTable. A header item that passed (or skipped) the CRC check but
// breaks any of this is treated as a damaged installer rather than trusted.
bool HeaderHoldsTogether(const ScriptHeader* h, int32_t size) {
  if (size < (int32_t)sizeof(ScriptHeader)) return false;
  if (h->langTableSize < LangTableFixedSize || (h->langTableSize - LangTableFixedSize) % 4) return false;
  for (int i = 0; i < BlockData; i++) {
    const BlockRef& b = h->blocks[i];
    if (b.offset < 0 || b.offset > size || b.count < 0) return false;
    int32_t recordSize = i == BlockLangTables ? h->langTableSize : RecordSize[i];
    int64_t bytes = (int64_t)b.count * recordSize;
    if (i == BlockStrings || i == BlockBgFont) bytes = 0;  // counts not used
    if (bytes > size - b.offset) return false;
  }
  if (h->blocks[BlockLangTables].count < 1) return false;
  // Every coded string must end inside the string block: its last byte is a
  // terminator (offset 0 holds the empty string).
  int32_t stringsEnd = StringBlockEnd(h, size);
  if (stringsEnd <= h->blocks[BlockStrings].offset || ((const uint8_t*)h)[stringsEnd - 1] != 0)
    return false;

  int32_t codeCount = h->blocks[BlockCode].count;
  for (int i = 0; i < CallbackCount; i++) {
    if (!CodePositionOk(h->callbacks[i], codeCount)) return false;
  }
  const PageRecord* pages = (const PageRecord*)((const uint8_t*)h + h->blocks[BlockPages].offset);
  for (int i = 0; i < h->blocks[BlockPages].count; i++) {
    if (!CodePositionOk(pages[i].onPre, codeCount) || !CodePositionOk(pages[i].onShow, codeCount) ||
        !CodePositionOk(pages[i].onLeave, codeCount))
      return false;
  }
  const SectionRecord* sections =
      (const SectionRecord*)((const uint8_t*)h + h->blocks[BlockSections].offset);
  for (int i = 0; i < h->blocks[BlockSections].count; i++) {
    if (!CodePositionOk(sections[i].codeStart, codeCount) || sections[i].codeSize < 0) return false;
  }
  return true;
}

}  // namespace

const char* LoadScriptHeader(uint32_t flags, const DataBlockHeader& block, int32_t blockOffset) {
  HeaderItemSize = block.headerItemSize;
  uint8_t* buffer = nullptr;
  if (HeaderItemSize > 0 && HeaderItemSize <= MaxHeaderItemSize)
    buffer = (uint8_t*)GlobalAlloc(GPTR, (SIZE_T)HeaderItemSize);

  static char cacheName[TextSize];
  if (!MakeTempFileName(cacheName, Var(VarTempFolder))) {
    if (buffer) GlobalFree(buffer);
    return TEXT_TEMP_ERROR;
  }
  HANDLE cache = CreateFileA(cacheName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (cache == INVALID_HANDLE_VALUE) {
    DeleteFileA(cacheName);
    if (buffer) GlobalFree(buffer);
    return TEXT_TEMP_ERROR;
  }

  int32_t inputPosition = SeekProgramFile(blockOffset + DataBlockHeaderSize);
  int32_t inputEnd = inputPosition + block.totalLength - DataBlockHeaderSize;
  if (!(block.flags & BlockFlagNoCrc)) inputEnd -= CrcTrailerSize;
  ReaderStart(cache, inputPosition, inputEnd);

  if (!buffer || ReadDataItem(-1, nullptr, buffer, HeaderItemSize) != HeaderItemSize ||
      !HeaderHoldsTogether((const ScriptHeader*)buffer, HeaderItemSize)) {
    if (buffer) GlobalFree(buffer);
    return TEXT_DAMAGED;
  }

  ScriptHeader* header = (ScriptHeader*)buffer;
  if (flags & BlockFlagSilent) header->flags |= HeaderFlagSilent;
  ExecFlags[SilentRun] = (int32_t)(header->flags & HeaderFlagSilentMask);
  HeaderFlags = header->flags;
  if (block.flags & BlockFlagUninstaller) UninstallerMode++;

  // The stored 32-bit offsets cannot hold addresses on x86_64, so the
  // run-time table keeps real pointers beside the stored header.
  for (int i = 0; i < BlockData; i++) {
    const BlockRef& b = header->blocks[i];
    Blocks[i].data = buffer + b.offset;
    Blocks[i].count = b.count;
    Blocks[i].bytes = HeaderItemSize - b.offset;
  }
  Blocks[BlockStrings].bytes = StringBlockEnd(header, HeaderItemSize) - header->blocks[BlockStrings].offset;
  DataStart = ReaderPosition();
  header->blocks[BlockData].offset = DataStart;
  Blocks[BlockData].data = nullptr;
  Blocks[BlockData].count = header->blocks[BlockData].count;
  Blocks[BlockData].bytes = 0;
  Header = header;
  return nullptr;
}
