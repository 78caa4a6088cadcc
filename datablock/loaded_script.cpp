/*
 * Storage for the loaded script's header pointer, block table and data offsets.
 */
#include "datablock/loaded_script.h"

ScriptHeader* Header;
RuntimeBlock Blocks[BlockTableSize];
int32_t DataStart;
int32_t HeaderItemSize;
int32_t UninstallerMode;
