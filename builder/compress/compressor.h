// The build tool's compressor for the data block's stream.
//
// Format: bzip2 block bodies, each preceded by the 8-bit marker 0x31, ended
// by the 8-bit marker 0x17; no stream header, no CRCs; bits MSB-first, the
// end marker's byte padded with zero bits. Each block holds up to 900000
// bytes after the initial run-length stage, and runs never cross blocks, so
// blocks are independent: StreamCompressor encodes them on worker threads
// and writes them in order, and its output does not depend on the thread
// count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "builder/compress/block_encoder.h"

namespace kovac {

class StreamCompressor {
 public:
  // Receives the compressed stream in order, in pieces of any size. May
  // throw; the exception comes out of Write or Finish.
  using Sink = std::function<void(const uint8_t* data, size_t size)>;
  // Told about every block once it is written: the count of input bytes the
  // block holds and the bit range of its body (after the block marker) in
  // the compressed stream.
  struct BlockInfo {
    uint64_t inputBytes;
    uint64_t bodyBitStart;
    uint64_t bodyBitEnd;
  };
  using BlockObserver = std::function<void(const BlockInfo&)>;

  // threads: worker threads (0: one per core; 1: all work on the caller's
  // thread).
  StreamCompressor(int threads, Sink sink, BlockObserver observer = nullptr);
  ~StreamCompressor();
  StreamCompressor(const StreamCompressor&) = delete;
  StreamCompressor& operator=(const StreamCompressor&) = delete;

  void Write(const void* data, size_t size);
  // Compresses what is left, writes the end marker and pads its byte.
  void Finish();

  uint64_t InputBytes() const { return inputBytes_; }
  // Input bytes whose compressed form has reached the sink.
  uint64_t InputBytesWritten() const { return inputWritten_; }
  // Compressed bytes handed to the sink.
  uint64_t OutputBytes() const { return outputBytes_; }
  int Threads() const { return threads_; }
  // The most blocks held at once (waiting, being encoded or waiting to be
  // written), besides the one being filled.
  int MaxBlocksInFlight() const { return maxInFlight_; }

 private:
  struct Job;
  struct Shared;

  void FlushRun();
  void SubmitBlock();
  void DrainCompleted(size_t keep);
  void Emit(Job& job);
  void PutBits(uint32_t value, int count);
  void AppendBits(const uint8_t* bits, uint64_t count);
  void FlushOutput();
  std::unique_ptr<Job> TakeFreeJob();

  int threads_;
  int maxInFlight_;
  Sink sink_;
  BlockObserver observer_;
  std::unique_ptr<Shared> shared_;
  std::unique_ptr<Job> current_;
  std::unique_ptr<BlockEncoderWorkspace> inlineWorkspace_;

  // Initial run-length stage: the pending run.
  int runByte_ = -1;
  int runLength_ = 0;

  // Output bit stream.
  uint64_t bitAccumulator_ = 0;
  int bitCount_ = 0;  // bits in the accumulator not yet stored (< 8)
  std::unique_ptr<uint8_t[]> outBuffer_;
  size_t outUsed_ = 0;
  uint64_t outputBits_ = 0;

  uint64_t inputBytes_ = 0;
  uint64_t inputWritten_ = 0;
  uint64_t outputBytes_ = 0;
  bool finished_ = false;
};

// Compresses a whole buffer (convenience for tests and small items).
std::vector<uint8_t> CompressBuffer(const void* data, size_t size, int threads = 1);

}  // namespace kovac
