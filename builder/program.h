// The compiled form of a script before it is laid out into header items:
// code blocks with symbolic references (labels, functions, strings, data
// items, sections), pages, sections and header settings for the installer
// and for the uninstaller. Linking (link.cpp) turns one part into the bytes
// of a header item.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "builder/compress/codec.h"  // LZMA hook: the codec choice
#include "builder/diagnostics.h"
#include "builder/pe/stub_resources.h"
#include "builder/strings.h"
#include "datablock/instruction_table.h"
#include "datablock/layout.h"

namespace kovac {

// A value that becomes a 32-bit word of the header item once the part is
// laid out.
struct Operand {
  enum Kind : uint8_t {
    Raw,         // value as is (numbers, variable numbers, LangRefs)
    Str,         // string pool id -> StringBlock offset
    StrNonZero,  // string pool id; an empty text gets a non-zero offset
    Label,       // label id of the block -> JumpTarget (1-based)
    Func,        // function id -> JumpTarget of its first instruction
    FuncPos,     // function id -> 0-based code position
    FuncText,    // function id -> text of its JumpTarget (get-address)
    LabelText,   // label id -> text of its JumpTarget (get-address)
    Item,        // data item id -> data offset
    SectionText, // section reference id -> text of the section's index
    TypeText,    // install type reference id -> text of the type's number
    Color,       // color record index -> byte offset in the colour block
    PatchItem,   // data offset of the uninstaller's patch list
    PatchSize,   // buffer size for the patch list
  };
  Kind kind = Raw;
  int32_t value = 0;

  static Operand R(int32_t v) { return Operand{Raw, v}; }
  static Operand S(int id) { return Operand{Str, id}; }
};

struct Instr {
  int32_t opcode = OpNone;
  Operand ops[OperandCount];
  SourcePos pos;
  FormId form = FormNone;  // the form it was compiled as (FormNone: raw)
};

struct LabelInfo {
  std::string name;  // empty for the compiler's own labels
  SourcePos pos;     // definition (or first use while undefined)
  int index = -1;    // instruction index in the block, -1 undefined
  bool used = false;
  SourcePos usePos;
};

// A name that code refers to and that is resolved per part at link time.
struct NameRef {
  std::string name;
  SourcePos pos;
};

struct CodeBlock {
  std::string what;  // "section Core", "function Foo", ... (messages)
  std::vector<Instr> code;  // ends with OpReturn
  std::vector<LabelInfo> labels;
  std::vector<int> calls;   // function ids referenced (any way)
  int64_t fileBytes = 0;    // bytes of the files it extracts (section sizes)
};

struct Function {
  std::string name;
  SourcePos pos;      // definition
  SourcePos usePos;   // first reference
  int block = -1;     // -1 until defined
  int scope = -1;     // -1 shared; 1 defined inside the uninstaller block
  bool used = false;
};

// A data item of the stream (its data offset is fixed at layout time).
struct DataItem {
  enum Kind { File, Bytes } kind = File;
  std::string path;     // File: source path
  uint64_t size = 0;    // File: size at compile time; Bytes: bytes.size()
  std::string bytes;    // Bytes
  bool early = false;   // laid out before the other items (plug-ins)
};

struct PageDef {
  int kind = 0;
  int32_t dialogId = 0;
  uint32_t flags = 0;
  bool flagsGiven = false;  // flags set by the script; keep them
  Operand caption, backText, nextText, enterText, cancelText, descText;
  Operand params[4];
  int pre = -1, show = -1, leave = -1;  // function ids
  bool autoCompleted = false;  // inserted after an install-files page
  SourcePos pos;
};

struct SectionDef {
  uint32_t flags = 0;  // Selected, GroupStart, GroupEnd, Bold, ReadOnly, Expanded
  Operand name;        // Str or Raw LangRef; Raw 0 for none
  std::string id;      // script id for references, may be empty
  std::vector<std::string> types;  // install type ids; empty: every type
  bool typesGiven = false;
  int64_t extraKb = 0;
  int block = -1;      // code block, -1 for group markers
  SourcePos pos;
};

struct InstallTypeDef {
  std::string id;
  Operand name;
  SourcePos pos;
};

// Script-defined text overrides for LangStrings: number -> language index
// (-1 all languages) -> string pool id.
using LangOverrides = std::map<int, std::map<int, int>>;

struct Part {
  bool uninstaller = false;
  uint32_t flags = 0;  // ScriptHeader flags
  uint32_t installRegRoot = 0;
  Operand installRegKey, installRegValue;  // plain texts
  int32_t bgColorTop = -1, bgColorBottom = -1, bgTextColor = -1;
  int32_t logBgColor = -1, logTextColor = -1;
  int32_t licenseBgColor = -5;  // negative: system colour (5: window)
  int callbacks[CallbackCount];
  SourcePos callbackPos[CallbackCount];
  std::vector<InstallTypeDef> installTypes;  // 0..31
  Operand customType;                        // entry 32
  Operand installDirDefault, installDirAppend;
  SourcePos installDirPos;  // the install-dir setting, if any
  std::vector<PageDef> pages;
  std::vector<SectionDef> sections;
  uint8_t bgFont[BgFontSize] = {};
  LangOverrides overrides;
  bool usesUninstaller = false;      // has OpWriteUninstaller
  SourcePos uninstallerUse;

