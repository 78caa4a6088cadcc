#include "tests/decompress/ahead_host.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace kovatest {
namespace {

// A wake-up that is remembered until the thread waits (like an auto-reset
// event); each DecodeAhead has one per thread, in its context.
struct Signal {
  std::mutex m;
  std::condition_variable cv;
  bool set = false;
};

void* Allocate(uint32_t bytes) { return std::calloc(1, bytes); }

bool StartThread(AheadWorker* w) {
  std::thread([w] { AheadWorkerMain(w); }).detach();
  return true;
}

void Yield() { std::this_thread::yield(); }

void Wait(DecodeAhead* a, int thread) {
  Signal& s = static_cast<Signal*>(a->context)[thread];
  std::unique_lock<std::mutex> lock(s.m);
  s.cv.wait(lock, [&] { return s.set; });
  s.set = false;
}

void Wake(DecodeAhead* a, int thread) {
  Signal& s = static_cast<Signal*>(a->context)[thread];
  {
    std::lock_guard<std::mutex> lock(s.m);
    s.set = true;
  }
  s.cv.notify_one();
}

const AheadPlatform Platform = {Allocate, StartThread, Yield, Wait, Wake};

}  // namespace

DecodeAhead* HostAhead(int workers) {
  DecodeAhead* a = static_cast<DecodeAhead*>(std::calloc(1, sizeof(DecodeAhead)));
  if (!a) std::abort();
  a->context = new Signal[MaxAheadWorkers + 1];
  if (!AheadInit(a, &Platform, workers)) std::abort();
  return a;
}

}  // namespace kovatest
