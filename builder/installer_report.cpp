/*
 * Reads a built installer back and prints it in script terms. InspectInstaller opens the file and
 * hands a seek-and-read callback to InspectBlock. InspectBlock locates and reads the data block
 * through ReadBlock, prints the stub size and signature, parses the header item with HeaderView
 * and prints the script, then lists the data items with uses found by scanning the instructions.
 * For the installer's own block it rebuilds the uninstaller from the stub, a patch list and the
 * item stored after it, and inspects that block once more from memory with a CRC seeded from the
 * rebuilt stub.
 */
#include "builder/installer_report.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "builder/block_reader.h"
#include "builder/compress/crc32.h"
#include "builder/disassembler.h"
#include "builder/languages.h"
#include "builder/names.h"
#include "builder/sign.h"
#include "builder/strings.h"
#include "datablock/instruction_table.h"

namespace kovac {

namespace {

// Known flags are named in table order; any bits no table entry covers are appended in hex, and a
// zero word prints as none.
std::string HeaderFlags(uint32_t f) {
  static const NamedValue names[] = {{"details-shown", HeaderFlagDetailsShown},
                                     {"details-never", HeaderFlagDetailsNever},
                                     {"colored-progress", HeaderFlagColoredProgress},
                                     {"silent", HeaderFlagSilent},
                                     {"silent-also", HeaderFlagSilentAlso},
                                     {"auto-close", HeaderFlagAutoClose},
                                     {"root-folder-refused", HeaderFlagNoRootDir},
                                     {"tree-custom-only", HeaderFlagCustomTreeOnly},
                                     {"tree-locked", HeaderFlagNoSectionClicks},
                                     {"utf-8", HeaderFlagUtf8},
                                     {nullptr, 0}};
  std::string out;
  uint32_t rest = f;
  for (const NamedValue* p = names; p->name; ++p) {
    if (f & p->value) out += std::string(out.empty() ? "" : " ") + p->name;
    rest &= ~(uint32_t)p->value;
  }
  if (rest) out += (out.empty() ? "" : " ") + Hex(rest);
  return out.empty() ? "none" : out;
}

// Each name carries its leading space because the result follows the word flags directly.
std::string BlockFlagsText(uint32_t f) {
  std::string out;
  if (f & BlockFlagUninstaller) out += " uninstaller";
  if (f & BlockFlagSilent) out += " silent";
  if (f & BlockFlagNoCrc) out += " no-crc";
  if (f & BlockFlagForceCrc) out += " force-crc";
  if (f & BlockFlagLzma) out += " lzma";
  return out.empty() ? " none" : out;
}

std::string ColorText(int32_t c) {
  if (c < 0) return "default";
  char buf[16];
  // The low byte is printed first: 0x00FF8040 prints as #4080FF.
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return buf;
}

std::string PageKindName(int k) {
  static const char* const names[] = {"license", "components", "directory", "install-files",
                                      "confirm", "completed", "custom"};
  // Kinds outside the named range print as kind N instead of indexing past the table.
  return k >= LicensePage && k <= CustomPage ? names[k] : "kind " + std::to_string(k);
}

std::string SectionFlags(uint32_t f) {
  static const NamedValue names[] = {{"selected", Selected},    {"group-start", GroupStart},
                                     {"group-end", GroupEnd},    {"bold", Bold},
                                     {"readonly", ReadOnly},     {"expanded", Expanded},
                                     {"partly-selected", PartlySelected}, {nullptr, 0}};
  std::string out;
  for (const NamedValue* p = names; p->name; ++p)
    if (f & p->value) out += std::string(out.empty() ? "" : " ") + p->name;
  // A section with none of these bits prints as unselected.
  return out.empty() ? "unselected" : out;
}

std::string DecodeText(const std::string& coded) {
  return DecodeCodedText(coded, [](int k) { return HeaderView::LangName(k); });
}

// Optional settings are printed only when set: the registry line when its key ref is non-zero,
// callbacks when their index is not negative, and background colours when the top colour is not
// -1.
void PrintHeader(const HeaderView& v, std::ostream& out) {
  const ScriptHeader& h = v.Header();
  out << "script header:\n";
  out << "  flags " << Hex(h.flags) << " (" << HeaderFlags(h.flags) << ")\n";
  out << "  install-dir " << v.Quoted(h.installDirDefault) << "\n";
  if (h.installRegKey)
    out << "  install-dir-registry " << Named(kRootKeys, h.installRegRoot) << " "
        << QuotePlainText(v.Coded(h.installRegKey)) << " " << QuotePlainText(v.Coded(h.installRegValue)) << "\n";
  if (h.installDirAppend) out << "  browse-subfolder " << v.Quoted(h.installDirAppend) << "\n";
  if (h.bgColorTop != -1)
    out << "  background " << ColorText(h.bgColorTop) << " " << ColorText(h.bgColorBottom) << " "
        << ColorText(h.bgTextColor) << "\n";
  if (h.logBgColor >= 0 || h.logTextColor >= 0)
    out << "  details-colors " << ColorText(h.logTextColor) << " " << ColorText(h.logBgColor) << "\n";
  // A negative license colour holds a system colour index, so -5 prints as system:5.
  out << "  license-background "
      << (h.licenseBgColor < 0 ? "system:" + std::to_string(-h.licenseBgColor) : ColorText(h.licenseBgColor))
      << "\n";
  for (int c = 0; c < CallbackCount; ++c)
    if (h.callbacks[c] >= 0) out << "  on " << Named(kCallbackNames, c) << " @" << h.callbacks[c] << "\n";
  for (int t = 0; t < InstallTypeEntries; ++t)
    if (h.installTypes[t])
      out << "  " << (t == CustomType ? "custom-type" : "install-type " + std::to_string(t)) << " "
          << v.Quoted(h.installTypes[t]) << "\n";
  out << "  blocks:";
  static const char* const names[] = {"pages", "sections", "code", "strings", "languages", "colors", "font", "data"};
  for (int b = 0; b < BlockTableSize; ++b)
    out << " " << names[b] << "=" << h.blocks[b].offset << "/" << h.blocks[b].count;
  out << "\n";
}

void PrintPages(const HeaderView& v, std::ostream& out) {
  out << "pages: " << v.PageCount() << "\n";
  for (int i = 0; i < v.PageCount(); ++i) {
    PageRecord p = v.Page(i);
    // A page with dialog 0 is listed as custom whatever its kind field says.
    out << "  " << i << ": page " << PageKindName(p.dialogId == 0 ? CustomPage : p.kind) << " dialog "
        << p.dialogId << " flags " << Hex(p.flags);
    if (p.onPre >= 0) out << " pre=@" << p.onPre;
    if (p.onShow >= 0) out << " show=@" << p.onShow;
    if (p.onLeave >= 0) out << " leave=@" << p.onLeave;
    out << "\n      caption=" << v.Quoted(p.caption) << " back=" << v.Quoted(p.backText)
        << " next=" << v.Quoted(p.nextText) << " cancel=" << v.Quoted(p.cancelText) << "\n";
    out << "      description=" << v.Quoted(p.descText);
    if (p.enterText) out << " enter=" << v.Quoted(p.enterText);
    out << "\n      params:";
    for (int k = 0; k < 4; ++k) {
      int32_t x = p.params[k];
      // On directory and uninstall-confirm pages the fourth parameter is a variable index.
      bool isVar = (p.kind == DirectoryPage || p.kind == UninstallConfirmPage) && k == 3;
      // The license text's first byte is its format and is not counted in the size, so 500 coded
      // bytes starting with 2 print as rtf,499 bytes; a LangString reference adds its $(Name) and
      // is read in the first language.
      if (p.kind == LicensePage && k == 0) {
        // A format byte (1 text, 2 rich text), then the text.
        std::string lic = v.Coded(x);
        out << " license=" << (x < 0 ? "$(" + HeaderView::LangName(-x - 1) + ")" : "")
            << (lic.empty() ? "<none>"
                            : std::string(lic[0] == 2 ? "rtf" : "text") + "," + std::to_string(lic.size() - 1) +
                                  " bytes");
      } else if (isVar) {
        out << " " << VarName(x);
      } else if (p.kind == CompletedPage) {
        // Completed-page parameters print as plain numbers.
        out << " " << x;
      } else {
        // Zero prints as 0 rather than as an empty quoted string.
        out << " " << (x ? v.Quoted(x) : "0");
      }
    }
    out << "\n";
  }
}

void PrintSections(const HeaderView& v, std::ostream& out) {
  out << "sections: " << v.SectionCount() << "\n";
  for (int i = 0; i < v.SectionCount(); ++i) {
    SectionRecord s = v.Section(i);
    // A nameless group end prints nothing after the words group end; other nameless entries print
    // as <hidden>.
    out << "  " << i << ": " << (s.flags & GroupStart ? "group " : s.flags & GroupEnd ? "group end" : "section ")
        << (s.nameRef ? v.Quoted(s.nameRef) : (s.flags & GroupEnd) ? "" : "<hidden>") << " ["
        << SectionFlags(s.flags) << "] types " << Hex(s.typeMask) << " code @" << s.codeStart << " size "
        << s.codeSize << " instructions, " << s.sizeKb << " KB\n";
  }
}

void PrintLanguages(const HeaderView& v, std::ostream& out) {
  out << "languages: " << v.LanguageCount() << " (" << v.LangStringCount() << " texts each)\n";
  for (int l = 0; l < v.LanguageCount(); ++l) {
    LangTableHead t = v.Language(l);
    const BuiltinLanguage* b = BuiltinLanguageById(t.langId);
    out << "  " << l << ": " << (b ? b->name : "language") << " id " << Hex(t.langId) << " dialog-offset "
        << t.dialogOffset << (t.rtl ? " rtl" : "") << "\n";
    for (int n = 0; n < v.LangStringCount(); ++n) {
      // LangString n of language l is requested with the reference -n - 1, the form Coded resolves
      // through that language's table.
      std::string text = DecodeText(v.Coded(-n - 1, l));
      // Longer texts are cut at byte 87 and followed by ..., so a line stays at 90 bytes. With
      // UTF-8 the cut steps back over continuation bytes (10xxxxxx): if bytes 86 and 87 start and
      // continue one character, the text ends before byte 86.
      if (text.size() > 90) {
        // Shortened to 87 bytes; in a UTF-8 script never inside a character.
        size_t cut = 87;
        if (v.Header().flags & HeaderFlagUtf8)
          while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text = text.substr(0, cut) + "...";
      }
      out << "     " << HeaderView::LangName(n) << " " << QuoteScriptText(text) << "\n";
    }
  }
}

// The listing, with a comment where a code range starts.
void PrintCode(const HeaderView& v, std::ostream& out) {
  const ScriptHeader& h = v.Header();
  // Maps an instruction index to its labels, each ended by '; '; several labels can share one
  // start.
  std::map<int, std::string> starts;
  for (int i = 0; i < v.SectionCount(); ++i) {
    SectionRecord s = v.Section(i);
    if (s.codeStart >= 0)
      starts[s.codeStart] += "section " + (s.nameRef ? v.Quoted(s.nameRef) : std::to_string(i)) + "; ";
  }
  for (int c = 0; c < CallbackCount; ++c)
    if (h.callbacks[c] >= 0) starts[h.callbacks[c]] += std::string("on ") + Named(kCallbackNames, c) + "; ";
  for (int i = 0; i < v.PageCount(); ++i) {
    PageRecord p = v.Page(i);
    if (p.onPre >= 0) starts[p.onPre] += "page " + std::to_string(i) + " pre; ";
    if (p.onShow >= 0) starts[p.onShow] += "page " + std::to_string(i) + " show; ";
    if (p.onLeave >= 0) starts[p.onLeave] += "page " + std::to_string(i) + " leave; ";
  }
  for (int i = 0; i < v.InstructionCount(); ++i) {
    Instruction in = v.Code(i);
    // A call operand holds the target index plus one, so only positive operands mark a function
    // start.
    if (FormOf(in) == FormCall && in.operands[0] > 0) starts[in.operands[0] - 1] += "function; ";
  }
  out << "code: " << v.InstructionCount() << " instructions\n";
  for (int i = 0; i < v.InstructionCount(); ++i) {
    auto it = starts.find(i);
    // The final '; ' is cut off before the label is printed.
    if (it != starts.end()) out << "  # " << it->second.substr(0, it->second.size() - 2) << "\n";
    char num[16];
    std::snprintf(num, sizeof num, "%6d", i);
    out << num << "  " << Disassemble(v, i) << "\n";
  }
}

void PrintStrings(const HeaderView& v, std::ostream& out) {
  const std::string& sb = v.StringBlock();
  out << "strings: " << sb.size() << " bytes\n";
  size_t p = 0;
  // Strings are NUL-separated, and each prints with its offset, which is the reference Coded
  // accepts; a last string without a NUL still prints and ends the walk.
  while (p < sb.size()) {
    size_t e = sb.find('\0', p);
    if (e == std::string::npos) e = sb.size();
    out << "  " << p << ": " << QuoteScriptText(DecodeText(sb.substr(p, e - p))) << "\n";
    p = e + 1;
  }
}

void PrintBlock(const BlockInfo& b, const std::string& what, std::ostream& out) {
  out << what << " data block at offset " << b.offset << ": flags" << BlockFlagsText(b.header.flags)
      << ", header item " << b.header.headerItemSize << " bytes, total length " << b.header.totalLength
      << " bytes\n";
  // When a CRC is present but was not checked, only the first line is printed.
  if (b.crcPresent && !b.crcChecked) return;
  if (!b.codec.empty()) out << "  codec " << b.codec << "\n";
  // LZMA parts are listed only when there are at least two.
  if (b.lzmaParts.size() > 1) {
    // (Decoded side by side by the installer.)
    out << "  " << b.lzmaParts.size() << " parts, starting at stream bytes";
    for (size_t k = 0; k < b.lzmaParts.size(); ++k) out << (k ? ", " : " ") << b.lzmaParts[k].position;
    out << " (compressed";
    for (size_t k = 0; k < b.lzmaParts.size(); ++k) out << (k ? ", " : " ") << b.lzmaParts[k].packedOffset;
    out << ")\n";
  }
  if (b.crcPresent)
    out << "  crc " << Hex(b.crcStored)
        << (b.crcOk ? " (matches)" : " (DOES NOT MATCH: computed " + Hex(b.crcComputed) + ")") << "\n";
  else
    out << "  no crc trailer\n";
  out << "  stream " << b.streamSize << " bytes: header item and " << b.items.size() << " data items\n";
}

// What the data items are used for, by data offset.
struct ItemUses {
  // Each data offset maps to its uses, each ended by '; '; one item can serve several
  // instructions.
  std::map<int32_t, std::string> uses;

