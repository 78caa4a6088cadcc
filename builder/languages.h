// Built-in language tables: the names of the LangStrings (the texts that
// the installer shows and logs, numbered as the stub expects them) and
// their wording in each built-in language.
//
// Texts here are written in UTF-8 and converted to the language's ANSI
// code page when the table is built. They may use the script's own text
// forms, such as $(Name) for the product name.
#pragma once

#include <cstdint>
#include <string>

namespace kovac {

// Numbers 0 to 35 are the stub's own roles (datablock/layout.h); 36 and up
// are the page texts that the compiler puts into PageRecords.
enum BuiltinLangString : int {
  LsBranding = 0,
  LsCaption = 1,
  LsName = 2,
  LsFileRetry = 18,
  LsUninstallCaption = 31,
  LsNextButton = 36,
  LsBackButton,
  LsCancelButton,
  LsInstallButton,
  LsUninstallButton,
  LsCloseButton,
  LsLicenseCaption,
  LsLicenseDescription,
  LsLicenseAccept,
  LsLicenseDecline,
  LsComponentsCaption,
  LsComponentsDescription,
  LsComponentsTypesPrompt,
  LsComponentsTypesTree,
  LsComponentsPrompt,
  LsComponentsTree,
  LsDirectoryCaption,
  LsDirectoryDescription,
  LsDirectoryPrompt,
  LsBrowseButton,
  LsBrowseTitle,
  LsInstallingCaption,
  LsInstallingDescription,
  LsShowDetails,
  LsCompleted,
  LsConfirmCaption,
  LsConfirmDescription,
  LsConfirmPrompt,
  LsUninstallingCaption,
  LsUninstallingDescription,
  LsUninstallCompleted,
  LsFinishedCaption,
  LsBuiltinCount
};

// Name of a built-in LangString (null for an unknown number).
const char* BuiltinLangStringName(int number);
// Number of a built-in LangString by name, or -1.
int FindBuiltinLangString(const std::string& name);

struct BuiltinLanguage {
  const char* name;      // script name: english, german
  uint16_t langId;       // LANGID
  int codePage;          // ANSI code page of the texts
  const char* const* texts;  // LsBuiltinCount UTF-8 texts
};

const BuiltinLanguage* FindBuiltinLanguage(const std::string& name);
const BuiltinLanguage* BuiltinLanguageById(uint16_t langId);
// Both built-in languages in order (null-terminated).
extern const BuiltinLanguage* const kBuiltinLanguages[];

// Converts UTF-8 text to a single-byte code page (1252 is the only one the
// built-in tables need); characters outside it become '?'.
std::string Utf8ToCodePage(const std::string& utf8, int codePage);

}  // namespace kovac
