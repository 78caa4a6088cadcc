// Decoding ahead on worker threads (see decode_ahead.h for the scheme).
#include "decompress/decode_ahead.h"

namespace {

constexpr int64_t InitialEstimate = 8 * 262144;  // bits; a text block's size
constexpr int64_t MinEstimate = 8 * 4096;
// Bits a scan reads at a candidate (marker, origin pointer, group map, and
// the rest of an 8-byte load); nothing shorter holds a block.
constexpr int CandidateBits = 64;
constexpr uint32_t MaxOrigin = MaxBlockSize + 10;

struct Job {
  AheadSlot* slot;
  const uint8_t* input;
  uint32_t size;
  int64_t from;  // exact: the block's position; scan: first position to try
  int64_t to;    // scan: end of the positions to try
  bool exact;
  uint32_t generation;
};

void Lock(DecodeAhead* a) {
  while (__atomic_exchange_n(&a->lock, 1, __ATOMIC_ACQUIRE)) a->platform->yield();
}

void Unlock(DecodeAhead* a) { __atomic_store_n(&a->lock, 0, __ATOMIC_RELEASE); }

void WakeAll(DecodeAhead* a) {
  for (int t = 0; t <= a->workers; ++t) a->platform->wake(a, t);
}

// Under the lock: the slot (not free) whose block starts at bit, or null.
AheadSlot* SlotAt(DecodeAhead* a, int64_t bit) {
  for (int i = 0; i < a->slotCount; ++i) {
    AheadSlot& s = a->slots[i];
    if (s.status != SlotFree && s.start == bit) return &s;
  }
  return nullptr;
}

bool Taken(DecodeAhead* a, int64_t bit) { return bit == a->inlineStart || SlotAt(a, bit); }

// Under the lock: picks the next job and claims a slot for it.
bool PickJob(DecodeAhead* a, Job* job) {
  if (!a->input) return false;
  const int64_t bits = 8 * int64_t(a->inputSize);
  AheadSlot* free = nullptr;
  int64_t frontier = a->inorder > a->inlineStart ? a->inorder : a->inlineStart;
  int64_t exact = Taken(a, a->inorder) ? -1 : a->inorder;
  for (int i = 0; i < a->slotCount; ++i) {
    AheadSlot& s = a->slots[i];
    // Blocks the in-order decoder has passed are of no use any more.
    if ((s.status == SlotReady || s.status == SlotFailed) && s.start < a->inorder)
      s.status = SlotFree;
    if (s.status == SlotFree) {
      if (!free) free = &s;
    } else if (s.status == SlotBusy || s.status == SlotFailed) {
      if (s.start > frontier) frontier = s.start;
    } else if (s.end >= a->inorder && (exact < 0 || s.end < exact) && !Taken(a, s.end)) {
      exact = s.end;  // right after a decoded block: a block or the end marker
    }
  }
  if (!free) return false;
  if (exact >= 0 && exact + CandidateBits <= bits) {
    job->exact = true;
    job->from = exact;
  } else {
    // Every known block is in progress: look for the one after the
    // furthest of them, somewhat short of a typical block's length.
    int64_t from = frontier + a->estimate - a->estimate / 4;
    if (from < a->scanMark) from = a->scanMark;
    if (from + CandidateBits > bits) return false;
    int64_t to = from + 2 * a->estimate;
    if (to > bits - CandidateBits) to = bits - CandidateBits;
    a->scanMark = to;
    job->exact = false;
    job->from = from;
    job->to = to;
  }
  free->status = SlotBusy;
  free->start = job->exact ? job->from : -1;
  job->slot = free;
  job->input = a->input;
  job->size = a->inputSize;
  job->generation = a->generation;
  return true;
}

// Reads the 64 bits that start at bit (8 bytes must follow its byte).
inline uint64_t BitsAt(const uint8_t* p, int64_t bit) {
  const uint8_t* q = p + (bit >> 3);
  uint64_t w = uint64_t(q[0]) << 56 | uint64_t(q[1]) << 48 | uint64_t(q[2]) << 40 |
               uint64_t(q[3]) << 32 | uint64_t(q[4]) << 24 | uint64_t(q[5]) << 16 |
               uint64_t(q[6]) << 8 | uint64_t(q[7]);
  return w << (bit & 7);
}

// Could a block start at the top of w?
inline bool Candidate(uint64_t w) {
  return (w >> 56) == BlockMarker && uint32_t(w >> 32 & 0xFFFFFF) <= MaxOrigin &&
         (w >> 16 & 0xFFFF) != 0;
}

// Ends a job: the decoded block (ok) goes into the slot, or the slot is
// marked failed (exact job) or freed.
void Publish(DecodeAhead* a, const Job& job, UnpackState* ws, bool ok, int64_t start,
             int64_t end, int64_t scanned) {
  AheadSlot* slot = job.slot;
  if (ok) {
    // The slot is ours until it is published.
    const uint8_t* from = reinterpret_cast<const uint8_t*>(ws->tt);
    for (int32_t i = 0; i < ws->seqLength; ++i) slot->seq[i] = from[i];
    slot->seqLength = ws->seqLength;
    slot->blockLength = ws->blockLength;
    slot->end = end;
  }
  Lock(a);
  a->stats.scannedBits += scanned;
  if (!ok) a->stats.failedAttempts += job.exact;
  if (job.generation != a->generation) {
    slot->status = SlotFree;
  } else if (ok) {
    slot->status = SlotReady;
    a->estimate = end - start < MinEstimate ? MinEstimate : end - start;
    a->stats.decodedAhead++;
  } else if (job.exact) {
    slot->status = SlotFailed;
  } else {
    slot->status = SlotFree;
  }
  Unlock(a);
  WakeAll(a);
}

void RunJob(DecodeAhead* a, UnpackState* ws, const Job& job) {
  int64_t end = 0;
  if (job.exact) {
    bool ok = DecodeBlockAt(ws, job.input, job.size, job.from, &end);
    Publish(a, job, ws, ok, job.from, end, 0);
    return;
  }
  int64_t bit = job.from;
  for (; bit < job.to; ++bit) {
    if (!Candidate(BitsAt(job.input, bit))) continue;
    Lock(a);
    // Give up when the stream changed, the in-order decoder has passed
    // this place, or the block here is someone else's already.
    bool stop = job.generation != a->generation || bit < a->inorder || Taken(a, bit);
    if (!stop) job.slot->start = bit;
    Unlock(a);
    if (stop) break;
    if (DecodeBlockAt(ws, job.input, job.size, bit, &end)) {
      Lock(a);
      if (a->scanMark == job.to) a->scanMark = bit + a->estimate - a->estimate / 4;
      Unlock(a);
      Publish(a, job, ws, true, bit, end, bit - job.from);
      return;
    }
    Lock(a);
    a->stats.failedAttempts++;
    job.slot->start = -1;
    Unlock(a);
    a->platform->wake(a, 0);  // in case the in-order decoder waits for this block
  }
  Publish(a, job, ws, false, 0, 0, bit - job.from);
}

}  // namespace

