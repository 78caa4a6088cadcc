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
  LsFolderLost,
  LsBuiltinCount
};

// Name of a built-in LangString (null for an unknown number).
const char* BuiltinLangStringName(int number);
// Number of a built-in LangString by name, or -1.
int FindBuiltinLangString(const std::string& name);

struct BuiltinLanguage {
  const char* name;      // script name: english, german
  uint16_t langId;       // LANGID
  int codePage;          // the language's ANSI code page: an installer in
                         // code page 1252 can hold it only when it is 1252
  const char* const* texts;  // LsBuiltinCount UTF-8 texts
};

const BuiltinLanguage* FindBuiltinLanguage(const std::string& name);
const BuiltinLanguage* BuiltinLanguageById(uint16_t langId);
// The built-in languages in order (null-terminated).
extern const BuiltinLanguage* const kBuiltinLanguages[];

// The code page of an installer that is not unicode.
constexpr int kAnsiCodePage = 1252;

// Converts UTF-8 text to code page 1252, the one ANSI code page kovac
// writes. False when the text is not UTF-8 or holds a character that code
// page cannot represent; *bad then names the first such character (as
// UTF-8, or as \xNN for a byte that is not UTF-8).
bool Utf8ToCodePage(const std::string& utf8, std::string* out, std::string* bad = nullptr);

}  // namespace kovac
