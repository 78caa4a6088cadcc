// On-disk layout of a KOVA installer: the data block appended to the stub and
// the compiled script (header item) it carries. This one header is shared by
// the stub and the build tool, so both sides always agree on every byte.
//
// All numbers are little-endian and every record is packed without gaps.
// Nothing in here depends on Win32 or on the C library.
#pragma once

#include <stdint.h>

// ---------------------------------------------------------------------------
// Data block (appended to the stub at a multiple of 512 bytes)
// ---------------------------------------------------------------------------

// The codec bit names the stream's format: clear, the block-sorting stream;
// set, the LZMA stream below. Every program recognises a header by flags
// below BlockFlagLimit; a stub decodes one codec only and refuses a block
// whose codec bit differs from its own as damaged, before reading further.
// (The command line never sets the codec bit.)
enum : uint32_t {
  BlockFlagUninstaller = 1,  // this block is an uninstaller's
  BlockFlagSilent = 2,       // run without the wizard
  BlockFlagNoCrc = 4,        // no CRC trailer; the check is skipped
  BlockFlagForceCrc = 8,     // check the CRC even when /NCRC asks not to
  BlockFlagLzma = 16,        // the stream is an LZMA stream
  BlockFlagLimit = 32,       // flags at or above this are not a header
};

constexpr uint32_t DataBlockSignature = 0xDEADBEEFu;
constexpr int DataBlockMagicSize = 12;
constexpr char DataBlockMagic[DataBlockMagicSize + 1] = "TarnwickInst";
constexpr int DataBlockAlign = 512;
// The CRC covers the file from this offset up to the trailer.
constexpr int CrcCoverageStart = 512;

#pragma pack(push, 1)
struct DataBlockHeader {
  uint32_t flags;
  uint32_t signature;
  char magic[DataBlockMagicSize];  // no terminator
  int32_t headerItemSize;          // bytes of the decompressed header item
  int32_t totalLength;             // header + stream (+ 4-byte CRC trailer)
};
#pragma pack(pop)
static_assert(sizeof(DataBlockHeader) == 28, "DataBlockHeader is 28 bytes");

constexpr int DataBlockHeaderSize = 28;
constexpr int CrcTrailerSize = 4;

// ---------------------------------------------------------------------------
// LZMA stream (BlockFlagLzma): what stands between the DataBlockHeader and
// the trailer when the codec bit is set. It decodes to the same sequence of
// items as the block-sorting stream.
//
//   byte 0   filter applied after decoding (LzmaFilter)
//   byte 1   dictionary size code d: (2 + (d & 1)) << (d / 2 + 11) bytes,
//            4 KB (d = 0) to LzmaMaxDictionaryCode; every distance of the
//            stream lies within the dictionary
//   byte 2.. chunks, each opened by a control byte:
//     0x00        end of the stream; nothing may follow it
//     0x01, 0x02  stored chunk: 2 bytes (big-endian) size - 1, then that
//                 many bytes (1 to 65536) as they are; 0x01 resets the
//                 dictionary first
//     0x80..0xFF  LZMA chunk: bits 0-4 are bits 16-20 of (unpacked size - 1),
//                 then 2 bytes (big-endian) its low 16 bits, 2 bytes packed
//                 size - 1, and with reset 2 or 3 a properties byte
//                 (pb * 5 + lp) * 9 + lc, lc + lp <= 4, pb <= 4; then the
//                 packed bytes: range-coded LZMA symbols that decode to
//                 exactly the unpacked size (1 to 2 MB), with no end mark.
//                 Bits 5-6 are the reset: 0 none, 1 coder state,
//                 2 state and properties, 3 also the dictionary.
//   The first chunk resets the dictionary; an LZMA chunk after a dictionary
//   reset sets properties, and one after a stored chunk resets the state.
//
// Every dictionary reset starts a part that depends on nothing before it.
// The build tool writes a large stream as two parts, a small one as one:
// it compresses each part in parallel, in segments of a fixed size, but
// each segment's encoder after a part's first starts with the data before
// the segment in its dictionary, so that such a segment's first chunk keeps
// the dictionary (an LZMA chunk there resets state and properties) and its
// distances reach back into the part's segments before it. The stub's
// reader decodes a second part on another processor (part_ahead.h).
// With LzmaFilterX86 each part is passed through the x86 branch filter on
// its own: the filter starts afresh at the part's first byte, counts
// positions from the part's stream position, and leaves the part's last
// four bytes as they are; this is the x86 branch filter of the xz format
// (BCJ) with that position as its start offset.
// ---------------------------------------------------------------------------