bool AheadInit(DecodeAhead* a, const AheadPlatform* platform, int workers) {
  a->platform = platform;
  a->lock = 0;
  a->input = nullptr;
  a->generation = 0;
  a->inorder = 0;
  a->inlineStart = -1;
  a->stats = AheadStats();
  if (workers > MaxAheadWorkers) workers = MaxAheadWorkers;
  a->slotCount = 2 * (workers + 1);
  for (int i = 0; i < a->slotCount; ++i) {
    a->slots[i].status = SlotFree;
    a->slots[i].seq = static_cast<uint8_t*>(platform->allocate(MaxBlockSize));
    if (!a->slots[i].seq) return false;
  }
  a->workers = 0;
  for (int k = 0; k < workers; ++k) {
    AheadWorker& w = a->worker[k];
    w.ahead = a;
    w.thread = k + 1;
    w.state = static_cast<UnpackState*>(platform->allocate(sizeof(UnpackState)));
    if (!w.state) break;
    // Counted before it starts, so that wake-ups reach it.
    a->workers = k + 1;
    if (!platform->startThread(&w)) {
      a->workers = k;
      break;
    }
  }
  return a->workers > 0;
}

void AheadRestart(DecodeAhead* a, const uint8_t* input, uint32_t size) {
  Lock(a);
  a->generation++;
  a->input = nullptr;
  Unlock(a);
  // Jobs on the old stream stop at their next candidate or publish; wait for
  // them so that its bytes are no longer read.
  for (;;) {
    Lock(a);
    bool busy = false;
    for (int i = 0; i < a->slotCount; ++i) busy |= a->slots[i].status == SlotBusy;
    Unlock(a);
    if (!busy) break;
    a->platform->yield();
  }
  Lock(a);
  for (int i = 0; i < a->slotCount; ++i) a->slots[i].status = SlotFree;
  a->input = input;
  a->inputSize = size;
  a->inorder = 0;
  a->inlineStart = -1;
  a->scanMark = 0;
  a->estimate = InitialEstimate;
  Unlock(a);
  WakeAll(a);
}

