// The thread that decodes an LZMA stream's second part (part_ahead.h), in
// a stub on a machine with more than one processor. It reads the
// program file through a handle of its own at explicit offsets, so the
// position that the rest of the program uses is never touched.
#include <windows.h>

#include "datablock/part_ahead.h"
#include "datablock/program_file.h"
#include "datablock/reader_io.h"

namespace {

HANDLE PartFile;  // null until it is opened

DWORD WINAPI PartThread(LPVOID part) {
  PartAheadRun(static_cast<PartAhead*>(part));
  return 0;
}

}  // namespace

bool ReaderStartPart(PartAhead* part) {
  if (ReaderExtraProcessors() < 1) return false;
  if (!PartFile) {
    HANDLE file = ReOpenFile(ProgramFile, GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (file == INVALID_HANDLE_VALUE) return false;
    PartFile = file;
  }
  HANDLE thread = CreateThread(nullptr, 0, PartThread, part, 0, nullptr);
  if (!thread) return false;
  CloseHandle(thread);
  return true;
}

void ReaderWaitPart() { Sleep(1); }

bool ReaderReadInputAt(int32_t position, void* buffer, int32_t count) {
  return ReaderReadAt(PartFile, position, buffer, count);
}
