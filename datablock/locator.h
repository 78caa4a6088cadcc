// Finding the data block behind the program's own image and verifying it.
#pragma once

#include <stdint.h>

extern int32_t BlockOffset;  // file offset B of the DataBlockHeader

// Finds and verifies the block, then loads the script header. Returns null
// on success, else the text of a fatal error.
const char* OpenDataBlock(uint32_t startupFlags);
// The same for the installer file whose path is in VarProgramFolder (used
// by OpenDataBlock with the program's own path, and by tests).
const char* OpenDataBlockFile(uint32_t startupFlags);
