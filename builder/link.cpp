/*
 * Links one compiled part, the installer or the uninstaller, into the header item and the list of
 * data items the runtime reads. Linker::Run chooses the pages, adding default ones and a completed
 * pseudo-page after each install-files page, and lays out the code reachable from sections,
 * callbacks and page functions. It then writes pages, sections, code, language tables, colors and
 * the background font into separate buffers. Words that name strings are left 0 and recorded as
 * Fixups; once LayOutStrings has ordered the string table by first use, those words are patched.
 * Data items go to out_->items through ItemOffset, which shares equal items.
 */
#include "builder/link.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "builder/languages.h"
#include "builder/payload.h"
#include "resources/resource_ids.h"

namespace kovac {

std::string EmptyPatchList() { return std::string(sizeof(StubPatchHead), '\0'); }

// Rounds len up to a multiple of 4, but never below 4 + sizeof(StubPatchHead); e.g. len 10 gives
// 12, unless that minimum is larger.
int32_t PatchBufferSize(size_t len) {
  size_t n = (len + 3) & ~(size_t)3;
  return (int32_t)std::max<size_t>(n, 4 + sizeof(StubPatchHead));
}

namespace {

// Copies v's bytes in host order; s must already hold off + 4 bytes.
void Put32(std::string& s, size_t off, int32_t v) { std::memcpy(&s[off], &v, 4); }
// Often used to reserve a word whose value Put32 writes later, once it is known.
void Append32(std::string& s, int32_t v) {
  size_t off = s.size();
  s.resize(off + 4);
  Put32(s, off, v);
}

// Built-in texts use only $(Name)-style references and $0-$9; they are
// coded here without the script's symbol tables.
std::string EncodeBuiltin(const std::string& text) {
  // "$(Name)" becomes CodeLangString plus two number bytes from FindBuiltinLangString, and "$1"
  // becomes CodeVariable, CodeNumberLow(1), CodeNumberHigh(1). Any other byte at or above
  // CodeEscape gets a CodeEscape before it, so the runtime reads it as plain text.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t c = (uint8_t)text[i];
    if (c == '$' && i + 1 < text.size() && text[i + 1] == '(') {
      size_t close = text.find(')', i + 2);
      int n = FindBuiltinLangString(text.substr(i + 2, close - i - 2));
      out += (char)CodeLangString;
      out += (char)CodeNumberLow(n);
      out += (char)CodeNumberHigh(n);
      // i lands on the ")" and the loop's increment steps past it.
      i = close;
    } else if (c == '$' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
      int n = text[i + 1] - '0';
      out += (char)CodeVariable;
      out += (char)CodeNumberLow(n);
      out += (char)CodeNumberHigh(n);
      ++i;
    } else {
      if (c >= CodeEscape) out += (char)CodeEscape;
      out += (char)c;
    }
  }
  return out;
}

// A word of the header item whose value is a string offset, filled in once
// the string table is laid out.
struct Fixup {
  // The buffer holding the word; it must stay at this address until Run applies the fixups, which
  // is why fixups made into a temporary buffer are moved.
  std::string* buf;
  // Byte offset of the word inside buf.
  size_t off;
  // String pool id whose table offset goes into the word.
  int id;
  // An empty text here must not get offset 0 (see LayOutStrings in Run).
  bool nonZero;
};

// Used once per part: Run is the only entry point, and it fills the LinkedPart given to the
// constructor.
class Linker {
 public:
  Linker(Program& prog, Part& part, Diagnostics& diag, const LinkInput& in, LinkedPart* out)
      : prog_(prog), part_(part), diag_(diag), in_(in), out_(out) {}
  bool Run();

 private:
  std::vector<PageDef> Pages();
  void LayOutCode();
  int32_t Resolve(const Operand& o, std::string& buf, size_t off, const SourcePos& pos);
  void Word(std::string& buf, const Operand& o, const SourcePos& pos);
  int32_t ItemOffset(int itemId);
  int32_t AddStreamItem(const StreamItem& item);
  int SectionIndex(const NameRef& r);
  int TypeIndex(const NameRef& r);
  // The install types a section belongs to, as a bit mask (0 for group
  // markers); unknown type ids are reported.
  uint32_t TypeMask(const SectionDef& s);
  void LangTables(std::string& buf);
  // Every instruction must read back as the form it was compiled as.
  void CheckForms(const std::string& codeBytes);
  void CheckTextCycles(const std::vector<int>& ids, const std::string& language);

