// Registry helper shared by string expansion and the installer start.
#include "platform/registry.h"

#include "datablock/layout.h"
#include "platform/system_text.h"

bool ReadRegString(HKEY root, const char* subkey, const char* value, char* out) {
  out[0] = '\0';
  HKEY key;
  if (RegOpenKeyExA(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return true;
  DWORD type = REG_NONE;
  DWORD size = TextSize * sizeof(WCHAR);
  LONG result = RegQueryValueExW(key, ToWide(value), nullptr, &type, (BYTE*)WideText, &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return true;
  WideText[size / sizeof(WCHAR)] = 0;  // a value stored without its terminating zero
  return FromWide(out, WideText);
}