constexpr int LzmaStreamHeaderSize = 2;

enum LzmaFilter : uint8_t {
  LzmaFilterNone = 0,
  LzmaFilterX86 = 1,
  LzmaFilterCount = 2,
};

// Largest dictionary: 256 MB (the stub allocates it when it starts).
constexpr uint8_t LzmaMaxDictionaryCode = 32;
constexpr uint32_t LzmaDictionarySize(uint8_t code) { return (2u + (code & 1u)) << (code / 2 + 11); }

enum : uint8_t {
  LzmaChunkEnd = 0x00,
  LzmaChunkStoredReset = 0x01,
  LzmaChunkStored = 0x02,
  LzmaChunkLzma = 0x80,           // and above: LZMA chunks
  LzmaChunkLzmaDictReset = 0xE0,  // and above: LZMA chunks that reset the dictionary
};

// A chunk's header, from its control byte c = h[0] on: stored chunks have
// 3 bytes (c, unpacked size - 1 in two bytes), LZMA chunks 5 (c with bits
// 16..20 of unpacked size - 1, its low two bytes, packed size - 1 in two
// bytes) and one more, the properties byte, from 0xC0 on. The packed bytes
// follow the header (a stored chunk's are its unpacked bytes).
constexpr bool LzmaChunkResetsDictionary(uint8_t c) {
  return c == LzmaChunkStoredReset || c >= LzmaChunkLzmaDictReset;
}
// The header's length; 0 for the end marker and for bytes that start no
// chunk.
constexpr int LzmaChunkHeaderSize(uint8_t c) {
  return c == LzmaChunkStoredReset || c == LzmaChunkStored ? 3 : c >= LzmaChunkLzma ? 5 + (c >= 0xC0) : 0;
}
constexpr int32_t LzmaChunkUnpackedSize(const uint8_t* h) {
  return (h[0] >= LzmaChunkLzma ? (h[0] & 0x1F) << 16 : 0) + (h[1] << 8 | h[2]) + 1;
}
constexpr int32_t LzmaChunkPackedSize(const uint8_t* h) {
  return h[0] >= LzmaChunkLzma ? (h[3] << 8 | h[4]) + 1 : (h[1] << 8 | h[2]) + 1;
}

// ---------------------------------------------------------------------------
// Script header item: ScriptHeader followed by eight blocks of records
// ---------------------------------------------------------------------------

enum BlockIndex : int {
  BlockPages = 0,      // PageRecord, 64 bytes
  BlockSections = 1,   // SectionRecord, 1048 bytes
  BlockCode = 2,       // Instruction, 28 bytes
  BlockStrings = 3,    // coded strings, bytes
  BlockLangTables = 4, // LangTable, ScriptHeader::langTableSize bytes
  BlockColors = 5,     // ColorRecord, 24 bytes
  BlockBgFont = 6,     // one LOGFONTA, 60 bytes
  BlockData = 7,       // no records; stream position of data offset 0 at run time
  BlockTableSize = 8,
};

enum CallbackNumber : int {
  StartupCallback = 0,
  CompletedCallback = 1,
  FailedCallback = 2,
  CancelCallback = 3,
  WizardOpenCallback = 4,
  WizardClosedCallback = 5,
  SectionHoverCallback = 6,
  FolderCheckCallback = 7,
  SelectionChangedCallback = 8,
  RebootFailedCallback = 9,
  CallbackCount = 10,
};

