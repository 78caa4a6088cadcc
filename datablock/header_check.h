// The checks a data block header and a script header item must pass before
// anything in them is trusted. Portable (no Win32, no C library): the stub
// runs them at start-up, the host tests and a fuzzer run them on their own.
#pragma once

#include <stdint.h>

#include "datablock/layout.h"

// Largest header item accepted: far beyond any real script (it would hold
// some 200000 components or nine million instructions), small enough that a
// damaged size never asks for gigabytes of zeroed memory.
constexpr int32_t MaxHeaderItemSize = 256 * 1024 * 1024;

// True when the 28 bytes are a DataBlockHeader: flags below BlockFlagLimit,
// the signature and the magic.
bool IsDataBlockHeader(const DataBlockHeader& h);

// The sizes of a DataBlockHeader found with remaining bytes of the file from
// its own offset on: the block ends inside the file and holds at least its
// header (and trailer, unless its own flags say there is none), and the
// header item size is from 1 to MaxHeaderItemSize. Anything else can only
// come from damage.
bool DataBlockSizesFit(const DataBlockHeader& h, int32_t remaining);

// End of the string block inside a header item of size bytes: its count is
// not used, so it runs from its offset to the next block that starts after
// it, or to the end of the item. Only meaningful for an item that holds
// together.
int32_t StringBlockEnd(const ScriptHeader* h, int32_t size);

// The build tool writes every block inside the header item, with record
// counts that fit, code positions inside the instruction table, at least one
// LangTable and a string block whose last byte ends a text. A header item
// (size bytes at item) that breaks any of this is treated as a damaged
// installer rather than trusted.
bool HeaderHoldsTogether(const uint8_t* item, int32_t size);
