// Bounded access to the loaded script. The loader checks that the blocks lie
// inside the header item and that the code positions of callbacks, pages
// and sections are inside the instruction table; everything that is only
// known when it is used (jump targets, StringRefs in operands, LangString
// and variable numbers) is checked here, at use.
#pragma once

#include "datablock/loaded_script.h"
#include "engine/state.h"

// Instructions that really exist in block 2.
inline int32_t CodeCount() {
  const RuntimeBlock& block = Blocks[BlockCode];
  if (!Header || !block.data || block.count <= 0) return 0;
  int32_t fit = block.bytes / (int32_t)sizeof(Instruction);
  return block.count < fit ? block.count : fit;
}

// LangStrings per LangTable.
inline int32_t LangStringCount() {
  if (!Header || !CurrentLangStrings || Header->langTableSize < LangTableFixedSize) return 0;
  return (Header->langTableSize - LangTableFixedSize) / 4;
}

// The plain (never expanded) text at a StringBlock offset, or "" when the
// offset is outside the block or its text does not end inside it.
inline const char* PlainString(int32_t offset) {
  const RuntimeBlock& block = Blocks[BlockStrings];
  if (!Header || !block.data || offset < 0 || offset >= block.bytes) return "";
  const char* text = (const char*)block.data + offset;
  for (int32_t i = offset; i < block.bytes; i++) {
    if (!block.data[i]) return text;
  }
  return "";
}
