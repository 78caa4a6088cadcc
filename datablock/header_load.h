// Loading the compiled script (header item) into its run-time form
// (datablock/loaded_script.h).
#pragma once

#include <windows.h>
#include <stdint.h>

#include "datablock/layout.h"

extern HANDLE UnpackCache;  // the item reader's cache file; invalid until created

// Creates the unpack cache in VarTempFolder, reads the header item of the
// block found at blockOffset (whose sizes DataBlockSizesFit has accepted)
// and publishes it, with the silent state (SilentRun) and the uninstaller
// mode. flags: the command line's and the block's flags combined. Returns
// null on success, else the text of a fatal error.
const char* LoadScriptHeader(uint32_t flags, const DataBlockHeader& block, int32_t blockOffset);
