// Finding the data block behind the program's own image and verifying it.
#pragma once

#include <windows.h>
#include <stdint.h>

extern HANDLE ProgramFile;          // own file, read-only; invalid until opened
extern int32_t BlockOffset;         // file offset B of the DataBlockHeader
extern int32_t ProgressNumerator;   // shared with ProgressPopupProc
extern int32_t ProgressDenominator;

// Finds and verifies the block, then loads the script header. Returns null
// on success, else the text of a fatal error.
const char* OpenDataBlock(uint32_t startupFlags);
// The same for the installer file whose path is in VarProgramFolder (used
// by OpenDataBlock with the program's own path, and by tests).
const char* OpenDataBlockFile(uint32_t startupFlags);
// Dialog procedure of the delayed progress pop-up (dialog 111).
INT_PTR CALLBACK ProgressPopupProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
// Reads exactly count bytes at the current position of the program file.
bool ReadProgramFile(void* buffer, int32_t count);
// Sets the program file's position; returns the new position.
int32_t SeekProgramFile(int32_t position);
