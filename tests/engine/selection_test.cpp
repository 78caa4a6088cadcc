// Section selection, group states and install types on small tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/selection.h"

namespace {

// A table written as a string, one letter per record:
//   s selected section   u unselected section   r read-only unselected
//   R read-only selected   [ group start   ] group end
struct Table {
  std::vector<SectionRecord> records;
  int32_t types[InstallTypeEntries] = {};

  explicit Table(const std::string& layout) {
    for (char c : layout) {
      SectionRecord r = {};
      switch (c) {
        case 's': r.flags = Selected; break;
        case 'u': break;
        case 'r': r.flags = ReadOnly; break;
        case 'R': r.flags = ReadOnly | Selected; break;
        case '[': r.flags = GroupStart; break;
        case ']': r.flags = GroupEnd; break;
      }
      records.push_back(r);
    }
  }
  SectionTable View() { return {records.data(), (uint32_t)records.size(), types}; }
  uint32_t& Flags(size_t i) { return records[i].flags; }
  // Selection state as letters: S selected, P partly, - neither.
  std::string States() const {
    std::string out;
    for (const SectionRecord& r : records)
      out += (r.flags & PartlySelected) ? 'P' : (r.flags & Selected) ? 'S' : '-';
    return out;
  }
};

TEST(Selection, PropagateSkipsReadOnlyMembersAndRefreshMarksPartlySelected) {
  Table t("[ssr]");
  t.Flags(1) = 0;
  t.Flags(2) = 0;
  t.Flags(0) |= Selected;
  PropagateGroupSelection(t.View(), 0);
  EXPECT_EQ(t.States(), "SSS--");
  EXPECT_EQ(RefreshGroupStates(t.View(), 0, false), 0u);
  EXPECT_EQ(t.States(), "PSS--") << "the read-only member is still unselected";

  // Clearing the group clears the others, the read-only one keeps its bit.
  Table u("[uuR]");
  u.Flags(0) = GroupStart;  // unselected
  u.Flags(1) = u.Flags(2) = Selected;
  PropagateGroupSelection(u.View(), 0);
  EXPECT_EQ(u.States(), "---S-");
}

TEST(Selection, PropagateReachesNestedMembersAndLeavesMarkers) {
  Table t("[u[uu]u]u");
  t.Flags(0) |= Selected;
  t.Flags(2) |= Bold;
  PropagateGroupSelection(t.View(), 0);
  EXPECT_EQ(t.States(), "SS-SS-S--") << "members of the nested group too, nothing after";
  EXPECT_EQ(t.Flags(2), GroupStart | Bold) << "nested markers keep their bits";
  PropagateGroupSelection(t.View(), 1);  // not a group start: nothing
  EXPECT_EQ(t.States(), "SS-SS-S--");
}

TEST(Selection, RefreshGroupStates) {
  struct Case {
    const char* layout;
    const char* states;
  };
  const Case cases[] = {
      {"[ss]", "SSS-"},
      {"[uu]", "----"},
      {"[su]", "PSU-"},
      {"[s[su]]", "PSPSU--"},   // a partly selected inner group makes the outer one partly
      {"[s[ss]]", "SSSSS--"},
      {"[u[uu]]", "-------"},
      {"[]", "--"},             // a group with no members ends unselected
      {"s[s]u[u]", "SSS-----"},
  };
  for (const Case& c : cases) {
    Table t(c.layout);
    // Stale states that the refresh must replace.
    for (size_t i = 0; i < t.records.size(); i++)
      if (t.Flags(i) & GroupStart) t.Flags(i) |= Selected | PartlySelected;
    RefreshGroupStates(t.View(), 0, false);
    std::string expected = c.states;
    for (char& ch : expected) if (ch == 'U') ch = '-';
    EXPECT_EQ(t.States(), expected) << c.layout;
  }
}

TEST(Selection, RefreshClearsClickToggledOnlyWhenWhollySelected) {
  Table t("[ss][su]");
  t.Flags(0) |= ClickToggled;
  t.Flags(4) |= ClickToggled;
  RefreshGroupStates(t.View(), 0, false);
  EXPECT_FALSE(t.Flags(0) & ClickToggled);
  EXPECT_TRUE(t.Flags(4) & ClickToggled);
  EXPECT_TRUE(t.Flags(4) & PartlySelected);
}

TEST(Selection, RecursionReturnsTheIndexBehindTheGroupEnd) {
  Table t("u[s[u]s]u");
  EXPECT_EQ(RefreshGroupStates(t.View(), 1, true), 8u);
  EXPECT_EQ(RefreshGroupStates(t.View(), 3, true), 6u);
}

TEST(Selection, UnbalancedMarkersNeverLoopOrLeaveTheTable) {
  // Each table is damaged; the operations must return and only touch the
  // records given (the guard record after the view must stay as it was).
  const char* layouts[] = {"[s", "[s[u", "s]u", "]", "[", "[[[[", "]]]]s", "[s]]u[", "s[u]]"};
  for (const char* layout : layouts) {
    Table t(std::string(layout) + "s");
    SectionTable view = t.View();
    view.count--;  // the last record is a guard outside the table
    t.records.back().flags = 0x12345678;
    PropagateGroupSelection(view, 0);
    RefreshGroupStates(view, 0, false);
    ApplyInstallType(view, 3);
    FindMatchingInstallType(view, nullptr);
    SumSelectedSections(view, SumSizeKb);
    EXPECT_EQ(t.records.back().flags, 0x12345678u) << layout;
  }

  // A stray end with no group open changes nothing, not even record 0.
  Table stray("us]");
  RefreshGroupStates(stray.View(), 0, false);
  EXPECT_EQ(stray.States(), "-S-");
  // A group start without an end: its members are not judged.
  Table open("[ss");
  open.Flags(0) |= PartlySelected;
  EXPECT_EQ(RefreshGroupStates(open.View(), 0, false), 0u);
}

TEST(Selection, RandomMarkersStayInsideTheTable) {
  // Random flag words (markers anywhere, both bits at once): every
  // operation returns and writes nothing beyond the table.
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 2000; round++) {
    Table t(std::string(next() % 12 + 1, 'u'));
    for (SectionRecord& r : t.records) {
      r.flags = next() & 0x1FF;
      r.typeMask = next();
    }
    t.types[next() % 33] = 1;
    SectionTable view = t.View();
    view.count--;
    t.records.back().flags = 0xDEADBEEF;
    for (uint32_t i = 0; i <= view.count; i++) PropagateGroupSelection(view, i);
    uint32_t end = RefreshGroupStates(view, 0, false);
    EXPECT_LE(end, view.count);
    for (uint32_t i = 0; i <= view.count; i++) RefreshGroupStates(view, i, true);
    ApplyInstallType(view, next() % 40);
    EXPECT_LE(FindMatchingInstallType(view, nullptr), 32u);
    ASSERT_EQ(t.records.back().flags, 0xDEADBEEFu) << "round " << round;
  }
}

