// Decoding ahead: worker threads decode the blocks that follow the one the
// in-order decoder (DecompressStep) is on, so that several cores decode one
// stream. Portable: the threads, their wake-ups and memory come from the
// platform functions below; no Win32, no C library.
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
// Memory (allocated at run time, none in the program image): one
// UnpackState per worker (about 4.6 MB), 2 x (workers + 1) slots of
// MaxBlockSize bytes for decoded blocks (0.9 MB each), and whatever the
// platform keeps for AheadInput (the stub: AheadInputSpan, 3.4 MB, per
// thread that runs jobs). With one worker in the stub: 4.6 + 3.6 + 6.8 =
// 15 MB.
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

// The platform's part, defined by the program that sets up decoding ahead
// (every function may be called from any thread):
void* AheadAllocate(uint32_t bytes);      // zero-filled memory, or null
// Bytes [offset, offset + size) of the current stream (size is at most
// AheadInputSpan), valid until the thread asks again; null if unreadable.
const uint8_t* AheadInput(DecodeAhead* a, int thread, uint32_t offset, uint32_t size);
bool AheadStartThread(AheadWorker* w);    // runs AheadWorkerMain(w) on a new thread
void AheadYield();                        // spin-lock back-off
// Sleeps until AheadWake(a, thread); a wake-up before the wait counts.
void AheadWait(DecodeAhead* a, int thread);
void AheadWake(DecodeAhead* a, int thread);

constexpr int MaxAheadWorkers = 7;
constexpr int MaxAheadSlots = 2 * (MaxAheadWorkers + 1);
// Positions are bit offsets in 32 bits, so decoding ahead serves streams of
// up to 256 MB; longer ones are decoded in order only.
constexpr uint32_t MaxAheadInput = 1u << 28;
constexpr uint32_t NoBlock = 0xFFFFFFFF;
// Input of one job: the positions a scan tries, and the longest compressed
// block a job decodes (an encoder's largest is about 2.25 MB: 900000
// symbols of at most 20 bits; longer ones are left to the in-order decoder).
constexpr uint32_t AheadScanBytes = 1u << 20;
constexpr uint32_t AheadBlockBytes = 2400000;
constexpr uint32_t AheadInputSpan = AheadScanBytes + AheadBlockBytes + 16;

enum AheadSlotStatus : uint8_t {
  SlotFree,
  SlotBusy,    // a job is decoding into it (start NoBlock: still scanning)
  SlotReady,   // holds the block that starts at `start`
  SlotFailed,  // the block at `start` could not be decoded ahead
  SlotOutput,  // the in-order decoder is writing its bytes
};

struct AheadSlot {
  uint32_t start;  // bit position of the block's marker in the stream
  uint32_t end;    // bit position just after the block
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

// Counters for benchmarks and tests, since AheadInit (read them while no
// stream is set; the stub does not count).
struct AheadStats {
  int32_t decodedAhead;    // blocks decoded by jobs
  int32_t usedAhead;       // of them, taken by the in-order decoder
  int32_t decodedHere;     // block starts the in-order decoder read itself
  int32_t failedAttempts;  // block decodes at a guessed or known position that failed
};

struct DecodeAhead {
  // AheadTake, reached through here so that the decoder does not tie every
  // program that decodes to the code that decodes ahead.
  AheadSlot* (*take)(DecodeAhead* a, UnpackState* s, uint32_t bit);
  void* context;         // the platform's own (set before AheadInit)
  volatile int32_t lock;
  int workers;
  int slotCount;
  AheadSlot slots[MaxAheadSlots];
  AheadWorker worker[MaxAheadWorkers];
  uint32_t inputBits;    // length of the stream (0: no stream)
  uint32_t generation;   // counts streams; jobs of an older one are dropped
  uint32_t inorder;      // the block the in-order decoder needs next
  uint32_t inlineStart;  // the block it is decoding itself (NoBlock: none)
  uint32_t scanMark;     // scans handed out so far reach here
  uint32_t estimate;     // bits of a typical block (the last one decoded)
  uint32_t sleeping;     // bit t: thread t waits for a wake-up
  AheadStats stats;
};

// Allocates the workers' states and the slots and starts up to `workers`
// threads; *a must be zero-filled. False when not even one could start (then decode in order).
bool AheadInit(DecodeAhead* a, int workers);
// A new stream of size bytes, read through AheadInput (0, or over
// MaxAheadInput: none). Waits for jobs on an older stream to end.
void AheadRestart(DecodeAhead* a, uint32_t size);

// Used by DecompressStep (through a->take) at each block start (bit; at the start of the
// stream, or where the previous block ended): ends the previous block (its
// slot's bytes are written) and returns the slot holding the block at bit,
// or null when s must decode it itself. While a worker finishes the block
// at bit, it may run jobs on s's arrays, which are free between blocks.
AheadSlot* AheadTake(DecodeAhead* a, UnpackState* s, uint32_t bit);

// A worker thread's body; never returns.
void AheadWorkerMain(AheadWorker* w);
