// Decoding an LZMA stream's second part on another processor.
//
// A chunk that resets the dictionary starts a part that needs nothing
// before it (datablock/layout.h), and kovac cuts a large stream into two
// such parts. While the item reader decodes the first part in order, a
// second thread decodes the stream from the second part's first chunk to
// its end, into the unpack cache at the stream positions where those bytes
// belong. The reader stops decoding where the second part starts and from
// there on waits for the thread's progress, so the cache and every result
// are those of decoding in order: a read that needs bytes the thread could
// not produce fails with the thread's error.
//
// The thread decodes no more of its part than PartWindow bytes beyond what
// the reader has asked for in all (`want`, the farthest position): while
// the reader decodes the first part, the thread keeps pace with it on the
// second, and an install that needs only the first files does not decode,
// nor write to the temporary cache, the whole rest of the stream.
//
// Contract of PartAheadRun (the thread's body; portable):
//  - The fields up to `start` are set, and PartAheadPrepare has succeeded,
//    before the thread starts; they never change. `done` starts at `start`,
//    `result` at 0.
//  - The thread writes the cache only at and after `start` (ReaderWriteAt)
//    and reads the program file only through ReaderReadInputAt.
//  - `done` only grows: the cache holds the stream from `start` up to it.
//    `result` is set once, last: PartEnded when the end marker was
//    decoded, PartStopped when `stop` was set, or the reader's error
//    (ReadErrorInput, ReadErrorWrite, ReadErrorData) at the point where the
//    thread stopped.
//  - Both are read and written with acquire and release ordering (the
//    bytes below `done` are in the cache before `done` moves).
//  - The reader raises `want` (release) before it waits for `done`; the
//    thread decodes no further input while `done - start` is PartWindow
//    past `want`, and waits with ReaderWaitPart. Setting `stop` ends the
//    thread soon, with result PartStopped.
#pragma once

#include <stdint.h>

constexpr int32_t PartEnded = 4;
constexpr int32_t PartStopped = 5;
// (Tests make it small.)
#ifndef KOVA_PART_WINDOW
#define KOVA_PART_WINDOW (32 << 20)
#endif
constexpr int32_t PartWindow = KOVA_PART_WINDOW;

struct PartAhead {
  void* cache;
  int32_t input;     // program-file offset of the part's first chunk
  int32_t inputEnd;  // and of the end of the stream
  int32_t start;     // stream position of the part's first byte
  uint8_t header[2]; // the stream header (filter, dictionary size)
  int32_t done;
  int32_t result;
  int32_t want;  // written by the reader
  int32_t stop;  // written by the reader
};

// Sets up the part's decoder, with its dictionary, on the calling thread;
// false when there is no memory for it (a 32-bit process may well have room
// for one dictionary and not for two): the reader then decodes in order.
// PartAheadRelease frees that memory when the thread is not started after
// all.
bool PartAheadPrepare(PartAhead* part);
void PartAheadRelease();
void PartAheadRun(PartAhead* part);

inline int32_t PartLoad(const int32_t* field) { return __atomic_load_n(field, __ATOMIC_ACQUIRE); }
inline void PartStore(int32_t* field, int32_t value) {
  __atomic_store_n(field, value, __ATOMIC_RELEASE);
}