  Program& prog_;
  Part& part_;
  Diagnostics& diag_;
  const LinkInput& in_;
  LinkedPart* out_;
  std::vector<Fixup> fixups_;
  // Blocks in the order their code is written; CheckForms and the code writer walk this same
  // order.
  std::vector<int> blockOrder_;
  // Block id to its first instruction index in the code block.
  std::map<int, int32_t> blockStart_;
  // Function id to the instruction index of its block; a function not placed has no entry.
  std::map<int, int32_t> funcStart_;
  std::map<int, int32_t> itemOffsets_;  // program item id -> data offset
  // Items already placed, keyed by size and item kind; only items with equal keys are compared for
  // sharing.
  std::map<std::pair<uint64_t, uint64_t>, std::vector<int>> placed_;  // (size, hash) -> item ids
  // Bytes of the stream so far: each item takes 4 bytes plus its size.
  uint64_t nextOffset_ = 0;
  // Stays -1 until the first patch operand adds the patch list and the uninstaller block.
  int32_t patchOffset_ = -1;
  int32_t patchSize_ = 0;
};

// Without script pages, the uninstaller gets a confirm page and an install-files page, and the
// installer only an install-files page. Each install-files page is then followed by a completed
// pseudo-page that copies its position.
std::vector<PageDef> Linker::Pages() {
  std::vector<PageDef> src = part_.pages;
  bool un = part_.uninstaller;
  if (src.empty()) {
    // A wizard needs pages: the installer shows its progress, the
    // uninstaller asks first.
    auto make = [&](int kind) {
      PageDef p;
      p.kind = kind;
      p.caption = p.enterText = p.descText = Operand::R(0);
      p.backText = Operand::R(LangRef(LsBackButton));
      p.nextText = Operand::R(LangRef(LsNextButton));
      p.cancelText = Operand::R(LangRef(LsCancelButton));
      if (kind == UninstallConfirmPage) {
        p.dialogId = IDD_UNINSTCONFIRM;
        p.caption = Operand::R(LangRef(LsConfirmCaption));
        p.descText = Operand::R(LangRef(LsConfirmDescription));
        p.params[0] = Operand::R(LangRef(LsConfirmPrompt));
        p.params[3] = Operand::R(VarInstallFolder);
      } else {
        p.dialogId = IDD_INSTFILES;
        p.caption = Operand::R(LangRef(un ? LsUninstallingCaption : LsInstallingCaption));
        p.descText = Operand::R(LangRef(un ? LsUninstallingDescription : LsInstallingDescription));
        p.params[0] = Operand::R(LangRef(LsShowDetails));
        p.params[1] = Operand::R(LangRef(un ? LsUninstallCompleted : LsCompleted));
      }
      return p;
    };
    if (un) src.push_back(make(UninstallConfirmPage));
    src.push_back(make(InstallFilesPage));
  }
  std::vector<PageDef> pages;
  for (const PageDef& p : src) {
    pages.push_back(p);
    if (p.kind == InstallFilesPage) {
      // The completed pseudo-page: no window; Next closes the wizard.
      PageDef c;
      c.kind = CompletedPage;
      c.dialogId = -1;
      c.autoCompleted = true;
      c.caption = Operand::R(LangRef(LsFinishedCaption));
      c.backText = Operand::R(LangRef(LsBackButton));
      c.nextText = Operand::R(LangRef(LsCloseButton));
      c.cancelText = Operand::R(LangRef(LsCancelButton));
      c.enterText = c.descText = Operand::R(0);
      c.flags = PageFlagNextEnabled;
      c.pos = p.pos;
      pages.push_back(c);
    }
  }
  // Buttons: the install-files page keeps them all disabled while the
  // install runs; the first page has no Back; the page before the install
  // names Next after what it starts.
  for (size_t i = 0; i < pages.size(); ++i) {
    PageDef& p = pages[i];
    // Only a Next text still equal to the built-in Next reference is renamed; a script's own text
    // is kept.
    bool nextIsInstall = i + 1 < pages.size() && pages[i + 1].kind == InstallFilesPage;
    if (nextIsInstall && p.nextText.kind == Operand::Raw && p.nextText.value == LangRef(LsNextButton))
      p.nextText = Operand::R(LangRef(un ? LsUninstallButton : LsInstallButton));
    // Pages whose flags the script gave, and the completed page, keep their flags as they are.
    if (p.autoCompleted || p.flagsGiven) continue;
    uint32_t extra = p.flags;
    if (p.kind == InstallFilesPage) {
      // Back shows but is never enabled, and Next and Cancel stay disabled while files are
      // installed.
      p.flags = PageFlagBackVisible | extra;
    } else {
      p.flags = PageFlagNextEnabled | PageFlagCancelEnabled | extra;
      if (i > 0) p.flags |= PageFlagBackVisible | PageFlagBackEnabled;
    }
  }
  return pages;
}

// Positions are instruction indices, counted by code.size() of each block. Section blocks come
// first in section order, then callbacks, then functions. Page functions are queued before any
// function a block calls, so they are placed first among functions.
void Linker::LayOutCode() {
  std::vector<int> roots;
  for (const SectionDef& s : part_.sections)
    if (s.block >= 0) roots.push_back(s.block);
  for (int c : part_.callbacks)
    if (c >= 0) roots.push_back(c);
  std::vector<int> funcQueue;
  std::set<int> queued;
  auto queueFunc = [&](int fid) {
    // The set stops functions that call each other, or themselves, from being queued again.
    if (fid < 0 || queued.count(fid)) return;
    queued.insert(fid);
    funcQueue.push_back(fid);
  };
  for (const PageDef& p : part_.pages) {
    queueFunc(p.pre);
    queueFunc(p.show);
    queueFunc(p.leave);
  }
  int32_t pos = 0;
  auto place = [&](int block) {
    blockStart_[block] = pos;
    blockOrder_.push_back(block);
    pos += (int32_t)prog_.blocks[block].code.size();
    for (int fid : prog_.blocks[block].calls) queueFunc(fid);
  };
  for (int b : roots) place(b);
  // funcQueue grows while it is walked, since each placed block queues its calls, so an index is
  // used rather than iterators.
  for (size_t k = 0; k < funcQueue.size(); ++k) {
    int fid = funcQueue[k];
    const Function& f = prog_.functions[fid];
    if (f.block < 0) continue;  // reported by the compiler
    // An uninstall-only function reached from the installer is reported and not placed, so its
    // references resolve as not found (see Resolve).
    if (f.scope == 1 && !part_.uninstaller) {
      diag_.Error(f.usePos, "function " + f.name +
                                " is defined in the uninstall block and cannot be used by the installer");
      continue;
    }
    funcStart_[fid] = pos;
    place(f.block);
  }
}

// Linear search by id; on a miss it reports an error and returns 0, so linking goes on and Run
// fails through the error count.
int Linker::SectionIndex(const NameRef& r) {
  for (size_t i = 0; i < part_.sections.size(); ++i)
    if (part_.sections[i].id == r.name) return (int)i;
  diag_.Error(r.pos, std::string("no section with id=") + r.name + " in the " +
                         (part_.uninstaller ? "uninstaller" : "installer"));
  return 0;
}

int Linker::TypeIndex(const NameRef& r) {
  for (size_t i = 0; i < part_.installTypes.size(); ++i)
    if (part_.installTypes[i].id == r.name) return (int)i;
  diag_.Error(r.pos, std::string("no install type ") + r.name + " in the " +
                         (part_.uninstaller ? "uninstaller" : "installer"));
  return 0;
}

// Bit t stands for installTypes[t]: a section with no types given belongs to all of them (three
// types give 0b111), and group markers belong to none.
uint32_t Linker::TypeMask(const SectionDef& s) {
  uint32_t mask = 0;
  if (s.flags & (GroupStart | GroupEnd)) return 0;
  if (!s.typesGiven) {
    for (size_t t = 0; t < part_.installTypes.size(); ++t) mask |= 1u << t;
    return mask;
  }
  for (const std::string& id : s.types) {
    bool found = false;
    for (size_t t = 0; t < part_.installTypes.size(); ++t) {
      if (part_.installTypes[t].id == id) {
        mask |= 1u << t;
        found = true;
      }
    }
    if (!found) diag_.Error(s.pos, "unknown install type " + id + " (expected one defined with install-type)");
  }
  return mask;
}

// The item is added and counted even when its offset no longer fits an int32; the caller then gets
// -1.
int32_t Linker::AddStreamItem(const StreamItem& item) {
  uint64_t off = nextOffset_;
  nextOffset_ += 4 + item.size;
  out_->items.push_back(item);
  if (off > 0x7FFFFFFFull) return -1;
  return (int32_t)off;
}

// Results are memoized by item id. A new item is compared only with placed items of the same size
// and kind: byte items directly, files by FileHash first and then by content. An equal item
// returns the offset already assigned, counts in sharedItems and adds nothing to the stream.
int32_t Linker::ItemOffset(int itemId) {
  auto it = itemOffsets_.find(itemId);
  if (it != itemOffsets_.end()) return it->second;
  const DataItem& d = prog_.items[itemId];
  // Files are hashed only when another item has the same size.
  auto key = std::make_pair(d.size, (uint64_t)d.kind);
  std::vector<int>& same = placed_[key];
  for (int other : same) {
    const DataItem& o = prog_.items[other];
    bool equal;
    if (d.kind == DataItem::Bytes)
      equal = o.bytes == d.bytes;
    else
      equal = FileHash(o.path) == FileHash(d.path) && SameFileContent(o.path, d.path);
    if (equal) {
      ++out_->sharedItems;
      return itemOffsets_[itemId] = itemOffsets_[other];
    }
  }
  StreamItem s;
  s.kind = d.kind == DataItem::Bytes ? StreamItem::Bytes : StreamItem::File;
  s.path = d.path;
  s.size = d.size;
  s.bytes = d.bytes;
  int32_t off = AddStreamItem(s);
  same.push_back(itemId);
  return itemOffsets_[itemId] = off;
}

// Returns the word's value. Operands that stand for strings return 0 and record a Fixup at (buf,
// off), so the caller must write the word at off in buf.
int32_t Linker::Resolve(const Operand& o, std::string& buf, size_t off, const SourcePos& pos) {
  auto addString = [&](const std::string& bytes) {
    fixups_.push_back(Fixup{&buf, off, prog_.pool.Intern(bytes), false});
    return 0;
  };
  switch (o.kind) {
    case Operand::Raw:
      return o.value;
    case Operand::Str:
    case Operand::StrNonZero:
      fixups_.push_back(Fixup{&buf, off, o.value, o.kind == Operand::StrNonZero});
      return 0;
    case Operand::Label:
    case Operand::LabelText:
      return 0;  // handled by the caller, which knows the block
    case Operand::Func:
    case Operand::FuncPos:
    case Operand::FuncText: {
      auto it = funcStart_.find(o.value);
      int32_t start = it == funcStart_.end() ? 0 : it->second;
      // FuncPos gives the raw start, or -1 for a function not placed; Func and FuncText give start
      // + 1, e.g. a function at instruction 40 gives 41 or the text "41".
      if (o.kind == Operand::FuncPos) return it == funcStart_.end() ? -1 : start;
      if (o.kind == Operand::Func) return start + 1;
      return addString(std::to_string(start + 1));
    }
    case Operand::Item:
      return ItemOffset(o.value);
    case Operand::SectionText:
      return addString(std::to_string(SectionIndex(prog_.sectionRefs[o.value])));
    case Operand::TypeText:
      return addString(std::to_string(TypeIndex(prog_.typeRefs[o.value])));
    case Operand::Color:
      // A color index becomes a byte offset into the colors block.
      return o.value * (int32_t)sizeof(ColorRecord);
    case Operand::PatchItem:
    case Operand::PatchSize:
      if (part_.uninstaller) {
        diag_.Error(pos, "write-uninstaller cannot run in the uninstaller");
        return 0;
      }
      // The first patch operand adds the patch list and, directly behind it, the uninstaller's
      // block; later ones reuse patchOffset_ and patchSize_.
      if (patchOffset_ < 0) {
        // The patch list and, directly behind it, the uninstaller's block.
        StreamItem patch;
        patch.kind = StreamItem::Bytes;
        patch.bytes = in_.stubPatchList.empty() ? EmptyPatchList() : in_.stubPatchList;
        patch.size = patch.bytes.size();
        patchOffset_ = AddStreamItem(patch);
        patchSize_ = PatchBufferSize(patch.size);
        StreamItem block;
        block.kind = StreamItem::UninstallerBlock;
        block.path = in_.uninstallerBlockPath;
        block.size = in_.uninstallerBlockSize;
        AddStreamItem(block);
      }
      return o.kind == Operand::PatchItem ? patchOffset_ : patchSize_;
  }
  return 0;
}

// Reserves the word before resolving, so any fixup Resolve records points at the reserved offset.
void Linker::Word(std::string& buf, const Operand& o, const SourcePos& pos) {
  size_t off = buf.size();
  Append32(buf, 0);
  Put32(buf, off, Resolve(o, buf, off, pos));
}

// Reads codeBytes back in blockOrder_, one sizeof(Instruction) per compiled instruction, matching
// the order in which Run wrote them.
void Linker::CheckForms(const std::string& codeBytes) {
  size_t at = 0;
  for (int b : blockOrder_) {
    for (const Instr& in : prog_.blocks[b].code) {
      Instruction laid;
      std::memcpy(&laid, codeBytes.data() + at, sizeof laid);
      at += sizeof laid;
      FormId form = FormOf(laid);
      if (in.form != FormNone && form != in.form)
        diag_.Error(in.pos, std::string("internal error: an instruction compiled as ") +
                                InstructionForms[in.form].name + " reads back as " +
                                (form == FormNone ? "no instruction form" : InstructionForms[form].name));
    }
  }
}

// Each table is a fixed head, holding the 2-byte language id at 0, dialogOffset at 2 and rtl at 6,
// followed by one 4-byte string offset per language string.
void Linker::LangTables(std::string& buf) {
  int count = prog_.langStringCount;
  // The first language is the fallback, which the runtime takes from the
  // end of the table block: tables are stored last language first.
  for (int li = (int)prog_.languages.size() - 1; li >= 0; --li) {
    const LanguageDef& lang = prog_.languages[li];
    // Languages that are not built in take their built-in texts from the first built-in language.
    const BuiltinLanguage* b = lang.builtin >= 0 ? kBuiltinLanguages[lang.builtin] : kBuiltinLanguages[0];
    // The uninstaller part repeats the installer's tables: one message.
    if (!prog_.unicode && b->codePage != kAnsiCodePage && !part_.uninstaller)
      diag_.Error(lang.pos, "the language " + lang.name + " cannot be represented in code page " +
                                std::to_string(kAnsiCodePage) + "; use unicode true");
    std::string head(LangTableFixedSize, '\0');
    uint16_t id = lang.langId;
    std::memcpy(&head[0], &id, 2);
    std::memcpy(&head[2], &lang.dialogOffset, 4);
    std::memcpy(&head[6], &lang.rtl, 4);
    buf += head;
    std::vector<int> ids(count, -1);
    // A string's text is chosen in this order: an override for this language, an override for all
    // languages (key -1), for script strings the lowest-keyed override, and otherwise the built-in
    // text.
    for (int n = 0; n < count; ++n) {
      int strId = -1;
      auto it = part_.overrides.find(n);
      if (it != part_.overrides.end()) {
        auto l = it->second.find(li);
        if (l == it->second.end()) l = it->second.find(-1);
        if (l != it->second.end()) strId = l->second;
      }
      if (strId < 0 && n >= LsBuiltinCount) {
        // A text of the script's own that this language lacks: the first
        // language that has it lends its wording.
        auto g = part_.overrides.find(n);
        if (g != part_.overrides.end() && !g->second.empty()) strId = g->second.begin()->second;
      }
      if (strId < 0 && n < LsBuiltinCount) {
        // The uninstaller's caption takes the built-in uninstall caption.
        int src = (n == LsCaption && part_.uninstaller) ? LsUninstallCaption : n;
        // Built-in texts are UTF-8: stored as they are in a unicode
        // installer, else in code page 1252 (checked above).
        std::string text = b->texts[src];
        if (!prog_.unicode) Utf8ToCodePage(b->texts[src], &text);
        strId = prog_.pool.Intern(EncodeBuiltin(text));
      }
      size_t off = buf.size();
      Append32(buf, 0);
      // An id of 0 or less leaves the word 0 with no fixup.
      if (strId > 0) fixups_.push_back(Fixup{&buf, off, strId, false});
      ids[n] = strId;
    }
    CheckTextCycles(ids, lang.name);
  }
}

// A text that contains itself, directly or through others, would make the
// runtime's expansion go on for ever: refuse it here.
void Linker::CheckTextCycles(const std::vector<int>& ids, const std::string& language) {
  int count = (int)ids.size();
  auto name = [&](int n) {
    if (n < LsBuiltinCount) return std::string(BuiltinLangStringName(n));
    return prog_.userStrings[n - LsBuiltinCount].name;
  };
  auto refs = [&](int n) {
    std::vector<int> out;
    if (ids[n] <= 0) return out;
    const std::string& coded = prog_.pool.Get(ids[n]);
    for (size_t i = 0; i < coded.size(); ++i) {
      uint8_t c = (uint8_t)coded[i];
      if (c == CodeEscape) {
        ++i;
      } else if (c >= CodeVariable && i + 2 < coded.size()) {
        if (c == CodeLangString) {
          int m = CodeNumber((uint8_t)coded[i + 1], (uint8_t)coded[i + 2]);
          if (m < count) out.push_back(m);
        }
        i += 2;
      }
    }
    return out;
  };
  // Depth first, with a stack of its own: a chain of thousands of texts
  // that each refer to the next must not overflow the program's stack.
  std::vector<int> state(count, 0);  // 0 new, 1 on the path, 2 done
  struct Step {
    int n;
    std::vector<int> refs;
    size_t next = 0;
  };
  std::vector<Step> path;
  for (int start = 0; start < count; ++start) {
    if (state[start] != 0) continue;
    state[start] = 1;
    path.push_back({start, refs(start)});
    while (!path.empty()) {
      Step& top = path.back();
      if (top.next == top.refs.size()) {
        state[top.n] = 2;
        path.pop_back();
        continue;
      }
      int m = top.refs[top.next++];
      // A reference to a text on the current path closes a cycle: e.g. A refers to B and B to A,
      // so the path [A, B] gives "A -> B -> A".
      if (state[m] == 1) {
        std::string chain;
        SourcePos pos;
        bool on = false;
        for (const Step& p : path) {
          if (p.n == m) on = true;
          if (!on) continue;
          chain += name(p.n) + " -> ";
          // The error is placed at the first script text in the chain, since built-in texts have
          // no source position.
          if (pos.file < 0 && p.n >= LsBuiltinCount) pos = prog_.userStrings[p.n - LsBuiltinCount].firstUse;
        }
        diag_.Error(pos, "the text " + name(m) + " refers to itself (" + chain + name(m) + ", in " +
                             language + "); its expansion would never end");
        return;
      }
      if (state[m] == 0) {
        state[m] = 1;
        path.push_back({m, refs(m)});
      }
    }
  }
}

bool Linker::Run() {
  // Success means this link reported no error of its own.
  int errorsBefore = diag_.ErrorCount();
  // Must be set before LangTables and before the header's langTableSize is computed.
  prog_.langStringCount = LsBuiltinCount + (int)prog_.userStrings.size();
  std::vector<PageDef> pages = Pages();
  // Must run before any Func operand or callback is resolved, since those read funcStart_ and
  // blockStart_.
  LayOutCode();

  std::string header(sizeof(ScriptHeader), '\0');
  std::string pageBytes, sectionBytes, codeBytes, langBytes, colorBytes, fontBytes;
  SourcePos none;

  // Header fields with strings come first in the string table.
  ScriptHeader h{};
  h.flags = part_.flags | (prog_.unicode ? uint32_t(HeaderFlagUtf8) : 0u);
  h.installRegRoot = part_.installRegRoot;
  h.bgColorTop = part_.bgColorTop;
  h.bgColorBottom = part_.bgColorBottom;
  h.bgTextColor = part_.bgTextColor;
  h.logBgColor = part_.logBgColor;
  h.logTextColor = part_.logTextColor;
  h.licenseBgColor = part_.licenseBgColor;
  h.langTableSize = LangTableFixedSize + 4 * prog_.langStringCount;
  std::memcpy(&header[0], &h, sizeof h);
  // Fixups made here point into header, so the fixups must be applied before header is copied into
  // item.
  auto headerWord = [&](size_t off, const Operand& o) { Put32(header, off, Resolve(o, header, off, none)); };
  headerWord(offsetof(ScriptHeader, installRegKey), part_.installRegKey);
  headerWord(offsetof(ScriptHeader, installRegValue), part_.installRegValue);
  Operand dirDefault = part_.installDirDefault;
  // A raw 0 for the default install folder is replaced by a coded default that ends in a backslash
  // and the LsName language string.
  if (dirDefault.kind == Operand::Raw && dirDefault.value == 0) {
    std::string coded = std::string(1, (char)CodeShellFolder) + (char)0x26 + (char)0x26 + "\\" +
                        (char)CodeLangString + (char)CodeNumberLow(LsName) + (char)CodeNumberHigh(LsName);
    dirDefault = Operand::S(prog_.pool.Intern(coded));
  }
  headerWord(offsetof(ScriptHeader, installDirDefault), dirDefault);
  headerWord(offsetof(ScriptHeader, installDirAppend), part_.installDirAppend);
  for (int t = 0; t < InstallTypeEntries; ++t) {
    Operand o = Operand::R(0);
    if (t < (int)part_.installTypes.size()) o = part_.installTypes[t].name;
    // The CustomType slot always holds the custom type, even when a defined type has that index.
    if (t == CustomType) o = part_.customType;
    headerWord(offsetof(ScriptHeader, installTypes) + 4 * t, o);
  }
  for (int c = 0; c < CallbackCount; ++c) {
    // Callbacks hold the raw block start, without the + 1 that Func operands get.
    int32_t v = part_.callbacks[c] >= 0 ? blockStart_[part_.callbacks[c]] : -1;
    Put32(header, offsetof(ScriptHeader, callbacks) + 4 * c, v);
  }

  // Pages.
  for (const PageDef& p : pages) {
    Append32(pageBytes, p.dialogId);
    Append32(pageBytes, p.kind);
    for (int f : {p.pre, p.show, p.leave}) Word(pageBytes, Operand{Operand::FuncPos, f}, p.pos);
    if (p.pre < 0) Put32(pageBytes, pageBytes.size() - 12, -1);
    if (p.show < 0) Put32(pageBytes, pageBytes.size() - 8, -1);
    if (p.leave < 0) Put32(pageBytes, pageBytes.size() - 4, -1);
    Append32(pageBytes, (int32_t)p.flags);
    for (const Operand* o : {&p.caption, &p.backText, &p.nextText, &p.enterText, &p.cancelText, &p.descText})
      Word(pageBytes, *o, p.pos);
    for (const Operand& o : p.params) Word(pageBytes, o, p.pos);
  }

  // Sections: a group counts as selected when all its members are, as the
  // components page computes it.
  std::vector<uint32_t> flags;
  std::vector<uint32_t> masks;
  for (const SectionDef& s : part_.sections) {
    flags.push_back(s.flags);
    masks.push_back(TypeMask(s));
  }
  // With install types, the first one is the initial selection, so that
  // the components page opens on it.
  for (size_t i = 0; i < part_.sections.size() && !part_.installTypes.empty(); ++i) {
    const SectionDef& s = part_.sections[i];
    if (s.flags & (GroupStart | GroupEnd)) continue;
    if (!(s.flags & Selected) && (masks[i] & 1))
      diag_.Warning(s.pos, "unselected has no effect on a section of the first install type (" +
                               part_.installTypes[0].id + "), which decides the initial selection");
    flags[i] = (flags[i] & ~(uint32_t)Selected) | ((masks[i] & 1) ? (uint32_t)Selected : 0u);
  }
  // Each group start scans to its matching end, with depth counting nested groups. Members of
  // nested groups count too, and markers do not: two selected and one unselected member give
  // PartlySelected, and an empty group gets neither.
  for (size_t i = 0; i < part_.sections.size(); ++i) {
    if (!(flags[i] & GroupStart)) continue;
    int depth = 0, some = 0, none = 0;
    for (size_t j = i + 1; j < part_.sections.size(); ++j) {
      uint32_t f = part_.sections[j].flags;
      if (f & GroupStart) {
        ++depth;
        continue;
      }
      if (f & GroupEnd) {
        if (depth-- == 0) break;
        continue;
      }
      if (flags[j] & Selected)
        ++some;
      else
        ++none;
    }
    flags[i] &= ~(Selected | PartlySelected);
    if (some && !none) flags[i] |= Selected;
    if (some && none) flags[i] |= PartlySelected;
  }
  // The record is built in rec so that Word's fixups have an offset to correct; they are moved to
  // sectionBytes at start below.
  for (size_t i = 0; i < part_.sections.size(); ++i) {
    const SectionDef& s = part_.sections[i];
    size_t start = sectionBytes.size();
    sectionBytes.resize(start + sizeof(SectionRecord), '\0');
    std::string rec;
    Word(rec, s.name, s.pos);
    Append32(rec, (int32_t)masks[i]);
    Append32(rec, (int32_t)flags[i]);
    int32_t codeStart = s.block >= 0 ? blockStart_[s.block] : -1;
    // The size stored is one less than the block's instruction count.
    int32_t codeSize = s.block >= 0 ? (int32_t)prog_.blocks[s.block].code.size() - 1 : 0;
    Append32(rec, codeStart);
    Append32(rec, codeSize);
    int64_t kb = s.extraKb;
    // File bytes round up to whole KB (1025 bytes give 2), and the total is clamped to int32.
    if (s.block >= 0) kb += (prog_.blocks[s.block].fileBytes + 1023) / 1024;
    Append32(rec, (int32_t)std::min<int64_t>(kb, 0x7FFFFFFF));
    // Fix-ups point into rec; move them to the section block.
    for (Fixup& f : fixups_)
      if (f.buf == &rec) {
        f.buf = &sectionBytes;
        f.off += start;
      }
    std::memcpy(&sectionBytes[start], rec.data(), rec.size());
  }

  // Plug-ins go first in the stream: a page can then unpack one without
  // unpacking the files before it (plugin_calls.cpp).
  for (int b : blockOrder_)
    for (const Instr& in : prog_.blocks[b].code)
      for (const Operand& o : in.ops)
        if (o.kind == Operand::Item && prog_.items[o.value].early) ItemOffset(o.value);

  // Code.
  for (int b : blockOrder_) {
    const CodeBlock& block = prog_.blocks[b];
    int32_t base = blockStart_[b];
    for (const Instr& in : block.code) {
      Append32(codeBytes, in.opcode);
      for (const Operand& o : in.ops) {
        if (o.kind == Operand::Label || o.kind == Operand::LabelText) {
          const LabelInfo& l = block.labels[o.value];
          // Labels become absolute indices plus one; a label with a negative index is clamped to
          // 0. E.g. a block at 100 with label index 5 gives 106.
          int32_t target = base + std::max(l.index, 0) + 1;
          size_t off = codeBytes.size();
          Append32(codeBytes, o.kind == Operand::Label ? target : 0);
          if (o.kind == Operand::LabelText)
            fixups_.push_back(Fixup{&codeBytes, off, prog_.pool.Intern(std::to_string(target)), false});
          continue;
        }
        Word(codeBytes, o, in.pos);
      }
    }
  }
  out_->instructions = (int)(codeBytes.size() / sizeof(Instruction));
  // The files the installer extracts (before equal ones were shared).
  const int fileData = OperandOfKind(FormExtractFile, OperandDataOffset);
  for (int b : blockOrder_) {
    for (const Instr& in : prog_.blocks[b].code) {
      if (in.form != FormExtractFile) continue;
      ++out_->files;
      out_->fileBytes += prog_.items[in.ops[fileData].value].size;
    }
  }

  LangTables(langBytes);
  for (const ColorRecord& c : prog_.colors) colorBytes.append((const char*)&c, sizeof c);
  fontBytes.assign((const char*)part_.bgFont, BgFontSize);
  // When the script gave no font, a fixed height, weight, one flag byte and face name are written
  // at fixed offsets.
  if (std::all_of(fontBytes.begin(), fontBytes.end(), [](char c) { return c == 0; })) {
    // The background caption's font when the script names none.
    int32_t height = -32, weight = 700;
    std::memcpy(&fontBytes[0], &height, 4);
    std::memcpy(&fontBytes[16], &weight, 4);
    fontBytes[23] = 1;
    std::memcpy(&fontBytes[28], "Arial", 5);
  }

  // Strings, in order of first use.
  std::vector<int> used;
  bool wantNonZero = false;
  for (const Fixup& f : fixups_) {
    used.push_back(f.id);
    wantNonZero = wantNonZero || (f.nonZero && f.id == 0);
  }
  // A non-zero empty text must not fall on offset 0: it points at the last
  // terminator of the table.
  StringLayout layout = LayOutStrings(prog_.pool, used, wantNonZero);
  for (const Fixup& f : fixups_) {
    int32_t off = layout.offsets[f.id];
    // A non-zero empty text takes the layout's own offset instead of 0.
    if (f.id == 0 && f.nonZero) off = layout.emptyNonZero;
    Put32(*f.buf, f.off, off);
  }
  // Runs on the final code bytes, after every word has been written.
  CheckForms(codeBytes);

  // Assemble: header, then the blocks in BlockRef order.
  std::string item = header;
  // Writes the block's offset, counted from the start of item, header included, and its count at
  // blocks + 8 * index. For strings the count is the byte size.
  auto block = [&](int index, const std::string& bytes, int32_t count) {
    int32_t off = (int32_t)item.size();
    Put32(item, offsetof(ScriptHeader, blocks) + 8 * index, off);
    Put32(item, offsetof(ScriptHeader, blocks) + 8 * index + 4, count);
    item += bytes;
  };
  block(BlockPages, pageBytes, (int32_t)pages.size());
  block(BlockSections, sectionBytes, (int32_t)part_.sections.size());
  block(BlockCode, codeBytes, out_->instructions);
  block(BlockStrings, layout.block, (int32_t)layout.block.size());
  block(BlockLangTables, langBytes, (int32_t)prog_.languages.size());
  block(BlockColors, colorBytes, (int32_t)prog_.colors.size());
  block(BlockBgFont, fontBytes, 1);
  // BlockRef 7 (data) stays 0: the runtime fills it in.
  out_->header = std::move(item);
  // The stream size is 4 bytes, plus the header item, plus every data item with its 4 bytes.
  out_->streamSize = 4 + out_->header.size() + nextOffset_;
  if (out_->header.size() > 0x7FFFFFF0ull)
    diag_.Error(SourcePos{}, "the compiled script is too large");
  return diag_.ErrorCount() == errorsBefore;
}

}  // namespace

// One Linker per call; out receives the header, the data items and the counts.
bool LinkPart(Program& prog, Part& part, Diagnostics& diag, const LinkInput& in, LinkedPart* out) {
  Linker l(prog, part, diag, in, out);
  return l.Run();
}

}  // namespace kovac
