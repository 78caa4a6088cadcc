// The installer run between a verified data block and the exit sequence.
#pragma once

#include <stdint.h>

// Chooses the language and install folder, runs the start-up callback, then
// installs silently or shows the wizard. Returns the run result.
int32_t RunInstaller();
