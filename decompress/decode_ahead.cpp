// Decoding ahead on worker threads (see decode_ahead.h for the scheme).
// Written for size as much as for speed: it is part of the stub.
#include "decompress/decode_ahead.h"

namespace {

constexpr uint32_t InitialEstimate = 8 * 262144;  // bits; a text block's size
constexpr uint32_t MinEstimate = 8 * 256;
// Bits a scan may read at a candidate (marker, origin pointer, group map,
// and the rest of its loads); nothing shorter holds a block.
constexpr uint32_t CandidateBits = 72;
constexpr uint32_t MaxOrigin = MaxBlockSize + 10;

// The counters serve benchmarks and tests; the stub leaves them out.
#ifdef _WIN32
#define COUNT(a, counter)
#else
#define COUNT(a, counter) ++(a)->stats.counter
#endif

// Under the lock: a block of length bits was decoded; the next scans use it.
void SetEstimate(DecodeAhead* a, uint32_t length) {
  a->estimate = length < MinEstimate ? MinEstimate : length;
}

struct Job {
  AheadSlot* slot;
  uint32_t bits;
  uint32_t from;  // first position to try (exact job: the block's position)
  uint32_t to;    // end of the positions to try
  bool exact;     // a known block start, claimed when picked
  uint32_t generation;
};

void Lock(DecodeAhead* a) {
  while (__atomic_exchange_n(&a->lock, 1, __ATOMIC_ACQUIRE)) AheadYield();
}

// Unlocks and wakes the threads that sleep: something they may wait for has
// changed. (Only sleepers: a wake-up can cost a system call.)
void UnlockWake(DecodeAhead* a) {
  uint32_t sleeping = a->sleeping;
  a->sleeping = 0;
  __atomic_store_n(&a->lock, 0, __ATOMIC_RELEASE);
  for (int t = 0; sleeping; ++t, sleeping >>= 1)
    if (sleeping & 1) AheadWake(a, t);
}

// Under the lock: sleeps until woken, then takes the lock again. The thread
// is marked before the lock is let go, so no wake-up is missed.
void Sleep(DecodeAhead* a, int thread) {
  a->sleeping |= 1u << thread;
  __atomic_store_n(&a->lock, 0, __ATOMIC_RELEASE);
  AheadWait(a, thread);
  Lock(a);
}

// Under the lock: the slot (not free) whose block starts at bit, or null.
AheadSlot* SlotAt(DecodeAhead* a, uint32_t bit) {
  for (int i = 0; i < a->slotCount; ++i) {
    AheadSlot& s = a->slots[i];
    if (s.status != SlotFree && s.start == bit) return &s;
  }
  return nullptr;
}

bool Taken(DecodeAhead* a, uint32_t bit) { return bit == a->inlineStart || SlotAt(a, bit); }

// Under the lock: picks the next job and claims a slot for it. An exact job
// at the first known block start nobody has taken; else a scan beyond the
// furthest block in progress, somewhat short of a typical block's length.
bool PickJob(DecodeAhead* a, Job* job) {
  if (!a->inputBits) return false;
  AheadSlot* free = nullptr;
  uint32_t frontier = a->inorder;
  uint32_t exact = Taken(a, a->inorder) ? NoBlock : a->inorder;
  for (int i = 0; i < a->slotCount; ++i) {
    AheadSlot& s = a->slots[i];
    // Blocks the in-order decoder has passed are of no use any more.
    if ((s.status == SlotReady || s.status == SlotFailed) && s.start < a->inorder)
      s.status = SlotFree;
    if (s.status == SlotFree) {
      free = &s;
    } else if (s.status == SlotBusy || s.status == SlotFailed) {
      if (s.start != NoBlock && s.start > frontier) frontier = s.start;
    } else if (s.end >= a->inorder && s.end < exact && !Taken(a, s.end)) {
      exact = s.end;  // right after a decoded block: a block or the end marker
    }
  }
  if (!free) return false;
  uint32_t last = a->inputBits - CandidateBits;
  job->exact = exact <= last;
  job->to = exact + 1;
  if (!job->exact) {
    exact = frontier + a->estimate - a->estimate / 4;
    if (exact < a->scanMark) exact = a->scanMark;
    if (exact >= last) return false;
    uint32_t span = 2 * a->estimate;
    if (span > 8 * AheadScanBytes) span = 8 * AheadScanBytes;
    job->to = exact + span;
    if (job->to > last) job->to = last;
    a->scanMark = job->to;
  }
  free->status = SlotBusy;
  free->start = job->exact ? exact : NoBlock;
  job->from = exact;
  job->slot = free;
  job->bits = a->inputBits;
  job->generation = a->generation;
  return true;
}

// The 32 bits that start at bit (5 bytes must follow its byte).
inline uint32_t BitsAt(const uint8_t* p, uint32_t bit) {
  p += bit >> 3;
  uint32_t w = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  int k = bit & 7;
  return k ? w << k | p[4] >> (8 - k) : w;
}

// Ends a job: the block decoded into ws goes into the slot (ok), or the
// slot is marked failed (exact job) or freed.
void Publish(DecodeAhead* a, const Job& job, UnpackState* ws, bool ok, uint32_t start,
             uint32_t end) {
  AheadSlot* slot = job.slot;
  if (ok) {
    // The slot is this job's until it is published.
    const uint8_t* from = reinterpret_cast<const uint8_t*>(ws->tt);
    for (int32_t i = 0; i < ws->seqLength; ++i) slot->seq[i] = from[i];
    slot->seqLength = ws->seqLength;
    slot->blockLength = ws->blockLength;
    slot->end = end;
  }
  Lock(a);
  uint8_t status = SlotFree;
  if (job.generation == a->generation) {
    if (ok) {
      status = SlotReady;
      SetEstimate(a, end - start);
      COUNT(a, decodedAhead);
    } else if (job.exact) {
      status = SlotFailed;
      COUNT(a, failedAttempts);
    }
  }
  slot->status = status;
  UnlockWake(a);
}

// Runs a job on ws, on the given thread's input.
void RunJob(DecodeAhead* a, UnpackState* ws, const Job& job, int thread) {
  // The job's bytes: from the first position to try to the end of the
  // longest block that may start at the last one.
  uint32_t first = job.from >> 3;
  uint32_t size = (job.bits >> 3) - first;
  uint32_t span = (job.to >> 3) - first + AheadBlockBytes + 16;
  if (size > span) size = span;
  const uint8_t* data = AheadInput(a, thread, first, size);
  const uint32_t base = 8 * first;
  for (uint32_t bit = job.from; data && bit < job.to; ++bit) {
    // The block's first 48 bits: marker, origin pointer, group map.
    uint32_t head = BitsAt(data, bit - base);
    if (head >> 24 != BlockMarker || (head & 0xFFFFFF) > MaxOrigin ||
        !(BitsAt(data, bit - base + 32) >> 16))
      continue;
    if (!job.exact) {
      Lock(a);
      // Give up when the stream changed, the in-order decoder has passed
      // this place, or the block here is someone else's already.
      bool stop = job.generation != a->generation || bit < a->inorder || Taken(a, bit);
      if (!stop) job.slot->start = bit;
      __atomic_store_n(&a->lock, 0, __ATOMIC_RELEASE);
      if (stop) break;
    }
    uint32_t end;
    if (DecodeBlockAt(ws, data, size, bit - base, &end)) {
      Publish(a, job, ws, true, bit, base + end);
      return;
    }
    if (!job.exact) {
      Lock(a);
      COUNT(a, failedAttempts);
      job.slot->start = NoBlock;
      UnlockWake(a);  // the in-order decoder may wait for this block
    }
  }
  Publish(a, job, ws, false, 0, 0);
}

}  // namespace

