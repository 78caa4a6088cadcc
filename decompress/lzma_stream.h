// Resumable decoder of the data block's LZMA stream (datablock/layout.h):
// the two-byte stream header, the chunk decoder and the x86 filter behind
// one entry point with the same contract as the block-sorting
// decompressor's DecompressStep:
//  - Call LzmaUnpackReset once, then LzmaUnpackStep repeatedly with
//    nextIn/availIn and nextOut/availOut set. Any split of the input and
//    any window sizes give the same output.
//  - LzmaUnpackStep returns 0 (input used up or window full; call again),
//    4 (the end marker has been read and all output written), -1 (called
//    again after that) or -4 (damaged data, or no memory for the
//    dictionary; final). Output goes only between nextOut and
//    nextOut + availOut; the cursors are advanced past what was used.
//  - The dictionary is allocated when the stream header has been read,
//    through LzmaAllocate; LzmaUnpackRelease gives it back.
// Portable: no Win32, no C library.
#pragma once

#include <stdint.h>

#include "decompress/lzma_decoder.h"
#include "decompress/lzma_x86.h"

// Memory for the dictionary, provided by the program that embeds the
// decoder (the stub takes it from the system, host tools from the heap).
// Null when there is none.
void* LzmaAllocate(uint32_t bytes);
void LzmaFree(void* block);

// Decoded bytes wait here for the x86 filter, which needs to see four
// bytes ahead before a byte is final.
constexpr uint32_t LzmaStageSize = 0x8000;

struct LzmaUnpackState {
  const uint8_t* nextIn;
  uint32_t availIn;
  uint8_t* nextOut;
  uint32_t availOut;
  uint8_t phase;
  uint8_t headerHave;
  uint8_t header[2];
  uint8_t* dictionary;
  uint32_t origin;  // stream position of the first byte decoded
  // Filter stage: [stageBegin, stageDone) final, [stageDone, stageEnd)
  // waiting for the bytes after them.
  uint32_t stageBegin, stageDone, stageEnd;
  X86Filter x86;
  LzmaDecoder decoder;
  uint8_t stage[LzmaStageSize];
};

// Prepares for a new stream (forgets, without freeing, any dictionary).
void LzmaUnpackReset(LzmaUnpackState* s);
// The same for the stream's header followed by the chunks of a later part
// of the stream (its first chunk resets the dictionary) that starts at
// stream position `origin`: the x86 filter counts positions from there.
void LzmaUnpackResetAt(LzmaUnpackState* s, uint32_t origin);
// Decodes until the input is used up or the window is full; see above.
int LzmaUnpackStep(LzmaUnpackState* s);
// Frees the dictionary (host tools that decode more than one stream).
void LzmaUnpackRelease(LzmaUnpackState* s);
// The settings from a stream's first bytes (for tools that show them):
// false when they are not a valid stream header.
bool LzmaStreamSettings(const uint8_t* header, uint8_t* filter, uint32_t* dictionarySize);
