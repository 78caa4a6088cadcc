/*
 * Validates a compiled script's header item, then reads records, language tables and strings out
 * of it by offset. Parse copies the item, checks the fixed header, the language table size and
 * that each block fits in the item, and caches each block's offset and count. The accessors then
 * load one record at a time from the stored copy. Coded resolves a string reference, possibly
 * through a language table, to bytes in the string block, and Text and Quoted turn those bytes
 * into script text.
 */
#include "builder/header_view.h"

#include <cstring>

#include "builder/languages.h"
#include "builder/strings.h"

namespace kovac {

namespace {

// Copies sizeof(T) bytes starting at off into a T, so records are read whatever the alignment of
// the string's data; the caller keeps off + sizeof(T) within s.
template <typename T>
T Load(const std::string& s, size_t off) {
  T v;
  std::memcpy(&v, s.data() + off, sizeof v);
  return v;
}

}  // namespace

bool HeaderView::Parse(const std::string& item, std::string* error) {
  item_ = item;
  if (item.size() < sizeof(ScriptHeader)) {
    *error = "the header item is shorter than a ScriptHeader";
    return false;
  }
  header_ = Load<ScriptHeader>(item, 0);
  static const int kRecord[BlockTableSize] = {sizeof(PageRecord), sizeof(SectionRecord),
                                              sizeof(Instruction), 1, 0, sizeof(ColorRecord),
                                              BgFontSize, 0};
  // A table is a fixed head followed by 4-byte string offsets, so its size must cover the head and
  // its excess must divide by 4; a size of LangTableFixedSize + 12, for example, holds 3 strings.
  if (header_.langTableSize < LangTableFixedSize || header_.langTableSize > 0x100000 ||
      (header_.langTableSize - LangTableFixedSize) % 4) {
    *error = "the language table size " + std::to_string(header_.langTableSize) + " is not valid";
    return false;
  }
  for (int b = 0; b < BlockData; ++b) {
    int64_t off = header_.blocks[b].offset, count = header_.blocks[b].count;
    int64_t rec = b == BlockLangTables ? header_.langTableSize : kRecord[b];
    // Byte length of block b is count times its record size, where a language table takes
    // langTableSize bytes; the background font block is BgFontSize bytes whenever its count is
    // non-zero.
    int64_t bytes = b == BlockStrings ? count : b == BlockBgFont ? (count ? BgFontSize : 0) : rec * count;
    if (b == BlockStrings) {
      // The count of the string block is its size only when written by
      // kovac; bound the block by the next one instead.
      int64_t end = (int64_t)item.size();
      for (int o = 0; o < BlockData; ++o)
        if (header_.blocks[o].offset > off && header_.blocks[o].offset < end) end = header_.blocks[o].offset;
      bytes = end - off;
    }
    if (off < 0 || count < 0 || bytes < 0 || off + bytes > (int64_t)item.size()) {
      *error = "block " + std::to_string(b) + " (offset " + std::to_string(off) + ", count " +
               std::to_string(count) + ") lies outside the header item of " + std::to_string(item.size()) +
               " bytes";
      return false;
    }
  }
  pageOff_ = header_.blocks[BlockPages].offset;
  pages_ = header_.blocks[BlockPages].count;
  sectionOff_ = header_.blocks[BlockSections].offset;
  sections_ = header_.blocks[BlockSections].count;
  codeOff_ = header_.blocks[BlockCode].offset;
  instructions_ = header_.blocks[BlockCode].count;
  langOff_ = header_.blocks[BlockLangTables].offset;
  languages_ = header_.blocks[BlockLangTables].count;
  langStrings_ = (header_.langTableSize - LangTableFixedSize) / 4;
  colorOff_ = header_.blocks[BlockColors].offset;
  colors_ = header_.blocks[BlockColors].count;
  // This uses the same bound as the check above: with strings at offset 100, the next block at 400
  // and a 1000-byte item, strings_ holds bytes 100 to 399.
  int64_t sOff = header_.blocks[BlockStrings].offset;
  int64_t sEnd = (int64_t)item.size();
  for (int o = 0; o < BlockData; ++o)
    if (header_.blocks[o].offset > sOff && header_.blocks[o].offset < sEnd) sEnd = header_.blocks[o].offset;
  strings_ = item.substr(sOff, sEnd - sOff);
  return true;
}

// These accessors add i times the record size to the cached offset without checking i; Parse only
// ensures that records 0 to count - 1 lie inside the item.
PageRecord HeaderView::Page(int i) const { return Load<PageRecord>(item_, pageOff_ + i * sizeof(PageRecord)); }
SectionRecord HeaderView::Section(int i) const {
  return Load<SectionRecord>(item_, sectionOff_ + i * sizeof(SectionRecord));
}
Instruction HeaderView::Code(int i) const { return Load<Instruction>(item_, codeOff_ + i * sizeof(Instruction)); }
ColorRecord HeaderView::Color(int i) const { return Load<ColorRecord>(item_, colorOff_ + i * sizeof(ColorRecord)); }
LangTableHead HeaderView::Language(int i) const {
  return Load<LangTableHead>(item_, langOff_ + (size_t)i * header_.langTableSize);
}
int32_t HeaderView::LangStringRef(int lang, int n) const {
  return Load<int32_t>(item_, langOff_ + (size_t)lang * header_.langTableSize + LangTableFixedSize + 4 * n);
}

// A negative ref -k names LangString k - 1 of language lang and is replaced by that table's offset
// into the string block; the text then runs to the next NUL or the end of the block. For ref -3
// and lang 1, the third offset of the second table is read.
std::string HeaderView::Coded(int32_t ref, int lang) const {
  if (ref < 0) {
    int n = -ref - 1;
    if (n >= langStrings_ || lang < 0 || lang >= languages_) return std::string();
    ref = LangStringRef(lang, n);
  }
  if (ref < 0 || (size_t)ref >= strings_.size()) return std::string();
  size_t end = strings_.find('\0', ref);
  if (end == std::string::npos) end = strings_.size();
  return strings_.substr(ref, end - ref);
}

std::string HeaderView::LangName(int n) {
  const char* name = BuiltinLangStringName(n);
  return name ? name : std::to_string(n);
}

std::string HeaderView::Text(int32_t ref) const {
  // A LangString reference is printed by name, as $(Name), rather than resolved in one language.
  if (ref < 0) return "$(" + LangName(-ref - 1) + ")";
  return DecodeCodedText(Coded(ref), [](int n) { return LangName(n); });
}

std::string HeaderView::Quoted(int32_t ref) const { return QuoteScriptText(Text(ref)); }

}  // namespace kovac
