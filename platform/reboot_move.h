// File operations carried out at the next system start.
#pragma once

// Renames existing to newName at the next reboot, or deletes it when newName
// is null: through MoveFileExA, or through wininit.ini where the system
// lacks it or refuses. Returns whether the operation is scheduled.
bool MoveOnReboot(const char* existing, const char* newName);
// Writes the operation into the Windows folder's wininit.ini instead of
// asking the system (the fallback for systems without MoveFileExA).
// Returns whether the file now holds it.
bool MoveOnRebootWininit(const char* existing, const char* newName);
