// Writing an installer: the stub, padded to a multiple of 512 bytes, then
// the data block (DataBlockHeader, compressed stream, CRC-32 trailer).
//
// The decompressed stream is the header item followed by the data items;
// each item is a 4-byte length and its bytes. The writer streams: items are
// cut into 900000-byte blocks that are compressed in parallel and written in
// order, so memory stays bounded however large the payload is, and the
// output is byte-identical whatever the thread count.
//
// Use: construct, AddItem/AddFileItem in stream order (the header item
// first), then Finish. Any error throws kovac::BuildError; the caller
// deletes the partial output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "builder/compress/codec.h"  // LZMA hook

namespace kovac {

struct BuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct WriterOptions {
  uint32_t flags = 0;  // DataBlockHeader flags (BlockFlag*) but the codec bit
  CodecChoice codec;   // LZMA hook: the stream's codec; it sets the codec bit
  int threads = 0;     // 0: all cores
  // Called with (bytes of stream consumed, total expected) while compressing.
  std::function<void(uint64_t, uint64_t)> progress;
  uint64_t expectedStreamSize = 0;  // for progress (and, LZMA hook, the LZMA segment size)
  // Name of the output file, used in error messages.
  std::string outputName;
  // The stub is not written, only counted: the output gets the data block
  // alone, but its header stands for offset B (the padded stub size) and
  // its CRC covers the stub from byte 512 as if it preceded the block. This
  // is the uninstaller's block: the installer later writes it behind the
  // (patched) stub, and its trailer must cover that stub.
  bool stubForCrcOnly = false;
  // Largest file and decompressed stream accepted; both are signed 32-bit
  // in the format. Tests lower it to reach the limit cheaply.
  uint64_t sizeLimit = 0x7FFFFFFF;
};

class DataBlockWriter {
 public:
  // stub: the stub executable's bytes (padded here to a multiple of 512);
  // empty for a data block on its own (an uninstaller's block, stored as an
  // item and appended to the stub later by the installer).
  DataBlockWriter(std::FILE* out, const std::vector<uint8_t>& stub,
                  int32_t headerItemSize, const WriterOptions& options);
  ~DataBlockWriter();
  DataBlockWriter(const DataBlockWriter&) = delete;
  DataBlockWriter& operator=(const DataBlockWriter&) = delete;

  // Appends one item (length field and bytes) to the stream.
  void AddItem(const void* data, size_t size);
  // Appends one item whose bytes are read from a file, in pieces.
  void AddFileItem(const std::string& path, uint64_t expectedSize);
  // Writes the end marker, the final DataBlockHeader and the CRC trailer
  // (unless BlockFlagNoCrc). Returns the bytes written to out in all.
  uint64_t Finish();

  // Stream size so far (the data offset of the next item is this minus
  // 4 + headerItemSize).
  uint64_t StreamSize() const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace kovac
