// Loading the compiled script: creates the unpack cache, reads the header
// item through the item reader, checks that its blocks hold together and
// publishes the run-time block table.
#include "datablock/header_load.h"

#include "datablock/header_check.h"
#include "datablock/loaded_script.h"
#include "datablock/program_file.h"
#include "datablock/reader.h"
#include "engine/state.h"
#include "platform/files.h"
#include "platform/path.h"
#include "startup/fatal_texts.h"

const char* LoadScriptHeader(uint32_t flags, const DataBlockHeader& block, int32_t blockOffset) {
  HeaderItemSize = block.headerItemSize;
  // One byte more than the declared size: an item that fills it is longer
  // than declared, and its end would be taken for the start of the data.
  uint8_t* buffer = (uint8_t*)GlobalAlloc(GPTR, (SIZE_T)HeaderItemSize + 1);

  static char cacheName[TextSize];
  if (!MakeTempFileName(cacheName, Var(VarTempFolder))) {
    if (buffer) GlobalFree(buffer);
    return TextTempError;
  }
  HANDLE cache = CreateFileA(cacheName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (cache == INVALID_HANDLE_VALUE) {
    DeleteFileA(cacheName);
    if (buffer) GlobalFree(buffer);
    return TextTempError;
  }

  int32_t inputPosition = SeekProgramFile(blockOffset + DataBlockHeaderSize);
  int32_t inputEnd = inputPosition + block.totalLength - DataBlockHeaderSize;
  if (!(block.flags & BlockFlagNoCrc)) inputEnd -= CrcTrailerSize;
  ReaderStart(cache, inputPosition, inputEnd);

  if (!buffer || ReadDataItem(-1, nullptr, buffer, HeaderItemSize + 1) != HeaderItemSize ||
      !HeaderHoldsTogether(buffer, HeaderItemSize)) {
    if (buffer) GlobalFree(buffer);
    return TextDamaged;
  }

  ScriptHeader* header = (ScriptHeader*)buffer;
  if (flags & BlockFlagSilent) header->flags |= HeaderFlagSilent;
  ExecFlags[SilentRun] = (int32_t)(header->flags & HeaderFlagSilentMask);
  RootFoldersRefused = (header->flags & HeaderFlagNoRootDir) != 0;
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
