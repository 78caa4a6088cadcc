// The selection operations on the loaded script's own section table and
// install types (components/selection.h has the rules).
#pragma once

#include <stddef.h>

#include "components/selection.h"
#include "datablock/loaded_script.h"

// The loaded section table; empty before the script is loaded. The count is
// bounded by the bytes the block really has.
inline SectionTable LoadedSections() {
  SectionTable table = {nullptr, 0, nullptr};
  if (!Header) return table;
  const RuntimeBlock& block = Blocks[BlockSections];
  int32_t count = block.count;
  int32_t fit = block.bytes / (int32_t)sizeof(SectionRecord);
  if (count > fit) count = fit;
  if (count < 0 || !block.data) count = 0;
  table.records = (SectionRecord*)block.data;
  table.count = (uint32_t)count;
  table.installTypes = (const int32_t*)((const uint8_t*)Header + offsetof(ScriptHeader, installTypes));
  return table;
}

inline void PropagateGroupSelection(uint32_t index) { PropagateGroupSelection(LoadedSections(), index); }
inline uint32_t RefreshGroupStates() { return RefreshGroupStates(LoadedSections(), 0, false); }
inline void ApplyInstallType(uint32_t type) { ApplyInstallType(LoadedSections(), type); }
inline uint32_t FindMatchingInstallType(const void* const* filter) {
  return FindMatchingInstallType(LoadedSections(), filter);
}
inline uint32_t SumSelectedSections(SectionSumField field) {
  return SumSelectedSections(LoadedSections(), field);
}