  Part() {
    for (int& c : callbacks) c = -1;
  }
};

struct LanguageDef {
  std::string name;
  uint16_t langId = 0;
  int32_t rtl = 0;
  int32_t dialogOffset = 0;
  int builtin = -1;  // index into kBuiltinLanguages, or -1 (texts from English)
  SourcePos pos;
};

struct UserLangString {
  std::string name;
  int number = 0;
  SourcePos firstUse;
  bool defined = false;
};

// A plug-in library that the script calls (builder/plugin_calls.cpp).
struct PluginUse {
  std::string path;      // the file packed into the installer
  std::string fileName;  // its name in $PLUGINSDIR
  std::vector<std::string> exports;
  int function = -1;     // the function that puts it into $PLUGINSDIR
};

// uninstall-entry: the Add/Remove Programs entry (builder/uninstall_entry.cpp),
// its options as the script gave them.
struct UninstallEntryDef {
  struct Option {
    std::string key;
    std::string text;
    SourcePos pos;
  };
  bool given = false;
  SourcePos pos;
  std::vector<Option> options;
  const Option* Find(const std::string& key) const {
    for (const Option& o : options)
      if (o.key == key) return &o;
    return nullptr;
  }
};

struct Program {
  StringPool pool;
  std::vector<CodeBlock> blocks;
  std::vector<Function> functions;
  std::map<std::string, int> functionIds;
  std::vector<DataItem> items;
  std::vector<ColorRecord> colors;  // control colours (both parts)
  std::vector<NameRef> sectionRefs;  // SectionText operands index this
  std::vector<NameRef> typeRefs;     // TypeText operands index this
  std::vector<LanguageDef> languages;  // first = fallback
  std::vector<UserLangString> userStrings;
  int langStringCount = 0;
  Part installer;
  Part uninstaller;
  bool hasUninstaller = false;  // an uninstall block exists
  uint32_t blockFlags = 0;      // DataBlockHeader flags (CRC options)
  CodecChoice codec;            // LZMA hook: `compressor` statement
  std::string name;             // product name (for messages)
  // The installer's own resources: icon, version information, manifest
  // (builder/resource_statements.cpp).
  StubResourceSettings resources;
  SourcePos executionLevelPos;  // file -1: not given
  std::string signCommand;      // sign-command (kovac build --sign wins)
  UninstallEntryDef uninstallEntry;
  // `unicode true`: every text is UTF-8 and the installer runs under the
  // UTF-8 code page; otherwise texts are in code page 1252.
  bool unicode = false;
  bool targetNamesGiven = false;  // a file command named a target already

  // Plug-ins (builder/plugin_calls.cpp).
  std::string pluginTarget = "x86_64";         // or "x86": which libraries fit
  std::vector<std::string> pluginDirs;         // from kovac and its installation
  std::vector<std::string> scriptPluginDirs;   // plugin-dir statements, searched first
  std::map<std::string, PluginUse> plugins;    // by lower-case name
  int pluginFolderFunction = -1;
  bool mentionsPluginFolder = false;           // a text of the script reads $PLUGINSDIR
};

}  // namespace kovac
