// The item reader's steps, shared by the reader (reader.cpp) and the thread
// that decodes an LZMA stream's second part (part_ahead.cpp): the decoder
// gets the compressed input in chunks and fills output windows, which
// collect in a batch before they go to the cache in one write.
#pragma once

#include <stdint.h>

constexpr int32_t InputChunk = 0x4000;
constexpr int32_t OutputWindowSize = 0x8000;
// Windows gathered before they are written (the fuzz target makes it small).
#ifndef KOVA_READER_BATCH_WINDOWS
#define KOVA_READER_BATCH_WINDOWS 32
#endif
constexpr int32_t BatchSize = KOVA_READER_BATCH_WINDOWS * OutputWindowSize;
// Stream positions are 32-bit; a stream that decodes to more is damaged.
constexpr int32_t StreamLimit = 0x7FFFFFFF;
