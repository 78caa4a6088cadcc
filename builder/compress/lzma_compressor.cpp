// The LZMA stream compressor: the caller's thread filters the input, cuts
// it into segments and writes finished segments in order; worker threads
// run liblzma's raw LZMA2 encoder on one segment each, primed with the
// input before the segment.
#include "builder/compress/lzma_compressor.h"

#include <lzma.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "datablock/layout.h"

namespace kovac {
namespace {

// Segments hold four dictionaries: the encoder of each segment reads one
// dictionary before it again (to prime its match finder), a quarter more
// work, and a payload of some tens of megabytes already spreads over
// several threads.
constexpr uint64_t SegmentDictionaries = 4;
constexpr uint64_t SegmentUnit = 1u << 20;
// Reading the dictionary's worth of input before a segment costs about as
// much as compressing a fourth of it (on the benchmark corpus); the first
// segment, which reads nothing before it, is longer by a quarter of what
// the second one reads (in whole megabytes, rounded down), so that with two
// segments on two threads both end at about the same time (measured: the
// bytes that move from the second segment to the first are mostly cheaper
// to compress than the average).
constexpr uint64_t FirstSegmentBonus = 4;
// The first of two parts holds this share (in percent) of the expected
// input: the stub's first thread decodes it and also writes the files.
constexpr uint64_t FirstPartPercent = 45;
// The cut goes no further than this from its planned place (the input in
// between, and a dictionary's worth more, waits in memory until it is
// fixed).
constexpr uint64_t MaxCutSpread = 16u << 20;
// Input waits here for the x86 filter.
constexpr size_t FilterStageSize = 1u << 16;

// liblzma's level 9 settings (bt4 match finder, normal mode), with the
// dictionary given.
lzma_options_lzma EncoderOptions(uint32_t dictionary) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 9)) throw std::runtime_error("liblzma has no level 9 settings");
  options.dict_size = dictionary;
  return options;
}

std::string LzmaError(lzma_ret r) {
  switch (r) {
    case LZMA_MEM_ERROR:
      return "out of memory";
    case LZMA_OPTIONS_ERROR:
      return "unsupported settings";
    default:
      return "error " + std::to_string(static_cast<int>(r));
  }
}

}  // namespace

struct LzmaStreamCompressor::Job {
  // The input before the segment (the encoder's preset dictionary, at most
  // a dictionary's worth), then the segment.
  std::unique_ptr<uint8_t[]> input;
  size_t preceding = 0;
  size_t length = 0;  // of the segment
  size_t limit = 0;   // the segment's full length
  std::vector<uint8_t> output;
  bool done = false;
};

struct LzmaStreamCompressor::Shared {
  std::mutex mutex;
  std::condition_variable workReady;
  std::condition_variable jobDone;
  std::deque<Job*> queue;                     // waiting for a worker
  std::deque<std::unique_ptr<Job>> inFlight;  // submitted, in stream order
  std::vector<std::thread> workers;
  bool stop = false;
  std::exception_ptr error;
  // Fixed once the first segment is submitted, before any worker runs.
  uint32_t dictionary = 0;

  // Compresses one segment: LZMA2 chunks without the encoder's end marker
  // (the stream has one at its end). The first segment's first chunk
  // resets the dictionary; a later segment's encoder starts with the input
  // before it in its dictionary, and its first chunk keeps the dictionary.
  void Encode(Job& job, lzma_stream* strm) const {
    lzma_options_lzma options = EncoderOptions(dictionary);
    if (job.preceding) {
      options.preset_dict = job.input.get();
      options.preset_dict_size = static_cast<uint32_t>(job.preceding);
    }
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_ret r = lzma_raw_encoder(strm, filters);
    if (r != LZMA_OK) throw std::runtime_error("liblzma cannot start its encoder: " + LzmaError(r));
    job.output.resize(job.length / 4 + 4096);
    strm->next_in = job.input.get() + job.preceding;
    strm->avail_in = job.length;
    size_t used = 0;
    for (;;) {
      strm->next_out = job.output.data() + used;
      strm->avail_out = job.output.size() - used;
      r = lzma_code(strm, LZMA_FINISH);
      used = job.output.size() - strm->avail_out;
      if (r == LZMA_STREAM_END) break;
      if (r != LZMA_OK) throw std::runtime_error("liblzma's encoder failed: " + LzmaError(r));
      if (strm->avail_out == 0) job.output.resize(job.output.size() * 2);
    }
    if (used == 0 || job.output[used - 1] != LzmaChunkEnd)
      throw std::runtime_error("liblzma's encoder wrote no end marker");
    job.output.resize(used - 1);
    job.output.shrink_to_fit();
    if (!job.output.empty()) {
      if (LzmaChunkResetsDictionary(job.output[0]) != (job.preceding == 0))
        throw std::runtime_error("liblzma's encoder did not continue the dictionary as asked");
    }
  }

