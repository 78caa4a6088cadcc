/*
 * Serves the reader's input from FakeProgram, with ProgramPos as the cursor of ordered reads; data
 * starts at position 0, progress calls do nothing and ReaderAhead returns nullptr.
 */
#include "tests/decompress/reader_fake_platform.h"

#include <cstring>

#include "datablock/reader_io.h"

std::vector<uint8_t> FakeProgram;

namespace {
size_t ProgramPos;
}  // namespace

void ReaderSeekInput(int32_t position) { ProgramPos = size_t(position); }

bool ReaderReadInput(void* buffer, int32_t count) {
  if (!ReaderReadInputAt(int32_t(ProgramPos), buffer, count)) return false;
  ProgramPos += size_t(count);
  return true;
}

bool ReaderReadInputAt(int32_t position, void* buffer, int32_t count) {
  // A negative or out-of-range read fails, and through ReaderReadInput it leaves the cursor
  // unmoved.
  if (position < 0 || count < 0 || size_t(position) + size_t(count) > FakeProgram.size()) return false;
  if (count) std::memcpy(buffer, FakeProgram.data() + position, size_t(count));
  return true;
}

int32_t ReaderDataStart() { return 0; }
void ReaderProgressStart(int32_t) {}
void ReaderProgressStep(int32_t) {}
void ReaderProgressEnd(bool) {}
DecodeAhead* ReaderAhead(int32_t, int32_t) { return nullptr; }
