// Writing the uninstaller file: the running program's stub with the build's
// patches, followed by the uninstaller's own data block.
#pragma once

#include <windows.h>
#include <stdint.h>

// Writes the uninstaller into file (open for writing, empty): the stub
// (the program file up to BlockOffset) with the StubPatchList item at
// patchOffset applied (read into a buffer of patchBufferSize bytes), then
// the data item that follows that list. False when any of it fails.
bool WriteUninstallerFile(HANDLE file, int32_t patchOffset, int32_t patchBufferSize);
