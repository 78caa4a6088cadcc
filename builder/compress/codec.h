// The data block's codec as kovac chooses it: the block-sorting stream (the
// default) or the LZMA stream, set by the script's `compressor` statement
// or by --compressor. Besides the choice itself: the encoder the data block
// writer drives, and the decoder that kovac inspect reads either stream
// with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "builder/compress/lzma_compressor.h"

namespace kovac {

struct CodecChoice {
  enum Kind { BlockSort, Lzma } kind = BlockSort;
  LzmaSettings lzma;
};

// Applies a codec name ("block-sort" or "lzma") and its options (for lzma:
// dictionary=SIZE with an optional K, M or G, filter=x86 or none). Returns
// an error message, empty when all is well.
std::string ParseCodec(const std::string& name, const std::vector<std::pair<std::string, std::string>>& options,
                       CodecChoice* out);
// The command line's form of the same: NAME[,KEY=VALUE]...
std::string ParseCodecOption(const std::string& text, CodecChoice* out);
// "block-sort" or "lzma dictionary=8M filter=x86".
std::string DescribeCodec(const CodecChoice& codec);
// The DataBlockHeader flag bit of the codec.
uint32_t CodecBlockFlag(const CodecChoice& codec);
// The stub's file name for a target ("x86_64" or "x86") and codec.
std::string StubFileName(const std::string& target, const CodecChoice& codec);

// A stream compressor of either codec.
class StreamEncoder {
 public:
  using Sink = std::function<void(const uint8_t* data, size_t size)>;
  virtual ~StreamEncoder() = default;
  virtual void Write(const void* data, size_t size) = 0;
  virtual void Finish() = 0;
  // Input bytes whose compressed form has reached the sink.
  virtual uint64_t InputBytesWritten() const = 0;
};
// expectedSize: the stream's size when known (it sets the LZMA segments).
std::unique_ptr<StreamEncoder> MakeStreamEncoder(const CodecChoice& codec, int threads, StreamEncoder::Sink sink,
                                                 uint64_t expectedSize = 0);

// A resumable decoder of the stream that a block's flags name, with the
// stub decoders' contract (Step returns 0, 4, -1 or -4).
class StreamDecoder {
 public:
  const uint8_t* nextIn = nullptr;
  uint32_t availIn = 0;
  uint8_t* nextOut = nullptr;
  uint32_t availOut = 0;
  virtual ~StreamDecoder() = default;
  virtual int Step() = 0;
};
std::unique_ptr<StreamDecoder> MakeStreamDecoder(uint32_t blockFlags);
// The codec and its settings as the block's flags and the first bytes of
// its stream tell them, e.g. "lzma, dictionary 8 MB, x86 filter".
std::string DescribeStreamCodec(uint32_t blockFlags, const uint8_t* streamStart, size_t available);

}  // namespace kovac
