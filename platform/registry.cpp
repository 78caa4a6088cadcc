// Registry helper shared by string expansion and the installer start.
#include "platform/registry.h"

#include "datablock/layout.h"

void ReadRegString(HKEY root, const char* subkey, const char* value, char* out) {
  out[0] = '\0';
  HKEY key;
  if (RegOpenKeyExA(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  DWORD type = REG_NONE;
  DWORD size = TextSize;
  LONG result = RegQueryValueExA(key, value, nullptr, &type, (BYTE*)out, &size);
  if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    out[0] = '\0';
  } else if (size < TextSize) {
    out[size] = '\0';  // a value stored without its terminating zero
  }
  out[TextSize - 1] = '\0';
  RegCloseKey(key);
}
