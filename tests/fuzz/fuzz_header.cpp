// Fuzz target for the checks on a script header item. Input: the header
// item. An item the checks accept must keep what the stub relies on when it
// reads the item in place: every record of the record blocks inside the
// item, a string block that ends with a terminator, and code positions of
// callbacks, pages and sections inside the instruction table (or -1). A
// read out of bounds is caught by the sanitizers; a broken promise aborts.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "datablock/header_check.h"
#include "datablock/layout.h"

namespace {

// Reads the first and the last byte of a range, so that a range outside the
// item is a heap overflow the sanitizer reports.
void Touch(const uint8_t* at, int64_t bytes) {
  volatile uint8_t sink = 0;
  if (bytes <= 0) return;
  sink = sink + at[0] + at[bytes - 1];
}

void ExpectPosition(int32_t position, int32_t codeCount) {
  if (position != -1 && (position < 0 || position >= codeCount)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  // An exactly sized heap copy: one byte past it is outside the block.
  std::vector<uint8_t> item(data, data + size);
  const int32_t n = (int32_t)size;
  if (!HeaderHoldsTogether(item.data(), n)) return 0;

  const ScriptHeader* h = (const ScriptHeader*)item.data();
  const int64_t recordSize[] = {sizeof(PageRecord), sizeof(SectionRecord), sizeof(Instruction), 0,
                                h->langTableSize, sizeof(ColorRecord), 0};
  for (int i = 0; i < BlockData; i++) {
    Touch(item.data() + h->blocks[i].offset, recordSize[i] * h->blocks[i].count);
  }
  int32_t stringsEnd = StringBlockEnd(h, n);
  if (stringsEnd <= h->blocks[BlockStrings].offset || stringsEnd > n || item[stringsEnd - 1] != 0)
    abort();

  const int32_t codeCount = h->blocks[BlockCode].count;
  for (int i = 0; i < CallbackCount; i++) ExpectPosition(h->callbacks[i], codeCount);
  const PageRecord* pages = (const PageRecord*)(item.data() + h->blocks[BlockPages].offset);
  for (int32_t i = 0; i < h->blocks[BlockPages].count; i++) {
    ExpectPosition(pages[i].onPre, codeCount);
    ExpectPosition(pages[i].onShow, codeCount);
    ExpectPosition(pages[i].onLeave, codeCount);
  }
  const SectionRecord* sections = (const SectionRecord*)(item.data() + h->blocks[BlockSections].offset);
  for (int32_t i = 0; i < h->blocks[BlockSections].count; i++) {
    ExpectPosition(sections[i].codeStart, codeCount);
    if (sections[i].codeSize < 0) abort();
  }
  return 0;
}
