// Texts of the fatal errors that can happen before the script is loaded.
// They are shown captioned "KOVA Error" and end the process with code 2.
#pragma once

#define TEXT_LAUNCH_ERROR "Error launching installer"
#define TEXT_TEMP_ERROR \
  "Error writing temporary file. Make sure your temp folder is valid."
#define TEXT_DAMAGED                                                          \
  "The installer you are trying to use is corrupted or incomplete.\n"         \
  "This could be the result of a damaged disk, a failed download or a "      \
  "virus.\n\nYou may want to contact the author of this installer to obtain " \
  "a new copy.\n\nIt may be possible to skip this check using the /NCRC "     \
  "command line switch\n(NOT RECOMMENDED)."
#define TEXT_CODE_PAGE_ERROR \
  "This installer needs Windows 10 version 1903 or later (UTF-8 code page)."
#define TEXT_ERROR_CAPTION "KOVA Error"

// The stub's one copy of each (fatal_texts.cpp): a text named in several
// files would otherwise be stored once per file.
extern const char TextLaunchError[];
extern const char TextTempError[];
extern const char TextDamaged[];