AheadStats AheadGetStats(DecodeAhead* a) {
  Lock(a);
  AheadStats s = a->stats;
  Unlock(a);
  return s;
}

AheadSlot* AheadTake(DecodeAhead* a, UnpackState* s, int64_t bit) {
  Lock(a);
  a->inorder = bit;
  for (;;) {
    AheadSlot* slot = SlotAt(a, bit);
    if (slot && slot->status == SlotReady) {
      slot->status = SlotOutput;
      a->inorder = slot->end;
      a->stats.usedAhead++;
      Unlock(a);
      WakeAll(a);
      return slot;
    }
    if (!slot || slot->status == SlotFailed || !a->input) {
      a->inlineStart = bit;
      a->stats.decodedHere++;
      Unlock(a);
      WakeAll(a);
      return nullptr;
    }
    // A worker is decoding this block: take up other work meanwhile, on
    // this state's arrays, which are free between blocks.
    Job job;
    if (PickJob(a, &job)) {
      Unlock(a);
      const uint8_t* nextIn = s->nextIn;
      uint32_t availIn = s->availIn;
      uint64_t bitBuffer = s->bitBuffer;
      int32_t bitCount = s->bitCount;
      int64_t consumed = s->consumed;
      RunJob(a, s, job);
      s->nextIn = nextIn;
      s->availIn = availIn;
      s->bitBuffer = bitBuffer;
      s->bitCount = bitCount;
      s->consumed = consumed;
      s->state = UnpackBlockMagic;
    } else {
      Unlock(a);
      a->platform->wait(a, 0);
    }
    Lock(a);
  }
}

void AheadDecodedHere(DecodeAhead* a, int64_t start, int64_t end) {
  Lock(a);
  a->inlineStart = -1;
  a->inorder = end;
  a->estimate = end - start < MinEstimate ? MinEstimate : end - start;
  Unlock(a);
  WakeAll(a);
}

void AheadRelease(DecodeAhead* a, AheadSlot* slot) {
  Lock(a);
  slot->status = SlotFree;
  Unlock(a);
  WakeAll(a);
}

void AheadWorkerMain(AheadWorker* w) {
  DecodeAhead* a = w->ahead;
  for (;;) {
    Job job;
    Lock(a);
    while (!PickJob(a, &job)) {
      Unlock(a);
      a->platform->wait(a, w->thread);
      Lock(a);
    }
    Unlock(a);
    RunJob(a, w->state, job);
  }
}
