// Finding the data block behind the program's own image and verifying its
// CRC-32, with a pop-up that appears when verification takes over a second.
#include "datablock/locator.h"

#include "datablock/crc32.h"
#include "datablock/header_check.h"
#include "datablock/header_load.h"
#include "datablock/layout.h"
#include "datablock/program_file.h"
#include "datablock/progress_popup.h"
#include "datablock/reader.h"
#include "engine/state.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/system_text.h"
#include "resources/resource_ids.h"
#include "startup/fatal_texts.h"

int32_t BlockOffset;

namespace {

uint8_t TransferBuffer[0x8000];

void DestroyPopup(HWND& popup) {
  if (popup) DestroyWindow(popup);
  popup = nullptr;
}

}  // namespace

const char* OpenDataBlock(uint32_t flags) {
  // A program path the code page cannot represent leaves the program folder
  // empty; the file is then opened by its wide name.
  GetModuleFileNameW(nullptr, WideText, TextSize);
  FromWide(Var(VarProgramFolder), WideText);
  return OpenDataBlockFile(flags);
}

const char* OpenDataBlockFile(uint32_t flags) {
  DWORD deadline = GetTickCount() + 1000;
  uint32_t crc = 0;
  bool crcExpected = false;

  char* path = Var(VarProgramFolder);
  ProgramFile = path[0] ? OpenFileKeepAttrs(path, GENERIC_READ, OPEN_EXISTING)
                        : CreateFileW(WideText, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  if (ProgramFile == INVALID_HANDLE_VALUE) return TextLaunchError;
  CutLastComponent(path);

  // Positions are signed 32-bit: a program file of 2 GB or more cannot hold
  // a valid block.
  DWORD fileSize = GetFileSize(ProgramFile, nullptr);
  if (fileSize == INVALID_FILE_SIZE || fileSize > 0x7FFFFFFFu) return TextDamaged;
  int32_t size = (int32_t)fileSize;
  int32_t remaining = size;
  ProgressDenominator = size;
  ProgressNumerator = 0;

  DataBlockHeader header = {};
  bool found = false;
  HWND popup = nullptr;
  while (remaining > 0) {
    int32_t chunk = found ? (int32_t)sizeof(TransferBuffer) : DataBlockAlign;
    if (chunk > remaining) chunk = remaining;
    if (!ReadProgramFile(TransferBuffer, chunk)) {
      DestroyPopup(popup);
      return TextDamaged;
    }
    if (!found) {
      if (chunk >= DataBlockHeaderSize) {
        CopyBytes(&header, TransferBuffer, DataBlockHeaderSize);
        if (IsDataBlockHeader(header)) {
          // A negative length must never reach the item reader as a size.
          if (!DataBlockSizesFit(header, remaining)) return TextDamaged;
          // A stub decodes one codec; a block of the other is refused.
          if ((header.flags & BlockFlagLzma) != ReaderCodecFlag) return TextDamaged;
          flags |= header.flags;
          BlockOffset = ProgressNumerator;
          found = true;
          if ((flags & BlockFlagNoCrc) && !(flags & BlockFlagForceCrc)) break;
          crcExpected = true;
          remaining = header.totalLength - CrcTrailerSize;
          if (chunk > remaining) chunk = remaining;
        }
      }
    }
    if (found && !(flags & BlockFlagSilent)) {
      if (popup) {
        PumpMessages(0);
      } else if ((int32_t)(GetTickCount() - deadline) > 0) {
        popup = CreateDialogParamA(ModuleHandle, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr,
                                   ProgressPopupProc, (LPARAM) "verifying installer: %d%%");
      }
    }
    // The first 512 bytes of the file are never covered; when the block
    // itself starts at offset 0, coverage starts with it.
    if (remaining < size) crc = Crc32Update(crc, TransferBuffer, chunk);
    ProgressNumerator += chunk;
    remaining -= chunk;
  }
  DestroyPopup(popup);

  if (!found) return TextDamaged;
  if (crcExpected) {
    uint32_t stored;
    SeekProgramFile(ProgressNumerator);
    if (!ReadProgramFile(&stored, sizeof(stored)) || stored != crc) return TextDamaged;
  }
  return LoadScriptHeader(flags, header, BlockOffset);
}
