// kovac's LZMA stream compressor (the stream layout is in
// datablock/layout.h). With the x86 filter, the caller's thread filters the
// whole input as it comes. The input is then cut into segments of a size
// fixed by the dictionary and the expected input size (the first one a
// little longer than the others); each segment is
// compressed by liblzma's raw LZMA2 encoder on a worker thread, with the
// dictionary's worth of input before it as the encoder's preset
// dictionary, so that its matches reach back into the segments before it
// and only the first segment resets the dictionary. The segments are
// written in order behind the stream header and followed by the end
// marker. Segment boundaries depend on the settings and the sizes only, so
// the output is the same for any thread count.
//
// A stream expected to hold at least two dictionaries (and 2 MB) is cut
// into two parts that depend on nothing before them: the second part's
// first segment has no input before it, starts with a dictionary reset,
// and the x86 filter starts afresh there (the first part's last bytes stay
// as they are). The stub decodes the second part on another processor
// while it decodes the first and writes its files; the first part is
// therefore the smaller one, planned at 45 % of the expected input. The
// cut goes to the whole megabyte within a tenth of the expected input of
// that plan (at least one megabyte, at most 16) where the least repeats across it
// (part_boundary.h): the input from there on waits, unfiltered, until a
// dictionary's worth past the last candidate has come (or the input
// ends). Within each part, segments are of equal length in whole
// megabytes, at most four dictionaries.
//
// Memory: each worker holds one liblzma encoder (about 11 times the
// dictionary) and one job: a segment's input and the dictionary's worth of
// input before it; the caller's thread fills one more job; finished
// segments wait, compressed, until they are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "builder/compress/part_boundary.h"
#include "decompress/lzma_x86.h"

namespace kovac {

struct LzmaSettings {
  uint32_t dictionary = 8u << 20;  // bytes; rounded up to a size the stream can state
  bool x86 = false;                // the x86 branch filter
};

// Dictionary sizes kovac accepts.
constexpr uint32_t LzmaSmallestDictionary = 64u << 10;
constexpr uint32_t LzmaLargestDictionary = 256u << 20;

class LzmaStreamCompressor {
 public:
  using Sink = std::function<void(const uint8_t* data, size_t size)>;

  // threads: worker threads (0: one per core; 1: all work on the caller's
  // thread). expectedSize: the input's size when known in advance (0: not
  // known); it only chooses the segment size.
  LzmaStreamCompressor(const LzmaSettings& settings, int threads, Sink sink, uint64_t expectedSize = 0);
  ~LzmaStreamCompressor();
  LzmaStreamCompressor(const LzmaStreamCompressor&) = delete;
  LzmaStreamCompressor& operator=(const LzmaStreamCompressor&) = delete;

  void Write(const void* data, size_t size);
  // Compresses what is left and writes the end marker.
  void Finish();

  uint64_t InputBytes() const { return inputBytes_; }
  uint64_t InputBytesWritten() const { return inputWritten_; }
  uint64_t OutputBytes() const { return outputBytes_; }

  // Input bytes per segment: four dictionaries, but no more than half of
  // the expected input (so that two threads share even a small payload),
  // in whole megabytes, and at least one megabyte.
  static size_t SegmentSize(uint32_t dictionary, uint64_t expectedSize);
  // The first segment's: longer by a quarter of what the second segment's
  // compressor reads before it (in whole megabytes, rounded down), since
  // its own has nothing before it to read.
  static size_t FirstSegmentSize(uint32_t dictionary, uint64_t expectedSize);
  // Where the second part starts: 45 % into the expected input, in whole
  // megabytes (at least one); 0 when the stream is not cut (expected size
  // unknown, or below two dictionaries or 2 MB).
  static uint64_t SecondPartStart(uint32_t dictionary, uint64_t expectedSize);
  // The length of the segment that starts at input position `start` of a
  // stream cut at secondPart (see above).
  static size_t PartSegmentSize(uint32_t dictionary, uint64_t expectedSize, uint64_t secondPart,
                                uint64_t start);
  // The smallest dictionary size the stream can state that holds `bytes`
  // (at least 4 KB), and its code in the stream header.
  static uint32_t StreamDictionary(uint64_t bytes);
  static uint8_t DictionaryCode(uint32_t size);

 private:
  struct Job;
  struct Shared;

  // Passes input through the x86 filter (when asked for) to the segments.
  void Filter(const uint8_t* data, size_t size);
  // Adds filtered input to the segments.
  void Append(const uint8_t* data, size_t size);
  // Fixes where the second part starts and lets the input that waited for
  // it go on.
  void PlaceSecondPart();
  // The length of the segment that starts at input position `start`.
  size_t SegmentAt(uint64_t start) const;
  // Hands the current job to a worker (or compresses it at once) and
  // starts the next job with the input before it.
  void Submit(bool last);
  void Emit(Job& job);
  void WaitAndEmitOldest();
  void Out(const uint8_t* data, size_t size);

  LzmaSettings settings_;
  int threads_;
  Sink sink_;
  size_t segmentSize_;
  size_t firstSegmentSize_;
  uint64_t expectedSize_;
  uint64_t secondPart_ = 0;     // input position where the second part starts (0: one part)
  // Until it is fixed: the planned start, the candidates' range, the input
  // (from firstCandidate_ on) that waits, and the finder.
  uint64_t plannedPart_ = 0;
  uint64_t firstCandidate_ = 0, lastCandidate_ = 0;
  std::vector<uint8_t> waiting_;
  std::unique_ptr<PartBoundaryFinder> finder_;
  uint64_t submitted_ = 0;      // input bytes in segments handed on
  uint64_t filterIn_ = 0;       // input bytes given to the x86 filter
  uint32_t dictionary_ = 0;  // as stated in the header; 0 until the first segment
  std::unique_ptr<Shared> shared_;
  std::unique_ptr<Job> current_;
  // The x86 filter and the input it has not finished with (at most four
  // bytes between calls).
  X86Filter filter_;
  std::unique_ptr<uint8_t[]> filterStage_;
  size_t filterHave_ = 0;
  uint64_t inputBytes_ = 0;
  uint64_t inputWritten_ = 0;
  uint64_t outputBytes_ = 0;
  bool finished_ = false;
};

}  // namespace kovac