// ScriptHeader::flags
enum : uint32_t {
  HeaderFlagDetailsShown = 1,     // details list visible from the start
  HeaderFlagDetailsNever = 2,     // details list never shown
  HeaderFlagColoredProgress = 4,  // progress bar takes the list colours
  HeaderFlagSilent = 8,           // silent run
  HeaderFlagSilentAlso = 16,      // silent run as well (tested with 8)
  HeaderFlagSilentMask = 24,
  HeaderFlagAutoClose = 32,       // initial CloseAfterInstall
  HeaderFlagNoRootDir = 128,      // bare drive or share roots are refused
  HeaderFlagCustomTreeOnly = 256, // component tree only for the custom type
  HeaderFlagNoSectionClicks = 512, // clicks do not change the selection
  HeaderFlagUtf8 = 1024           // texts are UTF-8; needs the UTF-8 code page
};

constexpr int InstallTypeCount = 32;  // named types 0..31
constexpr int CustomType = 32;        // the user's own selection
constexpr int InstallTypeEntries = 33;

#pragma pack(push, 1)
struct BlockRef {
  int32_t offset;  // from the start of the header item (stored form)
  int32_t count;   // record count
};

struct ScriptHeader {
  uint32_t flags;
  BlockRef blocks[BlockTableSize];
  uint32_t installRegRoot;     // predefined HKEY value
  int32_t installRegKey;       // StringBlock offset, plain text; 0 = none
  int32_t installRegValue;     // StringBlock offset, plain text
  int32_t bgColorTop;          // -1 = no background window
  int32_t bgColorBottom;
  int32_t bgTextColor;         // -1 = no caption
  int32_t logBgColor;          // negative = system default
  int32_t logTextColor;
  int32_t langTableSize;       // bytes per LangTable
  int32_t licenseBgColor;      // negative -n = system colour n
  int32_t callbacks[CallbackCount];  // code positions, -1 = none
  int32_t installTypes[InstallTypeEntries];  // StringRefs, 0 = none
  int32_t installDirDefault;   // StringRef
  int32_t installDirAppend;    // StringRef, 0 = none
};
#pragma pack(pop)
static_assert(sizeof(ScriptHeader) == 288, "ScriptHeader is 72 words");

// ---------------------------------------------------------------------------
// Wizard pages
// ---------------------------------------------------------------------------

enum PageKind : int {
  LicensePage = 0,
  ComponentsPage = 1,
  DirectoryPage = 2,
  InstallFilesPage = 3,
  UninstallConfirmPage = 4,
  CompletedPage = 5,
  CustomPage = 6,
};

// PageRecord::flags
enum : uint32_t {
  PageFlagLicenseAccepted = 0x1,
  PageFlagNextEnabled = 0x2,
  PageFlagCancelEnabled = 0x4,
  PageFlagBackVisible = 0x8,
  PageFlagLicenseChoice = 0x20,
  PageFlagBackEnabled = 0x100,
  PageFlagDirNoCheck = 0x400,
};

#pragma pack(push, 1)
struct PageRecord {
  int32_t dialogId;   // > 0 dialog, 0 custom page, < 0 no dialog
  int32_t kind;
  int32_t onPre;      // code positions, -1 = none
  int32_t onShow;
  int32_t onLeave;
  uint32_t flags;
  int32_t caption;    // StringRefs
  int32_t backText;
  int32_t nextText;
  int32_t enterText;
  int32_t cancelText;
  int32_t descText;
  int32_t params[4];
};
#pragma pack(pop)
static_assert(sizeof(PageRecord) == 64, "PageRecord is 16 words");

// ---------------------------------------------------------------------------
// Components (sections)
// ---------------------------------------------------------------------------

enum : uint32_t {
  Selected = 0x1,
  GroupStart = 0x2,
  GroupEnd = 0x4,
  Bold = 0x8,
  ReadOnly = 0x10,
  Expanded = 0x20,
  PartlySelected = 0x40,
  ClickToggled = 0x80,
  NameChanged = 0x100,
};

constexpr int TextSize = 1024;  // every text buffer: 1023 chars + NUL