TEST(Selection, DeepNestingIsBounded) {
  // 100 levels are judged exactly.
  Table deep(std::string(100, '[') + "s" + std::string(100, ']'));
  RefreshGroupStates(deep.View(), 0, false);
  EXPECT_EQ(deep.States(), std::string(101, 'S') + std::string(100, '-'));

  // Beyond the bound, deeper group starts count as plain members: the walk
  // returns without exhausting the stack.
  Table t(std::string(MaxGroupDepth * 3, '[') + "s" + std::string(MaxGroupDepth * 3, ']'));
  RefreshGroupStates(t.View(), 0, false);
  EXPECT_TRUE(t.Flags(0) & PartlySelected);
}

TEST(Selection, ApplyInstallTypeSetsMembersAndIgnoresMarkers) {
  Table t("[us]r");
  t.records[0].typeMask = 1u << 3;          // markers are never touched
  t.records[1].typeMask = 1u << 3;
  t.records[2].typeMask = 0;
  t.records[4].typeMask = (1u << 3) | 1u;   // read-only members are set too
  ApplyInstallType(t.View(), 3);
  EXPECT_EQ(t.States(), "-S--S");
  for (uint32_t type : {32u, 33u, 0xFFFFFFFFu}) {
    ApplyInstallType(t.View(), type);
    EXPECT_EQ(t.States(), "-S--S") << type;
  }
  ApplyInstallType(t.View(), 0);
  EXPECT_EQ(t.States(), "----S");
}

TEST(Selection, FindMatchingInstallType) {
  Table t("s[su]u");
  t.records[0].typeMask = 0b101;
  t.records[2].typeMask = 0b101;
  t.records[3].typeMask = 0b010;
  t.records[1].typeMask = 0b010;  // a marker: never compared
  t.records[5].typeMask = 0b000;
  t.types[0] = 10;
  t.types[2] = 20;
  EXPECT_EQ(FindMatchingInstallType(t.View(), nullptr), 0u) << "lowest of types 0 and 2";

  t.types[0] = 0;
  EXPECT_EQ(FindMatchingInstallType(t.View(), nullptr), 2u) << "type 0 no longer exists";

  t.Flags(3) |= Selected;
  EXPECT_EQ(FindMatchingInstallType(t.View(), nullptr), (uint32_t)CustomType);

  // Section 3 has no tree item: excluded, it may disagree.
  int dummy;
  const void* filter[] = {&dummy, &dummy, &dummy, nullptr, &dummy, &dummy};
  EXPECT_EQ(FindMatchingInstallType(t.View(), filter), 2u);

  Table empty("");
  empty.types[5] = 7;
  EXPECT_EQ(FindMatchingInstallType(empty.View(), nullptr), 5u) << "empty table: first type";
  Table none("s");
  EXPECT_EQ(FindMatchingInstallType(none.View(), nullptr), (uint32_t)CustomType);
}

TEST(Selection, SumSelectedSections) {
  Table t("s[su]u");
  EXPECT_EQ(SumSelectedSections(Table("uu").View(), SumSizeKb), 0u);
  int32_t sizes[] = {5, 100, 7, 1000, 0, 10000};
  for (size_t i = 0; i < 6; i++) {
    t.records[i].sizeKb = sizes[i];
    t.records[i].codeSize = sizes[i] * 2;
  }
  t.Flags(1) |= Selected;  // group markers count when selected
  EXPECT_EQ(SumSelectedSections(t.View(), SumSizeKb), 112u);
  EXPECT_EQ(SumSelectedSections(t.View(), SumCodeSize), 224u);
  t.records[0].sizeKb = -1;  // wraps in 32 bits
  EXPECT_EQ(SumSelectedSections(t.View(), SumSizeKb), 106u);
}

}  // namespace
