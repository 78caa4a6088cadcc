// Dictionary memory for the stub: reserved and committed from the system
// when the stream's header names its size; pages that the stream never
// reaches are never touched. It lives until the process ends.
#include <windows.h>

#include "decompress/lzma_stream.h"

void* LzmaAllocate(uint32_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void LzmaFree(void* block) { VirtualFree(block, 0, MEM_RELEASE); }
