// Expansion of coded strings: literal bytes, escaped bytes, variables, shell
// folders and (nested) LangStrings, built in the one shared ExpandBuffer.
//
// Limits: elements are only started while fewer than 1024 bytes have been
// written, and one element adds at most 1023 characters, so a result fits in
// the 2048-byte buffer. Damaged data is bounded here: a StringRef outside
// the StringBlock, a LangString number outside the table and a variable
// number above 35 expand to nothing; a coded string cut off by the end of
// the block ends there (also inside a code); LangStrings nest at most
// MaxLangNesting deep, so a LangString that contains itself cannot recurse
// for ever.
#include "engine/expand.h"

#include <windows.h>
#include <shlobj.h>

#include "datablock/loaded_script.h"
#include "engine/script_access.h"
#include "engine/state.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/system_text.h"

namespace {

constexpr int ExpandLimit = 1024;  // no element starts at or beyond this
constexpr int MaxLangNesting = 16;

const char QuickLaunchSuffix[] = "\\Microsoft\\Internet Explorer\\Quick Launch";

// Shell folder code: b1 is the folder for the current user, b2 for all users.
// A folder the code page cannot represent expands to nothing; no other
// folder is tried in its place.
void ExpandShellFolder(char* out, signed char b1, signed char b2) {
  out[0] = '\0';
  const int32_t lost = LostTexts;
  const char* suffix = nullptr;
  if (b2 == 4) {
    suffix = QuickLaunchSuffix;
  } else {
    switch (b1) {
      case 0x2B:  // common files
        ReadRegString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion",
                      "CommonFilesDir", out);
        break;
      case 0x26:  // program files
        ReadRegString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion",
                      "ProgramFilesDir", out);
        if (!out[0] && lost == LostTexts) CopyString(out, "C:\\Program Files");
        break;
      case 0x25:
        GetSystemDirectoryW(WideText, TextSize);
        FromWide(out, WideText);
        break;
      case 0x24:
        GetWindowsDirectoryW(WideText, TextSize);
        FromWide(out, WideText);
        break;
      default:
        break;
    }
  }

  if (!out[0] && lost == LostTexts) {
    // All users first in a machine-wide install; each id is tried with the
    // create flag first, then plainly for systems that reject the flag.
    int ids[4];
    int count = 0;
    if (ExecFlags[MachineWide]) {
      ids[count++] = b2 | CSIDL_FLAG_CREATE;
      ids[count++] = b2;
    }
    ids[count++] = b1 | CSIDL_FLAG_CREATE;
    ids[count++] = b1;
    for (int i = 0; i < count; i++) {
      LPITEMIDLIST list = nullptr;
      out[0] = '\0';
      if (SHGetSpecialFolderLocation(WizardWindow, ids[i], &list) != S_OK) continue;
      BOOL found = SHGetPathFromIDListW(list, WideText);
      FreeItemIdList(list);
      if (!found) continue;
      if (!FromWide(out, WideText)) break;
      // Only a file-system path counts: some shells describe virtual
      // folders (the printers, id 4) by a text that names no folder.
      if (IsFullPath(out)) break;
      out[0] = '\0';
    }
    // The shell writes at most MAX_PATH bytes, so the suffix always fits.
    if (out[0] && suffix) lstrcatA(out, suffix);
  }
  CleanPath(out);
}

// Expands ref at write (inside ExpandBuffer, before ExpandBuffer + 1024)
// and returns the position of the terminating zero.
char* ExpandInto(char* write, int32_t ref, int nesting) {
  char* const limit = ExpandBuffer + ExpandLimit;
  *write = '\0';
  if (ref < 0) {
    // An entry that is itself a LangString is damage; 0 is the empty text.
    ref = LangStringEntry(-(ref + 1));
    if (ref <= 0) return write;
  }
  const RuntimeBlock& block = Blocks[BlockStrings];
  if (!Header || !block.data || ref >= block.bytes) return write;
  const uint8_t* source = block.data + ref;
  const uint8_t* const end = block.data + block.bytes;

  while (source < end && *source && write < limit) {
    uint8_t code = *source;
    if (code < CodeEscape) {
      *write++ = (char)code;
      source++;
      continue;
    }
    if (code == CodeEscape) {
      if (end - source < 2 || !source[1]) break;
      *write++ = (char)source[1];
      source += 2;
      continue;
    }
    // Both bytes are operands, zero included (folder id 0 is the desktop);
    // a code cut off by the end of the block ends the text.
    if (end - source < 3) break;
    uint8_t b1 = source[1];
    uint8_t b2 = source[2];
    source += 3;
    *write = '\0';
    if (code == CodeVariable) {
      int number = CodeNumber(b1, b2);
      if (number == VarWizardWindow) {
        IntToString(write, (int32_t)(INT_PTR)WizardWindow);
      } else if (number < VariableCount) {
        CopyString(write, Variables[number]);
        if (number >= VarInstallFolder && number <= VarPluginFolder) CleanPath(write);
      }
    } else if (code == CodeShellFolder) {
      ExpandShellFolder(write, (signed char)b1, (signed char)b2);
    } else if (nesting < MaxLangNesting) {
      ExpandInto(write, LangRef(CodeNumber(b1, b2)), nesting + 1);
    }
    write += lstrlenA(write);
  }
  *write = '\0';
  return write;
}

}  // namespace

// The array sits 10 bytes into its table, so it is read byte by byte.
int32_t LangStringEntry(int32_t n) {
  if (n < 0 || n >= LangStringCount()) return 0;
  const uint8_t* p = CurrentLangStrings + 4 * n;
  return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                   (uint32_t)p[3] << 24);
}

char* ExpandString(char* dest, int32_t ref) {
  bool inPlace = dest >= ExpandBuffer && dest < ExpandBuffer + ExpandBufferSize;
  if (inPlace) {
    // Only a nested LangString writes in place, and it starts before the
    // limit; anything else in the buffer's upper half gets an empty text.
    if (dest >= ExpandBuffer + ExpandLimit) {
      *dest = '\0';
    } else {
      ExpandInto(dest, ref, 0);
    }
    return ExpandBuffer;
  }
  ExpandInto(ExpandBuffer, ref, 0);
  if (!dest) return ExpandBuffer;
  return CopyString(dest, ExpandBuffer);
}
