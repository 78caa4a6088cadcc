// What the item reader (reader.cpp) needs from its platform: file access,
// the unpack pop-up and the threads that decode ahead. In the stub the file
// and pop-up functions are Win32 calls defined here, inline; host programs
// (the fuzz target) define them all over memory.
#pragma once

#include <stdint.h>

struct DecodeAhead;

// Workers that decode ahead on the compressed range [inputPosition,
// inputEnd) of the program file, restarted on it; null: decode in order only
// (reader_platform.cpp in the stub). An empty range stops them.
DecodeAhead* ReaderAhead(int32_t inputPosition, int32_t inputEnd);

// LZMA: a thread that runs PartAheadRun(part) (datablock/part_ahead.h);
// false when there is none (one processor, no thread).
struct PartAhead;
bool ReaderStartPart(PartAhead* part);
// Lets the part's thread get on while the reader waits for it.
void ReaderWaitPart();
// The program file at an explicit offset, for the part's thread (which
// never moves the reader's position in it).
bool ReaderReadInputAt(int32_t position, void* buffer, int32_t count);

#ifdef _WIN32

#include <windows.h>

#include "datablock/loaded_script.h"
#include "datablock/program_file.h"
#include "datablock/progress_popup.h"
#include "engine/state.h"
#include "platform/process.h"
#include "resources/resource_ids.h"

// Processors beyond the first (NUMBER_OF_PROCESSORS, which the system sets
// for every process; two digits count as MaxAheadWorkers).
int ReaderExtraProcessors();

namespace reader_io {
extern HWND Popup;  // (reader_platform.cpp)
extern DWORD Deadline;
}  // namespace reader_io

// The cache is read and written at explicit positions: with the LZMA codec a
// second thread writes it at the same time, and a synchronous handle's file
// position would be shared.
inline bool ReaderReadAt(void* file, int32_t position, void* buffer, int32_t count) {
  OVERLAPPED at = {};
  at.Offset = (DWORD)position;
  DWORD n = 0;
  return ReadFile(file, buffer, (DWORD)count, &n, &at) && n == (DWORD)count;
}

inline bool ReaderWriteAt(void* file, int32_t position, const void* data, int32_t count) {
  OVERLAPPED at = {};
  at.Offset = (DWORD)position;
  DWORD n = 0;
  return WriteFile(file, data, (DWORD)count, &n, &at) && n == (DWORD)count;
}

inline bool ReaderWriteFile(void* file, const void* data, int32_t count) {
  DWORD n = 0;
  return WriteFile(file, data, (DWORD)count, &n, nullptr) && n == (DWORD)count;
}

inline void ReaderSeekInput(int32_t position) { SeekProgramFile(position); }

inline bool ReaderReadInput(void* buffer, int32_t count) { return ReadProgramFile(buffer, count); }

inline int32_t ReaderDataStart() { return DataStart; }

inline void ReaderProgressStart(int32_t total) {
  reader_io::Deadline = GetTickCount() + 500;
  reader_io::Popup = nullptr;
  ProgressDenominator = total;
  ProgressNumerator = 0;
}

inline void ReaderProgressStep(int32_t done) {
  if (!Header || ExecFlags[SilentRun]) return;
  if (reader_io::Popup) {
    ProgressNumerator = done;
    PumpMessages(0);
  } else if ((int32_t)(GetTickCount() - reader_io::Deadline) > 0) {
    // With the wizard on screen the pop-up stays invisible and only feeds
    // the status line.
    reader_io::Popup = CreateDialogParamA(ModuleHandle, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr,
                                          ProgressPopupProc,
                                          WizardWindow ? 0 : (LPARAM) "unpacking data: %d%%");
  }
}

inline void ReaderProgressEnd(bool complete) {
  HWND popup = reader_io::Popup;
  if (!popup) return;
  if (complete) {
    ProgressNumerator = ProgressDenominator;
    SendMessageA(popup, WM_TIMER, 0, 0);
  }
  DestroyWindow(popup);
  reader_io::Popup = nullptr;
}

#else

// Files: the unpack cache, read and written at explicit positions (another
// thread may write it at the same time), and item output files, written in
// order. Read and write are all or nothing: false unless exactly count
// bytes were moved.
bool ReaderReadAt(void* file, int32_t position, void* buffer, int32_t count);
bool ReaderWriteAt(void* file, int32_t position, const void* data, int32_t count);
bool ReaderWriteFile(void* file, const void* data, int32_t count);
// The compressed input: the program file, read sequentially.
void ReaderSeekInput(int32_t position);
bool ReaderReadInput(void* buffer, int32_t count);
// Stream position of data offset 0 (set once the header item is loaded).
int32_t ReaderDataStart();
// The delayed progress pop-up of one UnpackUpTo call: total bytes to
// unpack, bytes done so far (called once per output window), and the end
// (complete: show 100 % first).
void ReaderProgressStart(int32_t total);
void ReaderProgressStep(int32_t done);
void ReaderProgressEnd(bool complete);

#endif
