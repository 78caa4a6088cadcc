// Deletion of files, patterns and folders for the script, with its status
// lines and error counting, and reboot moves that the script's state counts.
#pragma once

#include <stdint.h>

// Deletes per DeleteFlag* bits (datablock/layout.h); path is a writable
// 1024-byte buffer that is changed. Logs each file and folder removed or
// left to the reboot; failures raise ErrorCount.
void DeletePath(char* path, uint32_t flags);
// MoveOnReboot (platform/reboot_move.h) that raises RebootPending when the
// operation is scheduled; returns whether it is.
bool ScheduleOnReboot(const char* existing, const char* newName);