#pragma pack(push, 1)
struct SectionRecord {
  int32_t nameRef;     // StringRef, 0 = keep nameText
  uint32_t typeMask;   // bit t: member of install type t
  uint32_t flags;
  int32_t codeStart;   // code position
  int32_t codeSize;    // instruction count
  int32_t sizeKb;
  char nameText[TextSize];
};
#pragma pack(pop)
static_assert(sizeof(SectionRecord) == 1048, "SectionRecord is 1048 bytes");

// Word numbers of SectionRecord addressable by OpSectionField.
enum SectionWord : int {
  SectionWordName = 0,
  SectionWordTypeMask = 1,
  SectionWordFlags = 2,
  SectionWordCodeStart = 3,
  SectionWordCodeSize = 4,
  SectionWordSizeKb = 5,
};

// ---------------------------------------------------------------------------
// Instructions
// ---------------------------------------------------------------------------

constexpr int OperandCount = 6;

#pragma pack(push, 1)
struct Instruction {
  int32_t opcode;
  int32_t operands[OperandCount];
};
#pragma pack(pop)
static_assert(sizeof(Instruction) == 28, "Instruction is 7 words");

enum Opcode : int32_t {
  OpNone = 0,
  OpReturn = 1,
  OpJump = 2,
  OpAbort = 3,
  OpQuit = 4,
  OpCall = 5,
  OpStatusText = 6,
  OpSleep = 7,
  OpBringToFront = 8,
  OpShowDetails = 9,
  OpSetFileAttributes = 10,
  OpCreateDirectory = 11,
  OpIfFileExists = 12,
  OpSetFlag = 13,
  OpIfFlag = 14,
  OpGetFlag = 15,
  OpRename = 16,
  OpGetFullPath = 17,
  OpSearchPath = 18,
  OpGetTempFile = 19,
  OpExtractFile = 20,
  OpDeleteFile = 21,
  OpMessageBox = 22,
  OpRemoveDirectory = 23,
  OpStrLen = 24,
  OpStrCopy = 25,
  OpStrCompare = 26,
  OpReadEnv = 27,
  OpIntCompare = 28,
  OpIntOp = 29,
  OpIntFormat = 30,
  OpStack = 31,
  OpFindWindow = 32,
  OpSendMessage = 33,
  OpIfWindow = 34,
  OpGetDlgItem = 35,
  OpSetColors = 36,
  OpSetImage = 37,
  OpCreateFont = 38,
  OpShowEnableWindow = 39,
  OpShellExecute = 40,
  OpExecute = 41,
  OpGetFileTime = 42,
  OpGetDllVersion = 43,
  OpCallDll = 44,
  OpCreateShortcut = 45,
  OpCopyFiles = 46,
  OpReboot = 47,
  OpWriteIni = 48,
  OpReadIni = 49,
  OpDeleteReg = 50,
  OpWriteReg = 51,
  OpReadReg = 52,
  OpEnumReg = 53,
  OpFileClose = 54,
  OpFileOpen = 55,
  OpFileWrite = 56,
  OpFileRead = 57,
  OpFileSeek = 58,
  OpFindClose = 59,
  OpFindNext = 60,
  OpFindFirst = 61,
  OpWriteUninstaller = 62,
  OpSectionField = 63,
  OpInstallType = 64,
  OpReserved65 = 65,
  OpReserved66 = 66,
  OpLockWindow = 67,
  OpcodeCount = 68,
};

// JumpTarget value that stops every running code range.
constexpr int32_t AbortRun = 0x7FFFFFFF;

// Guard value that every compiled OpReboot carries in operand 0; the stub
// refuses a reboot instruction with any other value (the bytes spell "KOVA").
constexpr int32_t RebootGuard = 0x4B4F5641;

// OpExtractFile operand 0, bits 0..2.
enum ExtractMode : int {
  OverwriteAlways = 0,
  OverwriteNever = 1,
  OverwriteTry = 2,
  OverwriteIfNewer = 3,
  OverwriteIfDifferent = 4,
};
constexpr int ExtractModeMask = 7;
constexpr int ExtractPromptShift = 3;

