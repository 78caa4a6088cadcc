// Dictionary memory for host tools (kovac inspect, tests): the C heap.
#include <cstdlib>

#include "decompress/lzma_stream.h"

void* LzmaAllocate(uint32_t bytes) { return std::malloc(bytes); }

void LzmaFree(void* block) { std::free(block); }
