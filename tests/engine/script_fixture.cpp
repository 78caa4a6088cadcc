/*
 * Builds a compiled script image in memory and publishes it as the engine's loaded script. It also
 * provides helpers for coded string elements, for resetting the engine state, and for readable
 * status windows. Script collects instructions, coded strings, LangString refs and sections.
 * Install lays them out after the header, records each block's offset and count, and points the
 * engine globals Header, Blocks and CurrentLangStrings into the buffer item_. Those pointers stay
 * valid only until the next Install or the Script's destruction. EngineTest::Run installs before
 * calling RunCode, and ResetEngineState clears the globals between tests.
 */
#include "tests/engine/script_fixture.h"

#include <commctrl.h>

#include <cstdio>
#include <cstring>

#include "engine/runner.h"
#include "platform/path.h"

namespace kova::test {

namespace {

template <typename T>
void Append(std::vector<uint8_t>& out, const T& value) {
  // Copies the value's raw bytes in host order, so the image has exactly the layout of the structs
  // the engine reads.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

std::string Code3(uint8_t code, uint8_t b1, uint8_t b2) {
  return std::string(1, (char)code) + (char)b1 + (char)b2;
}

}  // namespace

// A code byte followed by the number split by CodeNumberLow and CodeNumberHigh. Shell, by
// contrast, puts its two numbers in unsplit.
std::string V(int n) { return Code3(CodeVariable, CodeNumberLow(n), CodeNumberHigh(n)); }
std::string L(int n) { return Code3(CodeLangString, CodeNumberLow(n), CodeNumberHigh(n)); }
std::string Shell(int user, int all) { return Code3(CodeShellFolder, (uint8_t)user, (uint8_t)all); }

std::string Plain(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Any byte at or above CodeEscape is preceded by CodeEscape, so it is read as a literal byte
    // and not as a code.
    if ((uint8_t)c >= CodeEscape) out += (char)CodeEscape;
    out += c;
  }
  return out;
}

// Offset 0 is a lone zero byte, so a StringRef of 0 reads as an empty string. Each of the 40 lang
// slots starts out pointing there.
Script::Script() : strings(1, 0), lang(40, 0) {
  std::memset(&header, 0, sizeof header);
  header.bgColorTop = header.bgColorBottom = header.bgTextColor = -1;
  // A callback entry of -1 means the callback is unset, and running it does nothing.
  for (int32_t& c : header.callbacks) c = -1;
}

int32_t Script::S(const std::string& coded) {
  // The offset is taken before the insert. Equal strings are stored again each time and never
  // shared.
  int32_t offset = (int32_t)strings.size();
  strings.insert(strings.end(), coded.begin(), coded.end());
  strings.push_back(0);
  return offset;
}

int Script::Add(int32_t opcode, int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t a4,
                int32_t a5) {
  code.push_back({opcode, {a0, a1, a2, a3, a4, a5}});
  return (int)code.size() - 1;
}

void Script::Lang(int n, const std::string& coded) {
  // Grows the table with zero refs, which point to the empty string, so any n can be set.
  if ((size_t)n >= lang.size()) lang.resize(n + 1, 0);
  lang[n] = S(coded);
}

int Script::Section(uint32_t flags, int32_t codeStart, const std::string& name) {
  SectionRecord r;
  std::memset(&r, 0, sizeof r);
  r.flags = flags;
  r.codeStart = codeStart;
  // snprintf cuts a long name to fit nameText and always ends it with a zero byte.
  std::snprintf(r.nameText, sizeof r.nameText, "%s", name.c_str());
  sections.push_back(r);
  return (int)sections.size() - 1;
}

void Script::Install() {
  // Instructions may have changed the installed records and install-type
  // names: keep those changes across a rebuild.
  if (!item_.empty() && Header == (ScriptHeader*)item_.data()) {
    size_t installed = (size_t)Blocks[BlockSections].count;
    // Clamped, so the copy never writes past this script's section records.
    if (installed > sections.size()) installed = sections.size();
    std::memcpy(sections.data(), Blocks[BlockSections].data, installed * sizeof(SectionRecord));
    std::memcpy(header.installTypes, Header->installTypes, sizeof header.installTypes);
  }
  std::vector<uint8_t> item;
  ScriptHeader h = header;
  // Every language table gets the size of the largest one, and shorter tables are padded with 0.
  // For example, 40 lang refs and a second table of 45 give 45 slots and LangTableFixedSize + 180
  // bytes each.
  size_t strings_per_table = lang.size();
  for (const LangTable& t : moreLanguages)
    if (t.strings.size() > strings_per_table) strings_per_table = t.strings.size();
  h.langTableSize = LangTableFixedSize + 4 * (int32_t)strings_per_table;
  // Offsets add up in placing order, which must match the append order below.
  int32_t offset = sizeof(ScriptHeader);
  auto place = [&](int block, int32_t count, size_t bytes) {
    h.blocks[block].offset = offset;
    h.blocks[block].count = count;
    offset += (int32_t)bytes;
  };
  place(BlockPages, 0, 0);
  place(BlockSections, (int32_t)sections.size(), sections.size() * sizeof(SectionRecord));
  place(BlockCode, (int32_t)code.size(), code.size() * sizeof(Instruction));
  place(BlockStrings, 0, strings.size());
  place(BlockLangTables, 1 + (int32_t)moreLanguages.size(),
        (1 + moreLanguages.size()) * h.langTableSize);
  place(BlockColors, 0, 0);
  place(BlockBgFont, 0, 0);
  Append(item, h);
  for (const SectionRecord& r : sections) Append(item, r);
  for (const Instruction& in : code) Append(item, in);
  item.insert(item.end(), strings.begin(), strings.end());
  auto appendTable = [&](LangTableHead head, const std::vector<int32_t>& refs) {
    Append(item, head);
    for (size_t i = 0; i < strings_per_table; i++) Append(item, i < refs.size() ? refs[i] : 0);
  };
  appendTable({langId, 0, 0}, lang);
  for (const LangTable& t : moreLanguages) appendTable({t.id, t.dialogOffset, t.rtl}, t.strings);

  // The old buffer is released here, so pointers into the previous install become invalid.
  item_.swap(item);
  uint8_t* base = item_.data();
  Header = (ScriptHeader*)base;
  RootFoldersRefused = (Header->flags & HeaderFlagNoRootDir) != 0;
  for (int i = 0; i < BlockData; i++) {
    Blocks[i].data = base + h.blocks[i].offset;
    Blocks[i].count = h.blocks[i].count;
    Blocks[i].bytes = (int32_t)item_.size() - h.blocks[i].offset;
  }
  Blocks[BlockStrings].bytes = (int32_t)strings.size();
  // The current strings start just past the fixed head of the first table.
  CurrentLangStrings = Blocks[BlockLangTables].data + LangTableFixedSize;
}

void ClearStack() {
  while (StackHead) {
    StackNode* next = StackHead->next;
    GlobalFree(StackHead);
    StackHead = next;
  }
}

void ResetEngineState() {
  std::memset(Variables, 0, sizeof Variables);
  std::memset(ExecFlags, 0, sizeof ExecFlags);
  // Variables and flags start zeroed, except the exit code, which starts marked as not set.
  ExecFlags[ExitCode] = ExitCodeNotSet;
  ClearStack();
  StatusMode = SavedStatusMode = StatusToList | StatusToLine;
  WizardWindow = nullptr;
  DetailsList = DetailsButton = StatusText = nullptr;
  QuitRequested = 0;
  ProgressCounter = ProgressTotal = 0;
  // Nothing is installed until Script::Install runs.
  Header = nullptr;
  CurrentLangStrings = nullptr;
}

int32_t EngineTest::Run(int start, HWND progress) {
  script.Install();
  return RunCode(start, progress);
}

StatusWindows::StatusWindows() {
  InitCommonControls();
  list_ = CreateWindowExA(0, WC_LISTVIEWA, "", WS_POPUP | LVS_REPORT, 0, 0, 300, 200, nullptr,
                          nullptr, GetModuleHandleA(nullptr), nullptr);
  LVCOLUMNA column = {};
  column.mask = LVCF_WIDTH;
  column.cx = 280;
  // A report-view list needs a column before items can be inserted.
  SendMessageA(list_, LVM_INSERTCOLUMNA, 0, (LPARAM)&column);
  text_ = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 300, 20, nullptr, nullptr,
                          GetModuleHandleA(nullptr), nullptr);
  // From here on, status lines are written into these windows.
  DetailsList = list_;
  StatusText = text_;
}

StatusWindows::~StatusWindows() {
  // The globals are cleared before the windows are destroyed, so the engine never writes to a
  // destroyed window.
  DetailsList = nullptr;
  StatusText = nullptr;
  DestroyWindow(list_);
  DestroyWindow(text_);
}

std::vector<std::string> StatusWindows::Lines() const {
  std::vector<std::string> out;
  int count = (int)SendMessageA(list_, LVM_GETITEMCOUNT, 0, 0);
  for (int i = 0; i < count; i++) {
    // Each item is read into a 4096-byte buffer. Longer text is cut short.
    char buf[4096] = {};
    LVITEMA item = {};
    item.iSubItem = 0;
    item.pszText = buf;
    item.cchTextMax = sizeof buf;
    SendMessageA(list_, LVM_GETITEMTEXTA, i, (LPARAM)&item);
    out.push_back(buf);
  }
  return out;
}

std::string StatusWindows::Line() const {
  char buf[4096] = {};
  GetWindowTextA(text_, buf, sizeof buf);
  return buf;
}

}  // namespace kova::test