  void WorkerLoop() {
    lzma_stream strm = LZMA_STREAM_INIT;
    for (;;) {
      Job* job;
      {
        std::unique_lock<std::mutex> lock(mutex);
        workReady.wait(lock, [&] { return stop || !queue.empty(); });
        if (stop) break;
        job = queue.front();
        queue.pop_front();
      }
      std::exception_ptr failure;
      try {
        Encode(*job, &strm);
      } catch (...) {
        failure = std::current_exception();
      }
      job->input.reset();
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (failure && !error) error = failure;
        job->done = true;
      }
      jobDone.notify_all();
    }
    lzma_end(&strm);
  }
};

size_t LzmaStreamCompressor::SegmentSize(uint32_t dictionary, uint64_t expectedSize) {
  uint64_t size = SegmentDictionaries * dictionary;
  if (expectedSize) {
    uint64_t half = (expectedSize / 2 + SegmentUnit - 1) / SegmentUnit * SegmentUnit;
    if (half < size) size = half;
  }
  return static_cast<size_t>(size < SegmentUnit ? SegmentUnit : size);
}

size_t LzmaStreamCompressor::FirstSegmentSize(uint32_t dictionary, uint64_t expectedSize) {
  const uint64_t size = SegmentSize(dictionary, expectedSize);
  const uint64_t read = size < dictionary ? size : dictionary;  // before the second segment
  return static_cast<size_t>(size + read / FirstSegmentBonus / SegmentUnit * SegmentUnit);
}

uint64_t LzmaStreamCompressor::SecondPartStart(uint32_t dictionary, uint64_t expectedSize) {
  if (expectedSize < 2ull * dictionary || expectedSize < 2 * SegmentUnit) return 0;
  const uint64_t at = expectedSize * FirstPartPercent / 100 / SegmentUnit * SegmentUnit;
  return at < SegmentUnit ? SegmentUnit : at;
}

size_t LzmaStreamCompressor::PartSegmentSize(uint32_t dictionary, uint64_t expectedSize,
                                             uint64_t secondPart, uint64_t start) {
  const bool first = start < secondPart;
  const uint64_t length =
      first ? secondPart : std::max<uint64_t>(expectedSize, secondPart + SegmentUnit) - secondPart;
  const uint64_t most = SegmentDictionaries * dictionary;
  const uint64_t count = (length + most - 1) / most;
  uint64_t size = ((length + count - 1) / count + SegmentUnit - 1) / SegmentUnit * SegmentUnit;
  if (first && start + size > secondPart) size = secondPart - start;
  return static_cast<size_t>(size);
}

size_t LzmaStreamCompressor::SegmentAt(uint64_t start) const {
  // (Before the cut is fixed, the segments follow the planned one; input
  // past the first candidate waits, so the segment that holds it is still
  // open when the cut is fixed, and ends there.)
  const uint64_t cut = secondPart_ ? secondPart_ : plannedPart_;
  if (!cut) return start == 0 ? firstSegmentSize_ : segmentSize_;
  return PartSegmentSize(settings_.dictionary, expectedSize_, cut, start);
}

uint32_t LzmaStreamCompressor::StreamDictionary(uint64_t bytes) {
  for (uint8_t code = 0; code < LzmaMaxDictionaryCode; code++)
    if (LzmaDictionarySize(code) >= bytes) return LzmaDictionarySize(code);
  return LzmaDictionarySize(LzmaMaxDictionaryCode);
}

uint8_t LzmaStreamCompressor::DictionaryCode(uint32_t size) {
  uint8_t code = 0;
  while (code < LzmaMaxDictionaryCode && LzmaDictionarySize(code) < size) code++;
  return code;
}

