// Random access to the data block's items through the unpack cache: the
// stream is decompressed lazily, at most once, into a delete-on-close file.
// Portable: files are the platform's handles (void*, a HANDLE in the stub),
// reached through reader_io.h.
#pragma once

#include <stdint.h>

// The codec bit (BlockFlagLzma or 0) of the streams this stub decodes.
extern const uint32_t ReaderCodecFlag;

// Results besides byte counts.
enum : int32_t {
  ReadErrorInput = -1,  // reading the program file failed
  ReadErrorWrite = -2,  // writing the cache or the output file failed
  ReadErrorData = -3,   // damaged or truncated data
};

// Reads the item at dataOffset (-1: at the current read position). With no
// buffer the whole item is copied into outFile (a failed read may have
// written part of it there); with a buffer at most bufferSize bytes go into
// it. Returns the bytes delivered or an error; after an error the read
// position is undefined, so the next read names its item.
// Once a write to the cache has failed, every later read fails (with
// ReadErrorWrite, or ReadErrorData for an offset past any stream): the cache
// no longer follows the stream.
int32_t ReadDataItem(int32_t dataOffset, void* outFile, void* buffer, int32_t bufferSize);
// Makes the cache hold the stream up to the read position + need.
int32_t UnpackUpTo(int32_t need);
// Prepares the reader for a block: cache file, compressed range.
void ReaderStart(void* cache, int32_t inputPosition, int32_t inputEnd);
// Current read position (stream offset of the next read).
int32_t ReaderPosition();
// Number of decompressor steps made so far (lets tests see that an item
// that is already in the cache is not decompressed again).
int32_t ReaderDecompressCalls();
