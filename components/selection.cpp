#include "components/selection.h"

namespace {

bool IsGroupMarker(uint32_t flags) { return (flags & (GroupStart | GroupEnd)) != 0; }

// Returns 0 when the table ends before the group does; otherwise the index
// behind the group end. Every recursion starts at a group start and returns
// either 0 or an index beyond it, so the walk always moves forward.
uint32_t Refresh(const SectionTable& table, uint32_t index, bool insideGroup, int depth) {
  if (index >= table.count) return 0;
  SectionRecord& group = table.records[index];
  if (insideGroup && (group.flags & GroupStart)) {
    group.flags &= ~(Selected | PartlySelected);
    index++;
  }

  uint32_t some = 0;  // members at least partly selected
  uint32_t none = 0;  // members not selected
  while (index < table.count) {
    SectionRecord& record = table.records[index];
    uint32_t next = index + 1;
    if ((record.flags & GroupStart) && depth < MaxGroupDepth) {
      next = Refresh(table, index, true, depth + 1);
      // The nested group has no end, so neither has this one.
      if (next == 0) return 0;
    }
    uint32_t flags = record.flags;
    if (flags & GroupEnd) {
      if (!insideGroup) {
        // An end with no group open: damaged data. It closes nothing and
        // changes nothing (in particular not the first record).
        index = next;
        continue;
      }
      if (some == 0) {
        // Stays unselected.
      } else if (none == 0) {
        group.flags = (group.flags & ~ClickToggled) | Selected;
      } else {
        group.flags |= PartlySelected;
      }
      return next;
    }
    if (flags & PartlySelected) some++;
    if (flags & Selected) {
      some++;
    } else {
      none++;
    }
    index = next;
  }
  return 0;
}

}  // namespace

void PropagateGroupSelection(const SectionTable& table, uint32_t index) {
  if (index >= table.count) return;
  const SectionRecord& group = table.records[index];
  if (!(group.flags & GroupStart)) return;
  uint32_t selected = group.flags & Selected;
  uint32_t depth = 0;
  for (uint32_t j = index + 1; j < table.count; j++) {
    SectionRecord& record = table.records[j];
    if (record.flags & GroupStart) {
      depth++;
    } else if (record.flags & GroupEnd) {
      if (depth == 0) return;
      depth--;
    } else if (!(record.flags & ReadOnly)) {
      record.flags = (record.flags & ~Selected) | selected;
    }
  }
}

uint32_t RefreshGroupStates(const SectionTable& table, uint32_t start, bool insideGroup) {
  return Refresh(table, start, insideGroup, 0);
}

void ApplyInstallType(const SectionTable& table, uint32_t type) {
  if (type >= (uint32_t)InstallTypeCount) return;
  for (uint32_t i = 0; i < table.count; i++) {
    SectionRecord& record = table.records[i];
    if (IsGroupMarker(record.flags)) continue;
    if ((record.typeMask >> type) & 1) {
      record.flags |= Selected;
    } else {
      record.flags &= ~Selected;
    }
  }
}

uint32_t FindMatchingInstallType(const SectionTable& table, const void* const* filter) {
  if (!table.installTypes) return CustomType;
  for (uint32_t type = 0; type < (uint32_t)InstallTypeCount; type++) {
    if (table.installTypes[type] == 0) continue;
    bool matches = true;
    for (uint32_t i = 0; i < table.count && matches; i++) {
      const SectionRecord& record = table.records[i];
      if (IsGroupMarker(record.flags)) continue;
      if (filter && !filter[i]) continue;
      matches = ((record.typeMask >> type) & 1) == (record.flags & Selected);
    }
    if (matches) return type;
  }
  return CustomType;
}

uint32_t SumSelectedSections(const SectionTable& table, SectionSumField field) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < table.count; i++) {
    const SectionRecord& record = table.records[i];
    if (!(record.flags & Selected)) continue;
    sum += (uint32_t)(field == SumCodeSize ? record.codeSize : record.sizeKb);
  }
  return sum;
}