LzmaStreamCompressor::LzmaStreamCompressor(const LzmaSettings& settings, int threads, Sink sink,
                                           uint64_t expectedSize)
    : settings_(settings), sink_(std::move(sink)), expectedSize_(expectedSize), shared_(new Shared) {
  if (threads <= 0) {
    unsigned cores = std::thread::hardware_concurrency();
    threads = cores == 0 ? 1 : static_cast<int>(cores);
  }
  threads_ = threads;
  settings_.dictionary = StreamDictionary(settings.dictionary);
  segmentSize_ = SegmentSize(settings_.dictionary, expectedSize);
  firstSegmentSize_ = FirstSegmentSize(settings_.dictionary, expectedSize);
  plannedPart_ = SecondPartStart(settings_.dictionary, expectedSize);
  if (plannedPart_) {
    const uint64_t spread = std::min<uint64_t>(
        std::max<uint64_t>(expectedSize / 10 / SegmentUnit * SegmentUnit, SegmentUnit), MaxCutSpread);
    firstCandidate_ = plannedPart_ > spread ? plannedPart_ - spread : SegmentUnit;
    lastCandidate_ = plannedPart_ + spread;
    const uint64_t firstAnchor = firstCandidate_ - std::min<uint64_t>(firstCandidate_, settings_.dictionary);
    finder_.reset(new PartBoundaryFinder(firstAnchor));
  }
  if (settings_.x86) {
    X86FilterReset(&filter_, 0);
    filterStage_.reset(new uint8_t[FilterStageSize]);
  }
  if (threads_ > 1) {
    for (int i = 0; i < threads_; ++i) {
      shared_->workers.emplace_back([s = shared_.get()] { s->WorkerLoop(); });
    }
  }
}

LzmaStreamCompressor::~LzmaStreamCompressor() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->workReady.notify_all();
  for (std::thread& t : shared_->workers) t.join();
}

void LzmaStreamCompressor::Out(const uint8_t* data, size_t size) {
  if (size == 0) return;
  sink_(data, size);
  outputBytes_ += size;
}

void LzmaStreamCompressor::Write(const void* data, size_t size) {
  if (finished_) throw std::logic_error("LzmaStreamCompressor::Write after Finish");
  const uint8_t* p = static_cast<const uint8_t*>(data);
  inputBytes_ += size;
  if (finder_) {
    // Input before the first candidate goes on; from there it waits until
    // a dictionary's worth past the last candidate has come.
    const uint64_t at = finder_->Position();
    finder_->Feed(p, size);
    const size_t before =
        at < firstCandidate_ ? static_cast<size_t>(std::min<uint64_t>(firstCandidate_ - at, size)) : 0;
    Filter(p, before);
    waiting_.insert(waiting_.end(), p + before, p + size);
    if (finder_->Position() >= lastCandidate_ + settings_.dictionary) PlaceSecondPart();
    return;
  }
  Filter(p, size);
}

void LzmaStreamCompressor::PlaceSecondPart() {
  const uint64_t end = finder_->Position();
  secondPart_ = finder_->Choose(firstCandidate_, std::min(lastCandidate_, end > 0 ? end - 1 : 0), SegmentUnit,
                                settings_.dictionary, plannedPart_);
  plannedPart_ = 0;
  finder_.reset();
  // The segment that is open ends at the cut, if it would reach past it;
  // one that opens there (still empty) starts again with nothing before it.
  if (current_ && secondPart_) {
    if (submitted_ == secondPart_) current_.reset();
    else if (submitted_ + current_->limit > secondPart_)
      current_->limit = static_cast<size_t>(secondPart_ - submitted_);
  }
  std::vector<uint8_t> waiting;
  waiting.swap(waiting_);
  Filter(waiting.data(), waiting.size());
}

void LzmaStreamCompressor::Filter(const uint8_t* p, size_t size) {
  if (!settings_.x86) {
    Append(p, size);
    return;
  }
  // The filter runs over each part, across segment boundaries: what it
  // cannot finish yet waits for the next bytes. At the end of the first
  // part those bytes stay as they are, and the filter starts afresh.
  while (size > 0) {
    size_t n = FilterStageSize - filterHave_;
    if (n > size) n = size;
    if (filterIn_ < secondPart_ && filterIn_ + n > secondPart_)
      n = static_cast<size_t>(secondPart_ - filterIn_);
    std::memcpy(filterStage_.get() + filterHave_, p, n);
    filterHave_ += n;
    filterIn_ += n;
    p += n;
    size -= n;
    size_t done = X86FilterEncode(&filter_, filterStage_.get(), static_cast<uint32_t>(filterHave_));
    if (secondPart_ && filterIn_ == secondPart_) {
      done = filterHave_;
      X86FilterReset(&filter_, static_cast<uint32_t>(secondPart_));
    }
    Append(filterStage_.get(), done);
    std::memmove(filterStage_.get(), filterStage_.get() + done, filterHave_ - done);
    filterHave_ -= done;
  }
}

