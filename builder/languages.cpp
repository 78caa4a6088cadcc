/*
 * Holds the built-in LangString tables and the lookups over them. kNames gives each LangString
 * number its name, and each language's text array gives its wording at the same index, so name,
 * number and text meet by array position. Each BuiltinLanguage pairs a script name, a LANGID and
 * an ANSI code page with one text array, and kBuiltinLanguages lists them up to a null entry that
 * ends every scan. FindBuiltinLangString and BuiltinLangStringName convert between names and
 * numbers, while FindBuiltinLanguage and BuiltinLanguageById pick a language by name or by LANGID.
 * Utf8ToCodePage turns UTF-8 text into code page 1252 bytes and reports the first character it
 * cannot convert.
 */
#include "builder/languages.h"

#include <cstdio>
#include <cstring>

#include "builder/languages/tables.h"
#include "datablock/layout.h"

namespace kovac {

namespace {

// Indexed by BuiltinLangString number. Entries from 36 on carry no number comment but follow the
// enum from LsNextButton in the same order, so an entry added or moved here must be matched in the
// enum and in every language table, or names and texts pair with the wrong number. The array is
// sized LsBuiltinCount: too many names fail to compile, and too few leave null pointers at the
// end.
const char* const kNames[LsBuiltinCount] = {
    "Branding",            // 0
    "Caption",             // 1
    "Name",                // 2
    "SpaceAvailable",      // 3
    "SpaceRequired",       // 4
    "ExtractAborted",      // 5
    "CopyFailed",          // 6
    "CopyTo",              // 7
    "FunctionNotFound",    // 8
    "CannotLoad",          // 9
    "CreateFolder",        // 10
    "ShortcutCreated",     // 11
    "UninstallerWritten",  // 12
    "FileDeleted",         // 13
    "DeleteOnReboot",      // 14
    "ShortcutError",       // 15
    "UninstallerError",    // 16
    "DataError",           // 17
    "FileRetry",           // 18
    "ShellOpen",           // 19
    "Execute",             // 20
    "Extract",             // 21
    "WriteError",          // 22
    "Corrupted",           // 23
    "OleRefused",          // 24
    "OutputFolder",        // 25
    "FolderRemoved",       // 26
    "RenameOnReboot",      // 27
    "Rename",              // 28
    "Skipped",             // 29
    "CopyDetails",         // 30
    "UninstallCaption",    // 31
    "ByteUnit",            // 32
    "Kilo",                // 33
    "Mega",                // 34
    "Giga",                // 35
    "NextButton",
    "BackButton",
    "CancelButton",
    "InstallButton",
    "UninstallButton",
    "CloseButton",
    "LicenseCaption",
    "LicenseDescription",
    "LicenseAccept",
    "LicenseDecline",
    "ComponentsCaption",
    "ComponentsDescription",
    "ComponentsTypesPrompt",
    "ComponentsTypesTree",
    "ComponentsPrompt",
    "ComponentsTree",
    "DirectoryCaption",
    "DirectoryDescription",
    "DirectoryPrompt",
    "BrowseButton",
    "BrowseTitle",
    "InstallingCaption",
    "InstallingDescription",
    "ShowDetails",
    "Completed",
    "ConfirmCaption",
    "ConfirmDescription",
    "ConfirmPrompt",
    "UninstallingCaption",
    "UninstallingDescription",
    "UninstallCompleted",
    "FinishedCaption",
    "FolderLost",
};

// Fails the build when this order and the numbers of datablock/layout.h drift apart. Three of the
// stub's own roles are checked by value, and the last name is checked against the enum.
static_assert(LangSpaceAvailable == 3 && LangGiga == 35 && LangCopyDetails == 30 &&
                  int(LangFolderLost) == int(LsFolderLost),
              "built-in LangString numbers follow datablock/layout.h");

// English wording, in the order every other table follows. Adjacent literals on several lines join
// into one entry, so only commas separate entries, and a missing or extra comma shifts every later
// text onto the wrong number. KOVA_VERSION is joined into the branding text at compile time.
const char* const kEnglish[LsBuiltinCount] = {
    "KOVA Install System " KOVA_VERSION,
    "$(Name) Setup",
    "Application",
    "Space available: ",
    "Space required: ",
    "Installation stopped while writing: ",
    "Copying files failed",
    "Copy to ",
    "Function not found: ",
    "Cannot load library: ",
    "Create folder: ",
    "Create shortcut: ",
    "Created uninstaller: ",
    "Delete file: ",
    "Delete on reboot: ",
    "Error creating shortcut: ",
    "Error creating uninstaller: ",
    "The installer's data is damaged. The installation cannot continue.",
    "The file cannot be written:\r\n\r\n$0\r\n\r\n"
    "Close the program that uses it and click Retry, click Ignore to skip this "
    "file, or click Abort to stop the installation.",
    "Open: ",
    "Run: ",
    "Extract: ",
    "Error opening the file for writing: \r\n\r\n",
    "The installer is damaged (invalid instruction). The installation cannot continue.",
    "Cannot call a library: OLE could not be initialised: ",
    "Output folder: ",
    "Remove folder: ",
    "Rename on reboot: ",
    "Rename: ",
    "Skipped: ",
    "Copy details to the clipboard",
    "$(Name) Uninstall",
    "B",
    " K",
    " M",
    " G",
    "&Next >",
    "< &Back",
    "Cancel",
    "&Install",
    "&Uninstall",
    "&Close",
    ": License Agreement",
    "Please read the license terms before installing $(Name).",
    "I &accept the terms of the license agreement",
    "I do &not accept the terms of the license agreement",
    ": Components",
    "Choose the parts of $(Name) that you want to install.",
    "Select the type of installation:",
    "Or choose the components yourself:",
    "Tick the components that you want to install and clear the ones that you do not want.",
    "Components to install:",
    ": Installation Folder",
    "Setup will install $(Name) in the folder below. To install it elsewhere, "
    "click Browse and choose another folder.",
    "Destination folder",
    "B&rowse...",
    "Choose the folder in which to install $(Name):",
    ": Installing",
    "Please wait while $(Name) is being installed.",
    "Show &details",
    "Completed",
    ": Confirmation",
    "Remove $(Name) from your computer.",
    "$(Name) will be removed from the folder below. Click Uninstall to continue.",
    ": Uninstalling",
    "Please wait while $(Name) is being removed.",
    "Completed",
    ": Completed",
    "The installation folder cannot be used: a folder in its path has a name "
    "that this installer's character set cannot represent.",
};

// German wording in the same order. Its umlauts and ß lie in the U+00A0-U+00FF range that
// Utf8ToCodePage passes through byte for byte, so the table converts to code page 1252 as its
// BuiltinLanguage entry requires.
const char* const kGerman[LsBuiltinCount] = {
    "KOVA Install System " KOVA_VERSION,
    "$(Name) Installation",
    "Anwendung",
    "Verfügbarer Speicher: ",
    "Benötigter Speicher: ",
    "Installation beim Schreiben abgebrochen: ",
    "Das Kopieren der Dateien ist fehlgeschlagen",
    "Kopieren nach ",
    "Funktion nicht gefunden: ",
    "Bibliothek kann nicht geladen werden: ",
    "Ordner erstellen: ",
    "Verknüpfung erstellen: ",
    "Deinstallationsprogramm erstellt: ",
    "Datei löschen: ",
    "Beim Neustart löschen: ",
    "Fehler beim Erstellen der Verknüpfung: ",
    "Fehler beim Erstellen des Deinstallationsprogramms: ",
    "Die Daten des Installationsprogramms sind beschädigt. Die Installation kann nicht fortgesetzt werden.",
    "Die Datei kann nicht geschrieben werden:\r\n\r\n$0\r\n\r\n"
    "Schließen Sie das Programm, das sie verwendet, und klicken Sie auf Wiederholen, "
    "auf Ignorieren, um die Datei zu überspringen, oder auf Abbrechen, um die "
    "Installation zu beenden.",
    "Öffnen: ",
    "Ausführen: ",
    "Entpacken: ",
    "Fehler beim Öffnen der Datei zum Schreiben: \r\n\r\n",
    "Das Installationsprogramm ist beschädigt (ungültiger Befehl). Die Installation kann nicht fortgesetzt werden.",
    "Bibliothek kann nicht aufgerufen werden: OLE wurde nicht initialisiert: ",
    "Zielordner: ",
    "Ordner entfernen: ",
    "Beim Neustart umbenennen: ",
    "Umbenennen: ",
    "Übersprungen: ",
    "Details in die Zwischenablage kopieren",
    "$(Name) Deinstallation",
    "B",
    " K",
    " M",
    " G",
    "&Weiter >",
    "< &Zurück",
    "Abbrechen",
    "&Installieren",
    "&Deinstallieren",
    "&Schließen",
    ": Lizenzvereinbarung",
    "Bitte lesen Sie die Lizenzbedingungen, bevor Sie $(Name) installieren.",
    "Ich &akzeptiere die Bedingungen der Lizenzvereinbarung",
    "Ich akzeptiere die Bedingungen der Lizenzvereinbarung &nicht",
    ": Komponenten",
    "Wählen Sie die Teile von $(Name), die Sie installieren möchten.",
    "Wählen Sie die Art der Installation:",
    "Oder wählen Sie die Komponenten selbst:",
    "Markieren Sie die Komponenten, die Sie installieren möchten, und entfernen Sie die Markierung bei den übrigen.",
    "Zu installierende Komponenten:",
    ": Zielordner",
    "$(Name) wird in den unten angegebenen Ordner installiert. Um einen anderen "
    "Ordner zu wählen, klicken Sie auf Durchsuchen.",
    "Zielordner",
    "Du&rchsuchen...",
    "Wählen Sie den Ordner, in den $(Name) installiert werden soll:",
    ": Installation läuft",
    "Bitte warten Sie, während $(Name) installiert wird.",
    "&Details anzeigen",
    "Fertig",
    ": Bestätigung",
    "$(Name) von diesem Computer entfernen.",
    "$(Name) wird aus dem unten angegebenen Ordner entfernt. Klicken Sie auf Deinstallieren, um fortzufahren.",
    ": Deinstallation läuft",
    "Bitte warten Sie, während $(Name) entfernt wird.",
    "Fertig",
    ": Fertig",
    "Der Zielordner kann nicht verwendet werden: Ein Ordner in seinem Pfad hat "
    "einen Namen, den der Zeichensatz dieses Installationsprogramms nicht "
    "darstellen kann.",
};

// Each language names its script word, its LANGID and the ANSI code page its texts need. Polish,
// Russian, Ukrainian, Turkish, Japanese, Chinese and Korean give code pages other than 1252.
const BuiltinLanguage kEnglishLanguage = {"english", 0x0409, 1252, kEnglish};
const BuiltinLanguage kGermanLanguage = {"german", 0x0407, 1252, kGerman};
const BuiltinLanguage kFrenchLanguage = {"french", 0x040C, 1252, kFrenchTexts};
const BuiltinLanguage kSpanishLanguage = {"spanish", 0x0C0A, 1252, kSpanishTexts};
const BuiltinLanguage kItalianLanguage = {"italian", 0x0410, 1252, kItalianTexts};
const BuiltinLanguage kPortugueseBrazilLanguage = {"portuguese-brazil", 0x0416, 1252,
                                                   kPortugueseBrazilTexts};
const BuiltinLanguage kDutchLanguage = {"dutch", 0x0413, 1252, kDutchTexts};
const BuiltinLanguage kPolishLanguage = {"polish", 0x0415, 1250, kPolishTexts};
const BuiltinLanguage kRussianLanguage = {"russian", 0x0419, 1251, kRussianTexts};
const BuiltinLanguage kUkrainianLanguage = {"ukrainian", 0x0422, 1251, kUkrainianTexts};
const BuiltinLanguage kTurkishLanguage = {"turkish", 0x041F, 1254, kTurkishTexts};
const BuiltinLanguage kJapaneseLanguage = {"japanese", 0x0411, 932, kJapaneseTexts};
const BuiltinLanguage kChineseSimplifiedLanguage = {"chinese-simplified", 0x0804, 936,
                                                    kChineseSimplifiedTexts};
const BuiltinLanguage kKoreanLanguage = {"korean", 0x0412, 949, kKoreanTexts};

}  // namespace

// Callers that walk the list see the languages in this order. The trailing nullptr is the end
// marker that FindBuiltinLanguage and BuiltinLanguageById stop at, so a new language must go
// before it.
const BuiltinLanguage* const kBuiltinLanguages[] = {
    &kEnglishLanguage,         &kGermanLanguage,  &kFrenchLanguage,
    &kSpanishLanguage,         &kItalianLanguage, &kPortugueseBrazilLanguage,
    &kDutchLanguage,           &kPolishLanguage,  &kRussianLanguage,
    &kUkrainianLanguage,       &kTurkishLanguage, &kJapaneseLanguage,
    &kChineseSimplifiedLanguage, &kKoreanLanguage, nullptr};

// Range-checked so that a number from a script or a record cannot index past kNames. Negative
// numbers, and LsBuiltinCount itself, give null.
const char* BuiltinLangStringName(int number) {
  if (number < 0 || number >= LsBuiltinCount) return nullptr;
  return kNames[number];
}

// Linear scan with an exact, case-sensitive comparison. For example, "Caption" gives 1 and
// "caption" gives -1.
int FindBuiltinLangString(const std::string& name) {
  for (int i = 0; i < LsBuiltinCount; ++i)
    if (name == kNames[i]) return i;
  return -1;
}

// Compares the script name exactly, so "german" finds the German entry and "German" finds nothing.
// Null means no built-in language has that name.
const BuiltinLanguage* FindBuiltinLanguage(const std::string& name) {
  for (const BuiltinLanguage* const* p = kBuiltinLanguages; *p; ++p)
    if (name == (*p)->name) return *p;
  return nullptr;
}

// Returns the first language in list order with that LANGID. The LANGIDs of the listed entries all
// differ.
const BuiltinLanguage* BuiltinLanguageById(uint16_t langId) {
  for (const BuiltinLanguage* const* p = kBuiltinLanguages; *p; ++p)
    if ((*p)->langId == langId) return *p;
  return nullptr;
}

// Decodes one UTF-8 sequence per pass and maps its code point to a single byte. The output is
// built in a local string and stored in *out only after the whole input has converted, so *out
// keeps its earlier value on failure.
bool Utf8ToCodePage(const std::string& utf8, std::string* out, std::string* bad) {
  // Code page 1252 equals Latin-1 except in 0x80-0x9F, which holds these
  // characters (0 marks the five unassigned bytes).
  static const uint16_t kHigh[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string result;
  const unsigned char* p = (const unsigned char*)utf8.data();
  const unsigned char* end = p + utf8.size();
  while (p < end) {
    const unsigned char* start = p;
    unsigned c = *p++;
    unsigned cp = c;
    // Length from the lead byte: 0 extra bytes for ASCII, 1 for C2-DF, 2 for E0-EF and 3 for
    // F0-F4. The result is -1 for a lone continuation byte, C0, C1 or F5 and up, which can only
    // start overlong or out-of-range sequences.
    int more = c < 0x80 ? 0 : c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
    // Also fails when the text ends before the continuation bytes the lead byte promises, so p[i]
    // below never reads past end.
    bool ok = more >= 0 && end - p >= more;
    if (ok && more > 0) {
      // Keeps the lead byte's payload bits: 0x1F for two-byte, 0x0F for three-byte and 0x07 for
      // four-byte sequences. For "é" (C3 A9): 0xC3 & 0x1F = 3, then 3 << 6 | 0x29 = 0xE9, which
      // the Latin-1 range below passes through as byte 0xE9.
      cp = c & (0x3F >> more);
      for (int i = 0; i < more && ok; ++i) {
        ok = (p[i] & 0xC0) == 0x80;
        cp = cp << 6 | (p[i] & 0x3F);
      }
      // Rejects overlong three- and four-byte forms, UTF-16 surrogates and code points above
      // 0x10FFFF. Two-byte forms need no check here, since a lead byte of C2 or more already gives
      // at least 0x80.
      ok = ok && !((more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                   (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)));
    }
    // Invalid UTF-8 is named by its lead byte only; for example, a lone C0 is reported as \xC0.
    if (!ok) {
      if (bad) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        *bad = hex;
      }
      return false;
    }
    // Only now does p move past the continuation bytes, which were read through p[i] above.
    p += more;
    int byte = -1;
    // Code points up to 0x7F and from 0xA0 to 0xFF are the same byte in code page 1252. Anything
    // else is looked up in kHigh, where index k stands for byte 0x80 + k.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) byte = (int)cp;
    // The zero entries of kHigh never match, because a zero code point is below 0x80 and already
    // has its byte.
    for (int k = 0; k < 32 && byte < 0; ++k)
      if (kHigh[k] == cp) byte = 0x80 + k;
    // A character with no byte is reported as its own UTF-8 bytes, from start to the end of its
    // sequence.
    if (byte < 0) {
      if (bad) bad->assign((const char*)start, (size_t)(p - start));
      return false;
    }
    result += (char)byte;
  }
  *out = result;
  return true;
}

}  // namespace kovac