// DeletePath flags.
enum : uint32_t {
  DeleteFlagFolder = 1,
  DeleteFlagRecursive = 2,
  DeleteFlagRebootOk = 4,
  DeleteFlagPlainFile = 8,
};

// OpDeleteReg operand 4: 0 deletes a value; otherwise a key, with these bits.
enum : int32_t {
  DeleteRegFlagKey = 1,
  DeleteRegFlagIfEmpty = 2,  // leave a key that has subkeys alone
};

// OpWriteReg value kinds (operand 4).
enum RegValueKind : int {
  RegKindText = 1,
  RegKindBinary = 3,
  RegKindDword = 4,
};

// Registry value types (OpWriteReg operand 5).
enum RegValueType : int32_t {
  RegTypeString = 1,
  RegTypeExpandString = 2,
  RegTypeBinary = 3,
  RegTypeDword = 4,
};

// Registry roots as stored in operands and in ScriptHeader::installRegRoot:
// the predefined key values, and 0 for the context root (the current user,
// or the local machine while MachineWide is set).
enum RootKey : uint32_t {
  RootContext = 0,
  RootClassesRoot = 0x80000000u,
  RootCurrentUser = 0x80000001u,
  RootLocalMachine = 0x80000002u,
  RootUsers = 0x80000003u,
  RootPerformanceData = 0x80000004u,
  RootCurrentConfig = 0x80000005u,
  RootDynData = 0x80000006u,
};

// OpStatusText operand 1: 0 logs operand 0; any other value is a new status
// mode made of these bits (a mode without List and Line is silent), except
// that Restore brings back the mode before the last change.
enum : int32_t {
  StatusModeList = 2,
  StatusModeLine = 4,
  StatusModeRestore = 8,
  StatusModeNone = 16,
};

// Window show commands (OpShowDetails, OpShellExecute, OpShowEnableWindow,
// the shortcut's show field).
enum ShowCommand : int32_t {
  ShowHide = 0,
  ShowNormal = 1,
  ShowMinimized = 2,
  ShowMaximized = 3,
  ShowNoActivate = 4,
  ShowShow = 5,
  ShowMinimize = 6,
  ShowMinimizedNoActivate = 7,
  ShowShowNoActivate = 8,
  ShowRestore = 9,
  ShowDefault = 10,
};

// Message-box styles (OpMessageBox operand 0, the extraction prompt): one
// button set, one icon, one default button and further bits.
enum : uint32_t {
  MessageOk = 0x0,
  MessageOkCancel = 0x1,
  MessageAbortRetryIgnore = 0x2,
  MessageYesNoCancel = 0x3,
  MessageYesNo = 0x4,
  MessageRetryCancel = 0x5,
  MessageCancelTryContinue = 0x6,
  MessageButtonsMask = 0xF,
  MessageIconStop = 0x10,
  MessageIconQuestion = 0x20,
  MessageIconWarning = 0x30,
  MessageIconInformation = 0x40,
  MessageIconMask = 0xF0,
  MessageDefaultButton2 = 0x100,
  MessageDefaultButton3 = 0x200,
  MessageDefaultButton4 = 0x300,
  MessageDefaultButtonMask = 0xF00,
  MessageSystemModal = 0x1000,
  MessageTaskModal = 0x2000,
  MessageHelpButton = 0x4000,
  MessageForeground = 0x10000,
  MessageTopmost = 0x40000,
  MessageRightAligned = 0x80000,
  MessageRightToLeft = 0x100000,
};

// Message-box answers (OpMessageBox operands 2 and 4, the silent answer).
enum MessageAnswer : int32_t {
  AnswerOk = 1,
  AnswerCancel = 2,
  AnswerAbort = 3,
  AnswerRetry = 4,
  AnswerIgnore = 5,
  AnswerYes = 6,
  AnswerNo = 7,
  AnswerTryAgain = 10,
  AnswerContinue = 11,
};

// OpCopyFiles operand 2: shell file-operation flags.
enum : int32_t {
  CopyFlagSilent = 0x4,
  CopyFlagNoConfirmation = 0x10,
  CopyFlagFilesOnly = 0x80,
  CopyFlagSimpleProgress = 0x100,
  CopyFlagNoFolderConfirmation = 0x200,
  CopyFlagNoErrorUi = 0x400,
};

