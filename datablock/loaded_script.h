// The loaded script: the header item in memory and the run-time block table
// that LoadScriptHeader (datablock/header_load.h) publishes. Every other
// part reads the script through these; they are never freed.
#pragma once

#include <stdint.h>

#include "datablock/layout.h"

// One run-time block: a real pointer (the stored 32-bit offsets cannot hold
// an address on x86_64) and its record count. Entry BlockData holds no
// pointer; its dataStart is the stream position of data offset 0.
struct RuntimeBlock {
  uint8_t* data;
  int32_t count;
  int32_t bytes;  // bytes from data to the end of the header item; for the
                  // string block: its own extent (up to the next block)
};

extern ScriptHeader* Header;           // null until loaded; never freed
extern RuntimeBlock Blocks[BlockTableSize];
extern int32_t DataStart;              // 4 + header item size
extern int32_t HeaderItemSize;
extern int32_t UninstallerMode;        // raised for an uninstaller's block

// Typed access to the loaded blocks.
inline PageRecord* Pages() { return (PageRecord*)Blocks[BlockPages].data; }
inline SectionRecord* Sections() { return (SectionRecord*)Blocks[BlockSections].data; }
inline Instruction* Code() { return (Instruction*)Blocks[BlockCode].data; }
inline const char* Strings() { return (const char*)Blocks[BlockStrings].data; }
