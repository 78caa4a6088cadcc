// Symbolic names of the script language that map to fixed numbers: the
// variables with fixed roles, shell folders, registry roots, ExecFlags
// entries, show commands, message-box styles and answers, file attributes.
// Shared by the compiler (name -> number) and the inspector (number ->
// name), so that both always speak the same language.
#pragma once

#include <cstdint>
#include <string>

namespace kovac {

struct NamedValue {
  const char* name;
  int64_t value;
};

// Looks a name up in a null-terminated table (exact match); false if absent.
bool FindNamed(const NamedValue* table, const std::string& name, int64_t* value);
// First name of a value in a table, or null.
const char* NameOf(const NamedValue* table, int64_t value);

// Variables with fixed roles (numbers 20 to 28), by their script names.
extern const NamedValue kFixedVariables[];

// Shell folders: b1 is the current-user CSIDL, b2 the all-users one.
struct ShellFolder {
  const char* name;
  uint8_t currentUser;
  uint8_t allUsers;
};
extern const ShellFolder kShellFolders[];
const ShellFolder* FindShellFolder(const std::string& name);
const ShellFolder* ShellFolderOf(uint8_t b1, uint8_t b2);

extern const NamedValue kRootKeys[];        // HKLM, HKEY_LOCAL_MACHINE, ...
extern const NamedValue kExecFlags[];       // errors, exit-code, ...
extern const NamedValue kShowCommands[];    // hide, normal, ...
extern const NamedValue kMessageStyles[];   // yes-no, question, ...
extern const NamedValue kMessageAnswers[];  // ok, cancel, yes, ...
extern const NamedValue kFileAttributes[];  // readonly, hidden, ...
extern const NamedValue kWindowMessages[];  // WM_CLOSE, ...
extern const NamedValue kExtractModes[];    // always, never, try, newer, different
extern const NamedValue kSectionFields[];   // name, types, flags, ...
extern const NamedValue kCallbackNames[];   // startup, completed, ...

// Message-box button sets (style & 0xF) and their answers in button order,
// for the default silent answer.
int MessageDefaultAnswer(uint32_t style);

}  // namespace kovac
