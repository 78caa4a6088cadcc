/*
 * Splits the program name off the line and scans the remaining arguments. "/S" and "/NCRC" set
 * flag bits. An unquoted "/D=" after a space cuts the line and copies its rest into installFolder,
 * ending the parse. FindUninstallerArgument separately locates the last " _?=" marker.
 */
#include "startup/command_line.h"

#include "datablock/layout.h"

namespace {

bool EndsArgument(char c) { return c == ' ' || c == '\0'; }

}  // namespace

CommandLine ParseCommandLine(char* line, char* installFolder, CharStepFn next) {
  CommandLine result = {0, line, false};

  // The program name ends at the closing quote, or at the first space.
  char* p = line;
  char end = ' ';
  if (*p == '"') {
    end = '"';
    p = next(p);
  }
  while (*p && *p != end) p = next(p);
  // Skips the closing quote or space, so arguments starts at the first argument.
  if (*p) p = next(p);
  result.arguments = p;

  while (*p) {
    while (*p == ' ') p++;
    if (!*p) break;
    char* argStart = p;
    end = ' ';
    if (*p == '"') {
      end = '"';
      p = next(p);
    }
    if (*p == '/') {
      const char* s = p + 1;
      if (s[0] == 'S' && EndsArgument(s[1])) {
        result.flags |= BlockFlagSilent;
      } else if (s[0] == 'N' && s[1] == 'C' && s[2] == 'R' && s[3] == 'C' &&
                 EndsArgument(s[4])) {
        result.flags |= BlockFlagNoCrc;
      } else if (s[0] == 'D' && s[1] == '=' && p > line && p[-1] == ' ' &&
                 p == argStart) {
        // Ends the line at the space before "/D=", hiding the folder from later readers.
        p[-1] = '\0';
        // The arguments text ends before " /D=" as well.
        if (result.arguments >= p) result.arguments = p - 1;
        const char* src = s + 2;
        int i = 0;
        // Copies at most 1023 characters, leaving a byte for the terminator.
        while (src[i] && i < 1023) {
          installFolder[i] = src[i];
          i++;
        }
        installFolder[i] = '\0';
        result.installFolderGiven = true;
        return result;
      }
    }
    while (*p && *p != end) p = next(p);
    if (*p == '"') p = next(p);
  }
  return result;
}

char* FindUninstallerArgument(char* line) {
  int n = 0;
  while (line[n]) n++;
  // Starts four before the end so i + 3 stays inside; lines shorter than four return null.
  for (int i = n - 4; i >= 0; i--) {
    if (line[i] == ' ' && line[i + 1] == '_' && line[i + 2] == '?' && line[i + 3] == '=')
      return line + i;
  }
  return nullptr;
}