void LzmaStreamCompressor::Append(const uint8_t* p, size_t size) {
  while (size > 0) {
    if (!current_) {
      current_.reset(new Job);
      current_->limit = SegmentAt(submitted_);
      current_->input.reset(new uint8_t[current_->limit]);
    }
    Job& job = *current_;
    size_t n = job.limit - job.length;
    if (n > size) n = size;
    std::memcpy(job.input.get() + job.preceding + job.length, p, n);
    job.length += n;
    p += n;
    size -= n;
    if (job.length == job.limit) Submit(false);
  }
}

void LzmaStreamCompressor::Submit(bool last) {
  std::unique_ptr<Job> job = std::move(current_);
  if (dictionary_ == 0) {
    // The header states the dictionary once the first segment is complete:
    // no larger than the stream, as far as it is known by then (the whole
    // stream when this is the last segment, else the expected size).
    dictionary_ = settings_.dictionary;
    if (last || expectedSize_) {
      uint64_t reach = last ? job->length : std::max<uint64_t>(expectedSize_, job->length);
      if (reach < dictionary_) dictionary_ = StreamDictionary(reach);
    }
    shared_->dictionary = dictionary_;
    const uint8_t header[LzmaStreamHeaderSize] = {
        static_cast<uint8_t>(settings_.x86 ? LzmaFilterX86 : LzmaFilterNone), DictionaryCode(dictionary_)};
    Out(header, sizeof header);
  }
  submitted_ += job->length;
  if (!last) {
    // The next segment's encoder starts from the dictionary's worth of
    // input before it, which may reach back into this job's own preceding
    // input when segments are shorter than the dictionary; the second
    // part's first segment starts from nothing.
    const size_t have = job->preceding + job->length;
    const size_t keep =
        secondPart_ && submitted_ == secondPart_ ? 0 : have < dictionary_ ? have : dictionary_;
    current_.reset(new Job);
    current_->limit = SegmentAt(submitted_);
    current_->input.reset(new uint8_t[keep + current_->limit]);
    current_->preceding = keep;
    std::memcpy(current_->input.get(), job->input.get() + have - keep, keep);
  }
  if (threads_ == 1) {
    lzma_stream strm = LZMA_STREAM_INIT;
    try {
      shared_->Encode(*job, &strm);
    } catch (...) {
      lzma_end(&strm);
      throw;
    }
    lzma_end(&strm);
    Emit(*job);
    return;
  }
  Job* raw = job.get();
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->inFlight.push_back(std::move(job));
    shared_->queue.push_back(raw);
  }
  shared_->workReady.notify_one();
  while (shared_->inFlight.size() > static_cast<size_t>(threads_)) WaitAndEmitOldest();
}

void LzmaStreamCompressor::WaitAndEmitOldest() {
  std::unique_ptr<Job> job;
  {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->jobDone.wait(lock, [&] { return shared_->error || shared_->inFlight.front()->done; });
    if (shared_->error) std::rethrow_exception(shared_->error);
    job = std::move(shared_->inFlight.front());
    shared_->inFlight.pop_front();
  }
  Emit(*job);
}

void LzmaStreamCompressor::Emit(Job& job) {
  Out(job.output.data(), job.output.size());
  inputWritten_ += job.length;
}

void LzmaStreamCompressor::Finish() {
  if (finished_) throw std::logic_error("LzmaStreamCompressor::Finish called twice");
  if (finder_) PlaceSecondPart();  // the input ended before the candidates' reach
  // The filter's last bytes stay as they are.
  Append(filterStage_.get(), filterHave_);
  filterHave_ = 0;
  if (current_ && current_->length == 0 && dictionary_ != 0) current_.reset();  // nothing followed
  if (current_ || dictionary_ == 0) {
    if (!current_) current_.reset(new Job);  // an empty stream still has a header
    Submit(true);
  }
  while (!shared_->inFlight.empty()) WaitAndEmitOldest();
  const uint8_t end = LzmaChunkEnd;
  Out(&end, 1);
  finished_ = true;
}

}  // namespace kovac
