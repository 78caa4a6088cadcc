/*
 * Reads and seeks the program file through one shared handle, whose position each read advances.
 */
#include "datablock/program_file.h"

HANDLE ProgramFile;  // INVALID_HANDLE_VALUE from the start of the run

bool ReadProgramFile(void* buffer, int32_t count) {
  DWORD got = 0;
  // A negative count is refused before the cast to DWORD.
  if (count < 0) return false;
  return ReadFile(ProgramFile, buffer, (DWORD)count, &got, nullptr) && got == (DWORD)count;
}

int32_t SeekProgramFile(int32_t position) {
  return (int32_t)SetFilePointer(ProgramFile, position, nullptr, FILE_BEGIN);
}
