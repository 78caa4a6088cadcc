// Deletion of files, patterns and folders, and operations at the next reboot.
#pragma once

#include <stdint.h>

// Deletes per DeleteFlag* bits (datablock/layout.h); path is a writable
// 1024-byte buffer that is changed. Failures raise ErrorCount.
void DeletePath(char* path, uint32_t flags);
// Renames existing to newName at the next reboot, or deletes it when newName
// is null. Raises RebootPending.
void MoveOnReboot(const char* existing, const char* newName);
// Writes the operation into the Windows folder's wininit.ini instead of
// asking the system (the fallback for systems without MoveFileExA).
void MoveOnRebootWininit(const char* existing, const char* newName);
