#include "tests/decompress/ahead_host.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// A wake-up that is remembered until the thread waits (like an auto-reset
// event); each DecodeAhead has one per thread, in its context.
struct Signal {
  std::mutex m;
  std::condition_variable cv;
  bool set = false;
};

struct Context {
  Signal signals[MaxAheadWorkers + 1];
  const uint8_t* stream = nullptr;
};

Signal& SignalOf(DecodeAhead* a, int thread) {
  return static_cast<Context*>(a->context)->signals[thread];
}

}  // namespace

const uint8_t* AheadInput(DecodeAhead* a, int, uint32_t offset, uint32_t) {
  return static_cast<Context*>(a->context)->stream + offset;
}

void* AheadAllocate(uint32_t bytes) { return std::calloc(1, bytes); }

bool AheadStartThread(AheadWorker* w) {
  std::thread([w] { AheadWorkerMain(w); }).detach();
  return true;
}

void AheadYield() { std::this_thread::yield(); }

void AheadWait(DecodeAhead* a, int thread) {
  Signal& s = SignalOf(a, thread);
  std::unique_lock<std::mutex> lock(s.m);
  s.cv.wait(lock, [&] { return s.set; });
  s.set = false;
}

void AheadWake(DecodeAhead* a, int thread) {
  Signal& s = SignalOf(a, thread);
  {
    std::lock_guard<std::mutex> lock(s.m);
    s.set = true;
  }
  s.cv.notify_one();
}

namespace kova::test {

DecodeAhead* HostAhead(int workers) {
  DecodeAhead* a = static_cast<DecodeAhead*>(std::calloc(1, sizeof(DecodeAhead)));
  if (!a) std::abort();
  a->context = new Context;
  if (!AheadInit(a, workers)) std::abort();
  return a;
}

void HostRestart(DecodeAhead* a, const uint8_t* stream, uint32_t size) {
  AheadRestart(a, 0);  // no job reads the old stream any more
  static_cast<Context*>(a->context)->stream = stream;
  AheadRestart(a, size);
}

}  // namespace kova::test
