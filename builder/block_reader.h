// Reading a data block back out of an installer: finding its header,
// checking its CRC, decompressing its stream and splitting the stream into
// the header item and the data items. Used by kovac inspect and by tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "datablock/layout.h"

namespace kovac {

// Reads size bytes at an offset of the image being read; false when they
// are not there.
using ByteReader = std::function<bool(uint64_t offset, void* buffer, size_t size)>;

struct ItemInfo {
  int32_t dataOffset = 0;
  int32_t length = 0;
  std::string bytes;  // kept for items the caller looks into
};

struct BlockInfo {
  bool located = false;  // a header was found (the fields below are set)
  bool crcChecked = false;
  uint64_t offset = 0;  // file offset B: the stub is everything before it
  DataBlockHeader header{};
  bool crcPresent = false;
  bool crcOk = false;
  uint32_t crcStored = 0, crcComputed = 0;
  std::string headerItem;
  std::vector<ItemInfo> items;
  uint64_t streamSize = 0;
  std::string codec;  // the codec and its settings, as the stream states them
  // An LZMA stream's parts (each starts with a chunk that resets the
  // dictionary and needs nothing before it; the installer decodes a second
  // part on another processor): where each starts, in the decoded stream
  // and in the compressed one (offset 0: the stream's header).
  struct Part {
    uint64_t position = 0;
    uint64_t packedOffset = 0;
  };
  std::vector<Part> lzmaParts;
};

struct BlockReadOptions {
  // Decides, once the header item has been read, whether to keep the bytes
  // of the item at a data offset (null: keep none).
  std::function<bool(const BlockInfo& sofar, int32_t dataOffset)> keep;
  // The CRC of what precedes the block in the file it will be part of, when
  // that is not in the image being read (an uninstaller's block read out of
  // its installer: its stub from byte 512 on).
  bool crcSeeded = false;
  uint32_t crcSeed = 0;
};

// Finds the block (at a multiple of 512) in an image of size bytes and reads
// it. On failure, out->located tells whether a header was found.
bool ReadBlock(const ByteReader& read, uint64_t size, const BlockReadOptions& options, BlockInfo* out,
               std::string* error);

// The same for an image held in memory. keepAll: keep every item's bytes.
bool ReadDataBlock(const std::string& file, BlockInfo* out, std::string* error, bool keepAll = false);

}  // namespace kovac
