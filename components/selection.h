// Section selection and install types over a table of SectionRecords:
// applying a group's state to its members, deriving each group's state from
// its members, selecting by install type, finding the install type that
// matches the selection and summing a field over the selected sections.
// Portable (no Win32, no C library): the stub runs it on the loaded script
// (components/sections.h), the host tests on tables of their own.
//
// Group markers that do not balance (a group start without an end, an end
// without a start) are damaged data; the operations then never loop, never
// touch a record outside the table and never recurse without bound.
#pragma once

#include <stdint.h>

#include "datablock/layout.h"

struct SectionTable {
  SectionRecord* records;
  uint32_t count;
  // The script header's 33 install-type StringRefs (entry t names type t;
  // 0 = no such type); null when there are none.
  const int32_t* installTypes;
};

enum SectionSumField : int {
  SumCodeSize,  // instruction counts (the progress total)
  SumSizeKb,    // space needed in KB
};

// Nesting depth beyond which a group start counts as a plain member of the
// group around it; real scripts nest a few levels.
constexpr int MaxGroupDepth = 256;

// Gives every member of the group that starts at index (members of nested
// groups too, read-only ones excepted) the group's Selected bit. Does
// nothing when index is not a group start.
void PropagateGroupSelection(const SectionTable& table, uint32_t index);
// Recomputes the Selected and PartlySelected bits of the group starts.
// Outside callers pass start 0 and insideGroup false; the result is then 0.
// With insideGroup true (the recursion) start is a group start and the
// result is the index behind its group end, or 0 when the table ended first.
uint32_t RefreshGroupStates(const SectionTable& table, uint32_t start, bool insideGroup);
// Selects exactly the sections of install type t; 32 and above change
// nothing. Group states are left for RefreshGroupStates.
void ApplyInstallType(const SectionTable& table, uint32_t type);
// Lowest existing install type whose sections are exactly the selected
// ones, or CustomType (32). filter: one pointer-sized entry per section;
// sections whose entry is null are not compared (null filter: all are).
uint32_t FindMatchingInstallType(const SectionTable& table, const void* const* filter);
// Sum of a field over the selected records (group markers included),
// wrapping in 32 bits.
uint32_t SumSelectedSections(const SectionTable& table, SectionSumField field);
