// The stream compressor: the initial run-length stage cuts the input into
// blocks, worker threads encode them, and the caller's thread writes them
// in order behind their block markers.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "builder/compress/compressor.h"

namespace kovac {
namespace {

// A run of one byte value is written as the value 1 to 3 times, or, from 4
// copies on, as 4 copies and a count of 0 to 255 further copies.
constexpr int RunCountBase = 4;
constexpr int LongestRun = RunCountBase + 255;
constexpr size_t OutputChunk = 1 << 16;

}  // namespace

struct StreamCompressor::Job {
  std::unique_ptr<uint8_t[]> input{new uint8_t[MaxBlockSize]};
  int32_t length = 0;
  uint64_t inputBytes = 0;  // input bytes this block stands for
  EncodedBlock encoded;
  bool done = false;
};

struct StreamCompressor::Shared {
  std::mutex mutex;
  std::condition_variable workReady;
  std::condition_variable jobDone;
  std::deque<Job*> queue;                      // waiting for a worker
  std::deque<std::unique_ptr<Job>> inFlight;   // submitted, in stream order
  std::vector<std::unique_ptr<Job>> freeJobs;  // caller's thread only
  std::vector<std::thread> workers;
  bool stop = false;
  std::exception_ptr error;

  void WorkerLoop() {
    BlockEncoderWorkspace workspace;
    for (;;) {
      Job* job;
      {
        std::unique_lock<std::mutex> lock(mutex);
        workReady.wait(lock, [&] { return stop || !queue.empty(); });
        if (stop) return;
        job = queue.front();
        queue.pop_front();
      }
      std::exception_ptr failure;
      try {
        EncodeBlock(job->input.get(), job->length, &job->encoded, &workspace);
      } catch (...) {
        failure = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (failure && !error) error = failure;
        job->done = true;
      }
      jobDone.notify_all();
    }
  }
};

StreamCompressor::StreamCompressor(int threads, Sink sink, BlockObserver observer)
    : sink_(std::move(sink)), observer_(std::move(observer)), shared_(new Shared) {
  if (threads <= 0) {
    unsigned cores = std::thread::hardware_concurrency();
    threads = cores == 0 ? 1 : static_cast<int>(cores);
  }
  threads_ = threads;
  outBuffer_.reset(new uint8_t[OutputChunk]);
  if (threads_ == 1) {
    maxInFlight_ = 0;
    inlineWorkspace_.reset(new BlockEncoderWorkspace);
  } else {
    maxInFlight_ = threads_ + 2;
    for (int i = 0; i < threads_; ++i) {
      shared_->workers.emplace_back([s = shared_.get()] { s->WorkerLoop(); });
    }
  }
  current_ = TakeFreeJob();
}

StreamCompressor::~StreamCompressor() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->workReady.notify_all();
  for (std::thread& t : shared_->workers) t.join();
}

std::unique_ptr<StreamCompressor::Job> StreamCompressor::TakeFreeJob() {
  if (shared_->freeJobs.empty()) return std::unique_ptr<Job>(new Job);
  std::unique_ptr<Job> job = std::move(shared_->freeJobs.back());
  shared_->freeJobs.pop_back();
  job->length = 0;
  job->inputBytes = 0;
  job->done = false;
  return job;
}

namespace {

// First q in [from, last) with p[q] == p[q + 1], or last. p[last] must be
// readable.
size_t NextEqualPair(const uint8_t* p, size_t from, size_t last) {
  size_t q = from;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  while (q + 8 <= last) {
    uint64_t a, b;
    std::memcpy(&a, p + q, 8);
    std::memcpy(&b, p + q + 1, 8);
    const uint64_t x = a ^ b;  // zero bytes where neighbours are equal
    const uint64_t zero = (x - ones) & ~x & highs;
    if (zero != 0) return q + __builtin_ctzll(zero) / 8;
    q += 8;
  }
#endif
  while (q < last && p[q] != p[q + 1]) ++q;
  return q;
}

}  // namespace

void StreamCompressor::Write(const void* data, size_t size) {
  if (finished_) throw std::logic_error("StreamCompressor: write after finish");
  const uint8_t* p = static_cast<const uint8_t*>(data);
  inputBytes_ += size;
  size_t i = 0;
  while (i < size) {
    if (runLength_ > 0) {
      // Extend the pending run; flush it when a different byte or the
      // longest run ends it.
      while (i < size && p[i] == runByte_ && runLength_ < LongestRun) {
        ++runLength_;
        ++i;
      }
      if (i == size) break;
      FlushRun();
      continue;
    }
    // Bytes that differ from both neighbours are runs of one and go into
    // the block as they are. The last byte of the input stays pending, as
    // the next write may continue its run.
    if (size - i >= 2) {
      const size_t stop = NextEqualPair(p, i, size - 1);
      size_t count = stop - i;
      while (count > 0) {
        size_t room = static_cast<size_t>(MaxBlockSize - current_->length);
        if (room == 0) {
          SubmitBlock();
          continue;
        }
        const size_t take = count < room ? count : room;
        std::memcpy(current_->input.get() + current_->length, p + i, take);
        current_->length += static_cast<int32_t>(take);
        current_->inputBytes += take;
        i += take;
        count -= take;
      }
    }
    runByte_ = p[i];
    runLength_ = 1;
    ++i;
  }
}

