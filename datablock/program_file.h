// The program's own file, opened by the locator and read by the item reader
// and the uninstaller writer.
#pragma once

#include <windows.h>
#include <stdint.h>

extern HANDLE ProgramFile;  // read-only; invalid until opened

// Reads exactly count bytes at the current position of the program file.
bool ReadProgramFile(void* buffer, int32_t count);
// Sets the program file's position; returns the new position.
int32_t SeekProgramFile(int32_t position);
