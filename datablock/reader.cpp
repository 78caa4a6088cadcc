// The item reader: decompresses the data block's stream lazily, at most once,
// into the unpack cache (a delete-on-close temporary file) and reads items
// back from the cache by data offset.
//
// Invariants after every successful call: ReadPos <= Written, the cache
// file's position is ReadPos, the cache holds exactly the first Written bytes
// of the stream, and the decompressor has consumed all of the input buffer.
#include "datablock/reader.h"

#include "datablock/header_load.h"
#include "datablock/locator.h"
#include "engine/state.h"
#include "platform/process.h"
#include "resources/resource_ids.h"

// ---- Codec: fixed when the stub is built (one stub per codec) ----------
#if KOVA_CODEC_LZMA
#include "decompress/lzma_stream.h"
using StreamState = LzmaUnpackState;
#define StreamReset LzmaUnpackReset
#define StreamStep LzmaUnpackStep
const uint32_t ReaderCodecFlag = BlockFlagLzma;
#else
#include "decompress/decompress.h"
using StreamState = UnpackState;
#define StreamReset DecompressReset
#define StreamStep DecompressStep
const uint32_t ReaderCodecFlag = 0;
#endif
// ------------------------------------------------------------------------

HANDLE UnpackCache = INVALID_HANDLE_VALUE;

namespace {

constexpr int32_t InputChunk = 0x4000;
constexpr int32_t OutputWindowSize = 0x8000;
constexpr int32_t StreamLimit = 0x7FFFFFFF;

StreamState Unpack;
int32_t ReadPos;      // stream position of the next read
int32_t Written;      // bytes of the stream in the cache
int32_t InputPos;     // program-file offset of the next compressed byte
int32_t InputEnd;     // program-file offset of the end of the stream
int32_t StepCount;    // decompressor calls made (for tests)
uint8_t InputBuffer[InputChunk];  // compressed input; also the copy buffer
uint8_t OutputWindow[OutputWindowSize];

bool SeekCache(int32_t position) {
  return SetFilePointer(UnpackCache, position, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
}

bool ReadCache(void* buffer, int32_t count, int32_t* got) {
  DWORD n = 0;
  BOOL ok = ReadFile(UnpackCache, buffer, (DWORD)count, &n, nullptr);
  *got = (int32_t)n;
  return ok != FALSE;
}

bool WriteAll(HANDLE file, const void* data, int32_t count) {
  DWORD n = 0;
  return WriteFile(file, data, (DWORD)count, &n, nullptr) && n == (DWORD)count;
}

int32_t Fail(HWND& popup, int32_t result) {
  if (popup) DestroyWindow(popup);
  popup = nullptr;
  return result;
}

}  // namespace

void ReaderStart(HANDLE cache, int32_t inputPosition, int32_t inputEnd) {
  UnpackCache = cache;
  InputPos = inputPosition;
  InputEnd = inputEnd;
  ReadPos = 0;
  Written = 0;
  StreamReset(&Unpack);
}

int32_t ReaderPosition() { return ReadPos; }

int32_t ReaderDecompressCalls() { return StepCount; }

int32_t UnpackUpTo(int32_t need) {
  DWORD deadline = GetTickCount() + 500;
  HWND popup = nullptr;
  int64_t deficit = (int64_t)ReadPos + need - Written;
  if (deficit <= 0) return 0;

  SeekProgramFile(InputPos);
  if (!SeekCache(Written)) return ReadErrorWrite;
  ProgressDenominator = deficit > StreamLimit ? StreamLimit : (int32_t)deficit;
  ProgressNumerator = 0;
  int32_t startWritten = Written;

  do {
    int32_t n = InputEnd - InputPos;
    if (n > InputChunk) n = InputChunk;
    if (n < 0) n = 0;
    if (!ReadProgramFile(InputBuffer, n)) return Fail(popup, ReadErrorInput);
    InputPos += n;
    Unpack.nextIn = InputBuffer;
    Unpack.availIn = (uint32_t)n;
    do {
      if (Header && !ExecFlags[SilentRun]) {
        if (popup) {
          ProgressNumerator = Written - startWritten;
          PumpMessages(0);
        } else if ((int32_t)(GetTickCount() - deadline) > 0) {
          // With the wizard on screen the pop-up stays invisible and only
          // feeds the status line.
          popup = CreateDialogParamA(ModuleHandle, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr,
                                     ProgressPopupProc,
                                     WizardWindow ? 0 : (LPARAM) "unpacking data: %d%%");
        }
      }
      Unpack.nextOut = OutputWindow;
      Unpack.availOut = OutputWindowSize;
      int result = StreamStep(&Unpack);
      StepCount++;
      if (result < 0) return Fail(popup, ReadErrorData);
      int32_t produced = OutputWindowSize - (int32_t)Unpack.availOut;
      if (produced == 0) {
        // No progress is possible: input left over (after the end marker),
        // or the compressed input is exhausted.
        if (Unpack.availIn || n == 0) return Fail(popup, ReadErrorData);
        break;
      }
      if (produced > StreamLimit - Written) return Fail(popup, ReadErrorData);
      if (!WriteAll(UnpackCache, OutputWindow, produced)) return Fail(popup, ReadErrorWrite);
      Written += produced;
    } while (Unpack.availIn);
  } while ((int64_t)ReadPos + need - Written > 0);

  SeekCache(ReadPos);
  if (popup) {
    ProgressNumerator = ProgressDenominator;
    SendMessageA(popup, WM_TIMER, 0, 0);
    DestroyWindow(popup);
  }
  return 0;
}

int32_t ReadDataItem(int32_t dataOffset, HANDLE outFile, void* buffer, int32_t bufferSize) {
  if (dataOffset >= 0) {
    int64_t position = (int64_t)DataStart + dataOffset;
    if (position > StreamLimit) return ReadErrorData;
    ReadPos = (int32_t)position;
    if (!SeekCache(ReadPos)) return ReadErrorData;
  }
  int32_t result = UnpackUpTo(4);
  if (result < 0) return result;

  int32_t length = 0;
  int32_t got = 0;
  if (!ReadCache(&length, 4, &got) || got != 4) return ReadErrorData;
  ReadPos += 4;
  // A negative length can only come from damage; it is never a read size.
  if (length < 0) return ReadErrorData;
  result = UnpackUpTo(length);
  if (result < 0) return result;

  if (!buffer) {
    int32_t total = 0;
    while (length > 0) {
      int32_t n = length < InputChunk ? length : InputChunk;
      if (!ReadCache(InputBuffer, n, &got) || got != n) return ReadErrorData;
      if (!WriteAll(outFile, InputBuffer, n)) return ReadErrorWrite;
      total += n;
      length -= n;
      ReadPos += n;
    }
    return total;
  }

  int32_t n = length < bufferSize ? length : bufferSize;
  if (n < 0) n = 0;
  if (!ReadCache(buffer, n, &got)) return ReadErrorData;
  ReadPos += got;
  return got;
}