// OpCreateShortcut operand 4: icon index, show command and hot key.
constexpr int32_t ShortcutIconIndexMask = 0xFF;
constexpr int ShortcutShowShift = 8;
constexpr int ShortcutHotkeyShift = 16;
// Hot key: virtual key in the low byte, modifiers in the next.
constexpr int HotkeyModifierShift = 8;
enum : int32_t {
  HotkeyShift = 1,
  HotkeyControl = 2,
  HotkeyAlt = 4,
  HotkeyExtended = 8,
};

// OpSendMessage operand 5: which parameters are texts, and the time-out.
enum : int32_t {
  SendTextWParam = 1,
  SendTextLParam = 2,
};
constexpr int SendTimeoutShift = 2;

// OpCreateFont operand 4.
enum : int32_t {
  FontItalic = 1,
  FontUnderline = 2,
  FontStrikeOut = 4,
};

// OpLockWindow operand 0.
enum : int32_t {
  LockWindowOn = 0,   // the wizard window stops redrawing
  LockWindowOff = 1,  // it redraws again
};

// OpFileOpen operands 1 (desired access) and 2 (creation disposition), and
// OpFileSeek operand 3 (move method).
enum : uint32_t {
  FileAccessRead = 0x80000000u,
  FileAccessWrite = 0x40000000u,
};
enum : int32_t {
  FileCreateAlways = 2,
  FileOpenExisting = 3,
  FileOpenAlways = 4,
};
enum : int32_t {
  SeekFromStart = 0,
  SeekFromCurrent = 1,
  SeekFromEnd = 2,
};

// OpIntOp operations (operand 3).
enum IntOperation : int {
  IntAdd = 0, IntSub, IntMul, IntDiv, IntOr, IntAnd, IntXor,
  IntNot, IntLogicalOr, IntLogicalAnd, IntMod, IntShl, IntShr,
  IntOperationCount,
};

// Message-box flags: style in the low 21 bits, silent answer above.
constexpr int SilentAnswerShift = 21;
constexpr uint32_t MessageStyleMask = (1u << SilentAnswerShift) - 1;

// ---------------------------------------------------------------------------
// Coded strings (StringBlock) and language tables
// ---------------------------------------------------------------------------

enum : uint8_t {
  CodeEscape = 252,  // next byte literal
  CodeVariable = 253,  // b1 b2: variable number (14 bits, bit 7 set in both)
  CodeShellFolder = 254,  // b1 current-user CSIDL, b2 all-users CSIDL
  CodeLangString = 255,  // b1 b2: LangString number
};

// Packs a 14-bit number into the two bytes that follow code 253 or 255.
constexpr uint8_t CodeNumberLow(int n) { return (uint8_t)((n & 0x7F) | 0x80); }
constexpr uint8_t CodeNumberHigh(int n) { return (uint8_t)(((n >> 7) & 0x7F) | 0x80); }
constexpr int CodeNumber(uint8_t b1, uint8_t b2) { return (b2 & 0x7F) * 128 + (b1 & 0x7F); }

// StringRef of LangString n.
constexpr int32_t LangRef(int n) { return -(n + 1); }

constexpr int LangTableFixedSize = 10;  // langId, dialogOffset, rtl

#pragma pack(push, 1)
struct LangTableHead {
  uint16_t langId;
  int32_t dialogOffset;
  int32_t rtl;
  // int32_t strings[] follow: (langTableSize - 10) / 4 StringRefs
};

struct ColorRecord {
  int32_t textColor;
  int32_t bgColor;
  int32_t brushStyle;
  uint32_t brush;   // run-time GDI handle (GDI handles fit in 32 bits)
  int32_t bkMode;
  uint32_t flags;
};
#pragma pack(pop)
static_assert(sizeof(LangTableHead) == LangTableFixedSize, "LangTable head");
static_assert(sizeof(ColorRecord) == 24, "ColorRecord is 6 words");