  explicit ItemUses(const HeaderView& v) {
    for (int i = 0; i < v.InstructionCount(); ++i) {
      Instruction in = v.Code(i);
      FormId form = FormOf(in);
      if (form == FormNone) continue;
      // The operand index holding the data offset depends on the form; only three forms record a
      // use.
      int k = OperandOfKind(form, OperandDataOffset);
      if (form == FormExtractFile) uses[in.operands[k]] += "file " + v.Quoted(in.operands[1]) + "; ";
      if (form == FormWriteRegBinary) uses[in.operands[k]] += "registry data; ";
      if (form == FormWriteUninstaller) uses[in.operands[k]] += "uninstaller patch list; ";
    }
  }
  std::string Of(int32_t dataOffset) const {
    auto u = uses.find(dataOffset);
    // Returns an empty string for an item no instruction refers to; otherwise it returns the uses
    // without the final '; '.
    return u == uses.end() ? std::string() : u->second.substr(0, u->second.size() - 2);
  }
  // Both tests match the text of the recorded uses, so they depend on the wording written by the
  // constructor.
  bool IsPatchList(int32_t dataOffset) const { return Of(dataOffset).find("patch list") != std::string::npos; }
  // The items the report looks into: registry data and patch lists.
  bool Wanted(int32_t dataOffset) const {
    std::string u = Of(dataOffset);
    return u.find("registry data") != std::string::npos || IsPatchList(dataOffset);
  }
};

// The uninstaller file is the installer's stub, without the installer's
// signature fields and patched by the patch list, followed by the
// uninstaller's block.
std::string PatchedStub(const std::string& stub, const std::string& list) {
  // Works on a copy. The patch list is a run of StubPatchHead entries, each followed by
  // head.length bytes written at head.offset. For an entry with offset 128 and length 4, the 4
  // bytes after its head replace patched[128..131], and the walk moves sizeof head + 4 further.
  std::string patched = stub;
  ClearSignatureFields((uint8_t*)&patched[0], patched.size());
  size_t p = 0;
  // The walk ends at a zero byte where an entry would start, at the end of the list, or at an
  // entry whose bytes would fall outside the stub or the list.
  while (p + sizeof(StubPatchHead) <= list.size() && (uint8_t)list[p] != 0) {
    StubPatchHead head;
    std::memcpy(&head, &list[p], sizeof head);
    if (head.length < 0 || head.offset < 0 || (size_t)head.offset + head.length > patched.size() ||
        p + sizeof head + head.length > list.size())
      break;
    std::memcpy(&patched[head.offset], &list[p + sizeof head], head.length);
    p += sizeof head + head.length;
  }
  return patched;
}

ByteReader MemoryReader(const std::string& bytes) {
  // The reader holds a reference to bytes, which must outlive it; a read running past the end
  // fails whole rather than returning part of the range.
  return [&bytes](uint64_t off, void* buf, size_t n) {
    if (off + n > bytes.size()) return false;
    std::memcpy(buf, bytes.data() + off, n);
    return true;
  };
}

// Reads and prints one block; the installer's block (top) also prints the
// uninstaller's block inside it.
bool InspectBlock(const ByteReader& read, uint64_t size, const std::string& what, const InspectOptions& options,
                  const BlockReadOptions& crc, bool top, std::ostream& out, std::string* error) {
  BlockInfo b;
  HeaderView view;
  bool viewOk = false;
  std::unique_ptr<ItemUses> uses;
  BlockReadOptions readOptions = crc;
  // Called with each data item's offset to decide whether its bytes are kept. The first call
  // parses info.headerItem, and a header that does not parse keeps nothing.
  readOptions.keep = [&](const BlockInfo& info, int32_t dataOffset) {
    if (!viewOk) {
      std::string e;
      viewOk = view.Parse(info.headerItem, &e);
      if (viewOk) uses.reset(new ItemUses(view));
    }
    if (!viewOk) return false;
    if (uses->Wanted(dataOffset)) return true;
    // The item right behind a patch list is an uninstaller's block.
    return info.items.size() >= 2 && uses->IsPatchList(info.items[info.items.size() - 2].dataOffset);
  };
  bool ok = ReadBlock(read, size, readOptions, &b, error);
  // The stub, everything before the block, goes into the uninstaller's CRC.
  std::string stub;
  // The stub size and signature are printed even when ReadBlock failed; a stub that cannot be read
  // counts as 0 bytes.
  if (top) {
    if (b.located && b.offset) {
      stub.resize(b.offset);
      if (!read(0, &stub[0], b.offset)) stub.clear();
    }
    out << "stub: " << stub.size() << " bytes\n";
    // The certificate table lies behind the block: the report reads the
    // header from the stub and the table from the file.
    CertificateTable table;
    uint8_t certificate[8];
    if (ReadSecurityEntry((const uint8_t*)stub.data(), stub.size(), &table)) {
      // The 8 certificate bytes are read only when they lie wholly inside the file; otherwise
      // SignatureReport gets nullptr.
      bool readable = table.offset <= size && size - table.offset >= sizeof certificate &&
                      read(table.offset, certificate, sizeof certificate);
      out << "signature: " << SignatureReport(table, size, readable ? certificate : nullptr) << "\n";
    }
  }
  // A failed read prints what was found of the block and leaves error as ReadBlock set it.
  if (!ok) {
    if (b.located) PrintBlock(b, what, out);
    return false;
  }
  PrintBlock(b, what, out);
  // The view is parsed here when the keep callback did not parse it.
  if (!viewOk) {
    std::string e;
    if (!view.Parse(b.headerItem, &e)) {
      *error = "the header item is not well formed: " + e;
      return false;
    }
    uses.reset(new ItemUses(view));
  }
  PrintScript(view, options, out);
  out << "data items: " << b.items.size() << "\n";
  for (size_t k = 0; k < b.items.size(); ++k) {
    const ItemInfo& it = b.items[k];
    std::string use = uses->Of(it.dataOffset);
    // An item with no recorded use that follows a patch list is labelled as the uninstaller's
    // block.
    if (use.empty() && k > 0 && uses->IsPatchList(b.items[k - 1].dataOffset)) use = "uninstaller data block";
    out << "  @" << it.dataOffset << ": " << it.length << " bytes" << (use.empty() ? "" : "  " + use) << "\n";
  }
  if (!top) return true;
  // Look into the uninstaller: its block follows its patch list.
  for (size_t k = 1; k < b.items.size(); ++k) {
    const ItemInfo& list = b.items[k - 1];
    const ItemInfo& block = b.items[k];
    if (!uses->IsPatchList(list.dataOffset) || block.bytes.size() != (size_t)block.length) continue;
    std::string patched = PatchedStub(stub, list.bytes);
    CertificateTable table;
    std::string file = patched + block.bytes;
    if (ReadSecurityEntry((const uint8_t*)file.data(), file.size(), &table)) {
      // Here the signature is checked on the rebuilt file in memory, so the certificate bytes are
      // read straight from it.
      bool readable = table.offset <= file.size() && file.size() - table.offset >= 8;
      out << "\nuninstaller signature: "
          << SignatureReport(table, file.size(), readable ? (const uint8_t*)file.data() + table.offset : nullptr);
    }
    out << "\n";
    // The uninstaller's CRC covers its stub from CrcCoverageStart on, so the CRC of that part is
    // computed here and passed as the seed for reading the block alone.
    BlockReadOptions seeded;
    seeded.crcSeeded = true;
    if (patched.size() > (size_t)CrcCoverageStart)
      seeded.crcSeed = BlockCrc32(0, (const uint8_t*)patched.data() + CrcCoverageStart,
                                  patched.size() - CrcCoverageStart);
    out << "\n";
    // top is false, so the nested call neither reads a stub nor looks for a further uninstaller;
    // block.bytes lives in b until the call returns.
    return InspectBlock(MemoryReader(block.bytes), block.bytes.size(), "uninstaller", options, seeded, false, out,
                        error);
  }
  return true;
}

}  // namespace

// Colours are only counted; code and strings are printed only when their options are set.
void PrintScript(const HeaderView& v, const InspectOptions& options, std::ostream& out) {
  PrintHeader(v, out);
  PrintPages(v, out);
  PrintSections(v, out);
  PrintLanguages(v, out);
  if (v.ColorCount()) out << "control colours: " << v.ColorCount() << "\n";
  if (options.code) PrintCode(v, out);
  if (options.strings) PrintStrings(v, out);
}

bool InspectInstaller(const std::string& path, const InspectOptions& options, std::ostream& out,
                      std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot open \"" + path + "\"";
    return false;
  }
  // The file is closed on every return, after InspectBlock has finished with the reader that
  // captures it.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, std::fclose);
  // Seeking to the end gives the size through ftello; the reader then seeks before every read and
  // succeeds only when all n bytes arrive.
  if (std::fseek(f, 0, SEEK_END) != 0) {
    *error = "cannot read \"" + path + "\"";
    return false;
  }
  long long size = ftello(f);
  ByteReader read = [f](uint64_t off, void* buf, size_t n) {
    if (fseeko(f, (off_t)off, SEEK_SET) != 0) return false;
    return std::fread(buf, 1, n, f) == n;
  };
  out << "installer " << path << ": " << size << " bytes\n";
  return InspectBlock(read, (uint64_t)size, "installer", options, BlockReadOptions(), true, out, error);
}

}  // namespace kovac