bool AheadInit(DecodeAhead* a, int workers) {
  a->take = AheadTake;
  a->inlineStart = NoBlock;
  if (workers > MaxAheadWorkers) workers = MaxAheadWorkers;
  a->slotCount = 2 * (workers + 1);
  for (int i = 0; i < a->slotCount; ++i) {
    a->slots[i].seq = static_cast<uint8_t*>(AheadAllocate(MaxBlockSize));
    if (!a->slots[i].seq) return false;
  }
  for (int k = 0; k < workers; ++k) {
    AheadWorker& w = a->worker[k];
    w.ahead = a;
    w.thread = k + 1;
    w.state = static_cast<UnpackState*>(AheadAllocate(sizeof(UnpackState)));
    // Counted before it starts, so that wake-ups reach it.
    a->workers = k + 1;
    if (!w.state || !AheadStartThread(&w)) {
      a->workers = k;
      break;
    }
  }
  return a->workers > 0;
}

void AheadRestart(DecodeAhead* a, uint32_t size) {
  Lock(a);
  a->generation++;
  a->inputBits = 0;
  // Jobs on the old stream stop at their next candidate or publish; wait for
  // them so that its bytes are no longer read.
  for (int i = 0; i < a->slotCount; ++i) {
    while (a->slots[i].status == SlotBusy) {
      __atomic_store_n(&a->lock, 0, __ATOMIC_RELEASE);
      AheadYield();
      Lock(a);
    }
    a->slots[i].status = SlotFree;
  }
  if (size < MaxAheadInput && size > CandidateBits / 8) a->inputBits = 8 * size;
  a->inorder = 0;
  a->inlineStart = NoBlock;
  a->scanMark = 0;
  // Until a block has been decoded: a text block's size, or an eighth of a
  // short stream.
  a->estimate = size < InitialEstimate ? size : InitialEstimate;
  UnlockWake(a);
}

