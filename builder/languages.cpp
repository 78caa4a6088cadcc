#include "builder/languages.h"

#include <cstring>

#include "datablock/layout.h"

namespace kovac {

namespace {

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
};

static_assert(LangSpaceAvailable == 3 && LangGiga == 35 && LangCopyDetails == 30,
              "built-in LangString numbers follow datablock/layout.h");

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
};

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
};

const BuiltinLanguage kEnglishLanguage = {"english", 0x0409, 1252, kEnglish};
const BuiltinLanguage kGermanLanguage = {"german", 0x0407, 1252, kGerman};

}  // namespace

const BuiltinLanguage* const kBuiltinLanguages[] = {&kEnglishLanguage, &kGermanLanguage,
                                                    nullptr};

const char* BuiltinLangStringName(int number) {
  if (number < 0 || number >= LsBuiltinCount) return nullptr;
  return kNames[number];
}

int FindBuiltinLangString(const std::string& name) {
  for (int i = 0; i < LsBuiltinCount; ++i)
    if (name == kNames[i]) return i;
  return -1;
}

const BuiltinLanguage* FindBuiltinLanguage(const std::string& name) {
  for (const BuiltinLanguage* const* p = kBuiltinLanguages; *p; ++p)
    if (name == (*p)->name) return *p;
  return nullptr;
}

const BuiltinLanguage* BuiltinLanguageById(uint16_t langId) {
  for (const BuiltinLanguage* const* p = kBuiltinLanguages; *p; ++p)
    if ((*p)->langId == langId) return *p;
  return nullptr;
}

std::string Utf8ToCodePage(const std::string& utf8, int codePage) {
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    uint8_t c = (uint8_t)utf8[i];
    uint32_t cp;
    int len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
      len = 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < utf8.size()) {
      cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
      len = 3;
    } else {
      cp = '?';
      len = 1;
    }
    i += len;
    // Code page 1252 equals Latin-1 from 0xA0 up; the few characters of the
    // 0x80-0x9F range that the texts could use are mapped explicitly.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out += (char)cp;
    } else if (codePage == 1252 && cp == 0x20AC) {
      out += (char)0x80;
    } else if (codePage == 1252 && cp == 0x2013) {
      out += (char)0x96;
    } else if (codePage == 1252 && cp == 0x201E) {
      out += (char)0x84;
    } else if (codePage == 1252 && cp == 0x201C) {
      out += (char)0x93;
    } else {
      out += '?';
    }
  }
  return out;
}

}  // namespace kovac