enum : uint32_t {
  ColorSetText = 0x1,
  ColorTextSys = 0x2,
  ColorSetBack = 0x4,
  ColorBackSys = 0x8,
  ColorBrush = 0x10,
};

// ColorRecord::bkMode and ::brushStyle values.
enum : int32_t {
  BackgroundTransparent = 1,
  BackgroundOpaque = 2,
  BrushHollow = 1,
};

constexpr int BgFontSize = 60;  // LOGFONTA

// LangString numbers the stub itself uses; every other LangString is only
// named by the script's own data.
enum LangString : int {
  LangBranding = 0,
  LangCaption = 1,
  LangSpaceAvailable = 3,
  LangSpaceRequired = 4,
  LangExtractAborted = 5,
  LangCopyFailed = 6,
  LangCopyTo = 7,
  LangSymbolNotFound = 8,
  LangCannotLoad = 9,
  LangCreateFolder = 10,
  LangShortcutCreated = 11,
  LangUninstallerWritten = 12,
  LangFileDeleted = 13,
  LangDeleteOnReboot = 14,
  LangShortcutError = 15,
  LangUninstallerError = 16,
  LangDataError = 17,
  LangShellOpen = 19,
  LangExecute = 20,
  LangExtract = 21,
  LangWriteError = 22,
  LangCorrupted = 23,
  LangOleRefused = 24,
  LangOutputFolder = 25,
  LangFolderRemoved = 26,
  LangRenameOnReboot = 27,
  LangRename = 28,
  LangSkipped = 29,
  LangCopyDetails = 30,
  LangByteUnit = 32,
  LangKilo = 33,
  LangMega = 34,
  LangGiga = 35,
  // After the page texts (36 to 67): the install folder names a system
  // folder that the installer's code page cannot represent.
  LangFolderLost = 68,
};

// ---------------------------------------------------------------------------
// Uninstaller patch list (a data item): records back to back, ended by a
// record whose length field's low byte is 0 or by the end of the item.
// ---------------------------------------------------------------------------

// Fields of the stub's PE header that an installer signed after its build
// has set for the signed file: the checksum and the security directory (the
// certificate table behind the data block). The uninstaller writer clears
// both. Offsets from the optional header, which starts PeOptionalHeaderStart
// bytes after the "PE\0\0" that the 32-bit word at PeHeaderPointer names.
constexpr int PeHeaderPointer = 0x3C;
constexpr int PeOptionalHeaderStart = 24;
constexpr int PeChecksumField = 64;
constexpr int PeSecurityEntryPe32 = 128;      // 8 bytes: offset and size
constexpr int PeSecurityEntryPe32Plus = 144;
constexpr uint16_t PeMagicPe32Plus = 0x20B;  // first word of the optional header

#pragma pack(push, 1)
struct StubPatchHead {
  int32_t length;
  int32_t offset;
  // uint8_t bytes[length] follow
};
#pragma pack(pop)
static_assert(sizeof(StubPatchHead) == 8, "StubPatchHead is 8 bytes");

// ---------------------------------------------------------------------------
// Fixed variable numbers and ExecFlags entries (run-time state the compiled
// script addresses by number).
// ---------------------------------------------------------------------------

constexpr int VariableCount = 36;

enum VariableNumber : int {
  VarCommandLine = 20,
  VarInstallFolder = 21,
  VarOutputFolder = 22,
  VarProgramFolder = 23,
  VarLanguage = 24,
  VarTempFolder = 25,
  VarPluginFolder = 26,
  VarWizardWindow = 27,
  VarPageText = 28,
};

constexpr int ExecFlagCount = 13;

enum ExecFlag : int {
  CloseAfterInstall = 0,
  MachineWide = 1,
  ErrorCount = 2,
  InstallFailed = 3,
  RebootPending = 4,
  RebootRequested = 5,
  SilentRun = 8,
  FolderRejected = 9,
  RightToLeft = 10,
  ExitCode = 11,
  OleStatus = 12,
};

constexpr int32_t ExitCodeNotSet = -1;