AheadSlot* AheadTake(DecodeAhead* a, UnpackState* s, uint32_t bit) {
  Lock(a);
  if (s->slot) {
    s->slot->status = SlotFree;  // its bytes are written
    s->slot = nullptr;
  } else if (a->inlineStart != NoBlock) {
    SetEstimate(a, bit - a->inlineStart);  // the block decoded here
  }
  a->inlineStart = NoBlock;
  a->inorder = bit;
  for (;;) {
    AheadSlot* slot = SlotAt(a, bit);
    if (slot && slot->status == SlotReady) {
      slot->status = SlotOutput;
      a->inorder = slot->end;
      COUNT(a, usedAhead);
      UnlockWake(a);
      return slot;
    }
    if (!slot || slot->status == SlotFailed) {
      a->inlineStart = bit;
      COUNT(a, decodedHere);
      UnlockWake(a);
      return nullptr;
    }
    // A job is decoding this block: take up other work meanwhile.
    Job job;
    if (PickJob(a, &job)) {
      __atomic_store_n(&a->lock, 0, __ATOMIC_RELEASE);
      const uint8_t* nextIn = s->nextIn;
      uint32_t availIn = s->availIn;
      uint64_t bitBuffer = s->bitBuffer;
      int32_t bitCount = s->bitCount;
      uint32_t consumed = s->consumed;
      RunJob(a, s, job, 0);
      s->nextIn = nextIn;
      s->availIn = availIn;
      s->bitBuffer = bitBuffer;
      s->bitCount = bitCount;
      s->consumed = consumed;
      s->state = UnpackBlockMagic;
      Lock(a);
    } else {
      Sleep(a, 0);
    }
  }
}

void AheadWorkerMain(AheadWorker* w) {
  DecodeAhead* a = w->ahead;
  for (;;) {
    Job job;
    Lock(a);
    while (!PickJob(a, &job)) Sleep(a, w->thread);
    __atomic_store_n(&a->lock, 0, __ATOMIC_RELEASE);
    RunJob(a, w->state, job, w->thread);
  }
}
