// Decoding ahead: worker threads decode the blocks that follow the one the
// in-order decoder (DecompressStep) is on, so that several cores decode one
// stream. Portable: the threads, their wake-ups and memory come from an
// AheadPlatform; no Win32, no C library.
//
// How blocks are found: a block's end is known once it has been decoded, so
// the block after it starts right there (an exact job). Ahead of every block
// in progress, a worker scans for a block start instead: at each bit
// position whose next 48 bits could begin a block (the marker 0x31, an origin
// pointer below the limit, a non-empty group map) it tries to decode a block
// (DecodeBlockAt, which also demands complete Huffman codes). A block
// decoded ahead is used only when the block before it ended exactly at its
// first bit, so the output is the sequential decoder's by construction;
// anything else (no block found, damage, a guess inside another block) costs
// only time, and the in-order decoder then decodes the block itself, with
// the sequential decoder's results and errors.
//
// Memory (all allocated by AheadInit, none in the program image): one
// UnpackState per worker (about 4.6 MB) and 2 x (workers + 1) slots of
// MaxBlockSize bytes for decoded blocks (0.9 MB each). With one worker:
// 4.6 + 3.6 = 8.2 MB.
//
// Threads: the in-order thread is thread 0, workers are 1..workers. The
// shared fields are guarded by a spin lock held only for bookkeeping, never
// while decoding. A worker with nothing to do, and the in-order thread while
// a worker finishes the block it needs (and it has no other work to take
// up), block in wait().
#pragma once

#include <stdint.h>

#include "decompress/decompress.h"

struct AheadWorker;

struct AheadPlatform {
  void* (*allocate)(uint32_t bytes);      // zero-filled memory, or null
  bool (*startThread)(AheadWorker* w);    // runs AheadWorkerMain(w) on a new thread
  void (*yield)();                        // spin-lock back-off
  // Sleeps until wake(a, thread); a wake-up before the wait counts.
  void (*wait)(DecodeAhead* a, int thread);
  void (*wake)(DecodeAhead* a, int thread);
};

constexpr int MaxAheadWorkers = 7;
constexpr int MaxAheadSlots = 2 * (MaxAheadWorkers + 1);

enum AheadSlotStatus : uint8_t {
  SlotFree,
  SlotBusy,    // a job is decoding into it (start -1: still scanning)
  SlotReady,   // holds the block that starts at `start`
  SlotFailed,  // the block at `start` could not be decoded ahead
  SlotOutput,  // the in-order decoder is writing its bytes
};

struct AheadSlot {
  int64_t start;  // bit position of the block's marker in the stream
  int64_t end;    // bit position just after the block
  int32_t seqLength;
  int32_t blockLength;
  uint8_t status;
  uint8_t* seq;  // the block's bytes before the final run-length stage
};

struct AheadWorker {
  DecodeAhead* ahead;
  UnpackState* state;
  int thread;
};

// Counters for benchmarks and tests, since AheadInit (guarded by the lock).
struct AheadStats {
  int64_t decodedAhead;    // blocks decoded by jobs
  int64_t usedAhead;       // of them, taken by the in-order decoder
  int64_t decodedHere;     // blocks the in-order decoder decoded itself
  int64_t failedAttempts;  // block decodes at a guessed or known position that failed
  int64_t scannedBits;     // bit positions looked at by scans
};

struct DecodeAhead {
  const AheadPlatform* platform;
  void* context;         // the platform's own (set before AheadInit)
  volatile int32_t lock;
  int workers;
  int slotCount;
  AheadSlot slots[MaxAheadSlots];
  AheadWorker worker[MaxAheadWorkers];
  const uint8_t* input;  // the whole compressed stream (null: no stream)
  uint32_t inputSize;
  uint32_t generation;   // counts streams; jobs of an older one are dropped
  int64_t inorder;       // the block the in-order decoder needs next
  int64_t inlineStart;   // the block it is decoding itself (-1: none)
  int64_t scanMark;      // scans handed out so far reach here
  int64_t estimate;      // bits of a typical block (the last one decoded)
  AheadStats stats;
};

// Allocates the workers' states and the slots and starts up to `workers`
// threads. False when not even one could start (then decode sequentially).
bool AheadInit(DecodeAhead* a, const AheadPlatform* platform, int workers);
// A new stream whose compressed bytes stay readable at input[0, size) for
// as long as the stream is used. Waits for jobs on an older stream to end.
void AheadRestart(DecodeAhead* a, const uint8_t* input, uint32_t size);
// A copy of the counters.
AheadStats AheadGetStats(DecodeAhead* a);

// Used by DecompressStep: the in-order decoder is at the block starting at
// `bit`. Returns the slot holding that block, or null when s must decode it
// itself. May run jobs on s's arrays while a worker finishes that block.
AheadSlot* AheadTake(DecodeAhead* a, UnpackState* s, int64_t bit);
// The in-order decoder decoded the block [start, end) itself.
void AheadDecodedHere(DecodeAhead* a, int64_t start, int64_t end);
// The in-order decoder has written all bytes of a slot's block.
void AheadRelease(DecodeAhead* a, AheadSlot* slot);

// A worker thread's body; never returns.
void AheadWorkerMain(AheadWorker* w);
