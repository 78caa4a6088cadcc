// The item reader's worker threads, which decode ahead: one per
// processor beyond the first, at most MaxAheadWorkers, none on a single
// processor.
// They read the compressed stream at explicit offsets through a handle of
// their own, so the file position that the rest of the program uses is never
// touched.
#include <windows.h>

#include "datablock/program_file.h"
#include "datablock/reader_io.h"
#include "decompress/decode_ahead.h"

namespace {

DecodeAhead Ahead;
bool AheadTried;
bool AheadRunning;
HANDLE Events[MaxAheadWorkers + 1];
HANDLE WorkerFile;                         // the program file, for the workers' reads
uint32_t StreamOffset;                     // its offset of the stream's first byte
uint8_t* Buffers[MaxAheadWorkers + 1];     // each thread's job input

DWORD WINAPI WorkerThread(LPVOID worker) {
  AheadWorkerMain(static_cast<AheadWorker*>(worker));
  return 0;
}

}  // namespace

// The unpack pop-up's state (reader_io.h).
namespace reader_io {
HWND Popup;
DWORD Deadline;
}  // namespace reader_io

int ReaderExtraProcessors() {
  char text[4];
  DWORD length = GetEnvironmentVariableA("NUMBER_OF_PROCESSORS", text, sizeof text);
  return length == 1 ? text[0] - '1' : length == 2 ? MaxAheadWorkers : 0;
}

void* AheadAllocate(uint32_t bytes) { return GlobalAlloc(GPTR, bytes); }

bool AheadStartThread(AheadWorker* w) {
  Events[w->thread] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE thread = Events[w->thread] ? CreateThread(nullptr, 0, WorkerThread, w, 0, nullptr) : nullptr;
  if (!thread) return false;
  CloseHandle(thread);  // (the worker runs on; nobody waits for it)
  return true;
}

void AheadYield() { Sleep(0); }

void AheadWait(DecodeAhead*, int thread) { WaitForSingleObject(Events[thread], INFINITE); }

void AheadWake(DecodeAhead*, int thread) { SetEvent(Events[thread]); }

const uint8_t* AheadInput(DecodeAhead*, int thread, uint32_t offset, uint32_t size) {
  uint8_t*& buffer = Buffers[thread];
  if (!buffer) buffer = (uint8_t*)GlobalAlloc(GMEM_FIXED, AheadInputSpan);
  OVERLAPPED at = {};
  at.Offset = StreamOffset + offset;
  DWORD got = 0;
  return buffer && ReadFile(WorkerFile, buffer, size, &got, &at) && got == size ? buffer : nullptr;
}

DecodeAhead* ReaderAhead(int32_t inputPosition, int32_t inputEnd) {
  if (!AheadTried) {
    AheadTried = true;
    int workers = ReaderExtraProcessors();
    Events[0] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    AheadRunning = workers > 0 && Events[0] && AheadInit(&Ahead, workers);
  }
  if (!AheadRunning) return nullptr;
  AheadRestart(&Ahead, 0);  // no job reads the old stream any more
  if (WorkerFile) CloseHandle(WorkerFile);
  WorkerFile = nullptr;
  if (inputEnd <= inputPosition) return nullptr;
  // A handle of the workers' own, so that their reads never move the
  // program file's position; it lets others write and delete the file as
  // soon as the program file itself is closed.
  HANDLE file = ReOpenFile(ProgramFile, GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  WorkerFile = file;
  StreamOffset = inputPosition;
  AheadRestart(&Ahead, (uint32_t)(inputEnd - inputPosition));
  return &Ahead;
}