// Moves the pending run into the current block; a run that does not fit
// starts the next block, so runs never cross blocks.
void StreamCompressor::FlushRun() {
  const int encoded = runLength_ < RunCountBase ? runLength_ : RunCountBase + 1;
  if (current_->length + encoded > MaxBlockSize) SubmitBlock();
  uint8_t* out = current_->input.get() + current_->length;
  const uint8_t b = static_cast<uint8_t>(runByte_);
  if (runLength_ < RunCountBase) {
    for (int i = 0; i < runLength_; ++i) out[i] = b;
  } else {
    out[0] = out[1] = out[2] = out[3] = b;
    out[4] = static_cast<uint8_t>(runLength_ - RunCountBase);
  }
  current_->length += encoded;
  current_->inputBytes += static_cast<uint64_t>(runLength_);
  runLength_ = 0;
  runByte_ = -1;
}

void StreamCompressor::SubmitBlock() {
  std::unique_ptr<Job> job = std::move(current_);
  if (threads_ == 1) {
    EncodeBlock(job->input.get(), job->length, &job->encoded, inlineWorkspace_.get());
    Emit(*job);
    shared_->freeJobs.push_back(std::move(job));
  } else {
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->queue.push_back(job.get());
      shared_->inFlight.push_back(std::move(job));
    }
    shared_->workReady.notify_one();
    DrainCompleted(static_cast<size_t>(maxInFlight_ - 1));
  }
  current_ = TakeFreeJob();
}

// Writes the finished blocks at the front of the queue, in order, and waits
// until no more than `keep` blocks are left in flight.
void StreamCompressor::DrainCompleted(size_t keep) {
  for (;;) {
    std::unique_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(shared_->mutex);
      for (;;) {
        if (shared_->error) std::rethrow_exception(shared_->error);
        if (!shared_->inFlight.empty() && shared_->inFlight.front()->done) break;
        if (shared_->inFlight.size() <= keep) return;
        shared_->jobDone.wait(lock);
      }
      job = std::move(shared_->inFlight.front());
      shared_->inFlight.pop_front();
    }
    Emit(*job);
    shared_->freeJobs.push_back(std::move(job));
  }
}

void StreamCompressor::Emit(Job& job) {
  PutBits(BlockMarker, 8);
  const uint64_t start = outputBits_;
  AppendBits(job.encoded.bytes.get(), job.encoded.bitCount);
  inputWritten_ += job.inputBytes;
  if (observer_) observer_(BlockInfo{job.inputBytes, start, outputBits_});
}

void StreamCompressor::PutBits(uint32_t value, int count) {
  bitAccumulator_ = (bitAccumulator_ << count) | value;
  bitCount_ += count;
  outputBits_ += static_cast<uint64_t>(count);
  while (bitCount_ >= 8) {
    bitCount_ -= 8;
    if (outUsed_ == OutputChunk) FlushOutput();
    outBuffer_[outUsed_++] = static_cast<uint8_t>(bitAccumulator_ >> bitCount_);
  }
}

void StreamCompressor::AppendBits(const uint8_t* bits, uint64_t count) {
  const size_t whole = static_cast<size_t>(count / 8);
  const int rest = static_cast<int>(count % 8);
  if (bitCount_ == 0) {
    // Byte-aligned: the block's bytes go out as they are.
    FlushOutput();
    if (whole > 0) {
      sink_(bits, whole);
      outputBytes_ += whole;
    }
  } else {
    size_t i = 0;
    while (i < whole) {
      if (outUsed_ == OutputChunk) FlushOutput();
      size_t room = OutputChunk - outUsed_;
      size_t end = whole - i < room ? whole : i + room;
      uint64_t acc = bitAccumulator_;
      const int shift = bitCount_;
      uint8_t* out = outBuffer_.get() + outUsed_;
      for (size_t k = i; k < end; ++k) {
        acc = (acc << 8) | bits[k];
        *out++ = static_cast<uint8_t>(acc >> shift);
      }
      bitAccumulator_ = acc;
      outUsed_ += end - i;
      i = end;
    }
  }
  outputBits_ += static_cast<uint64_t>(whole) * 8;
  if (rest > 0) PutBits(static_cast<uint32_t>(bits[whole] >> (8 - rest)), rest);
}

void StreamCompressor::FlushOutput() {
  if (outUsed_ == 0) return;
  size_t n = outUsed_;
  outUsed_ = 0;
  sink_(outBuffer_.get(), n);
  outputBytes_ += n;
}

void StreamCompressor::Finish() {
  if (finished_) throw std::logic_error("StreamCompressor: finished twice");
  if (runLength_ > 0) FlushRun();
  if (current_->length > 0) SubmitBlock();
  if (threads_ > 1) DrainCompleted(0);
  PutBits(EndMarker, 8);
  if (bitCount_ > 0) PutBits(0, 8 - bitCount_);
  FlushOutput();
  finished_ = true;
}

std::vector<uint8_t> CompressBuffer(const void* data, size_t size, int threads) {
  std::vector<uint8_t> out;
  StreamCompressor compressor(threads, [&out](const uint8_t* p, size_t n) {
    out.insert(out.end(), p, p + n);
  });
  compressor.Write(data, size);
  compressor.Finish();
  return out;
}

}  // namespace kovac
